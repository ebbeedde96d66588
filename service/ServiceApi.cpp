/*
 * Builds every store and endpoint group over one database and one set of limits, then has each
 * group register its routes on the shared router, which answers every request passed to handle.
 */
#include "ServiceApi.h"

namespace tolvarin::service {

// C++ builds members in the order the header declares them, not in this list's order, so each
// store exists before any endpoint group that takes a reference to it.
ServiceApi::ServiceApi(Database& database, std::chrono::seconds sessionIdleTime,
                       const ServiceLimits& limits)
    : limits_(limits),
      connections_(limits.maxConnections, limits.maxConnectionsPerUser),
      accounts_(database, limits),
      sessions_(database, sessionIdleTime, limits.maxSessionsPerUser),
      shares_(database, limits),
      router_(sessions_),
      signupPage_(accounts_),
      sessionEndpoints_(accounts_, sessions_, connections_, database.serviceSecret(), limits),
      userEndpoints_(accounts_, pushHub_),
      shareEndpoints_(shares_, pushHub_) {
    // The sign-up page comes first: its "/users/new" would otherwise match "/users/*".
    signupPage_.addRoutes(router_);
    sessionEndpoints_.addRoutes(router_);
    userEndpoints_.addRoutes(router_);
    shareEndpoints_.addRoutes(router_);
}

}  // namespace tolvarin::service
