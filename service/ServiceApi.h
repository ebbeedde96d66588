/*
 * Holds the service's stores, push hub, connection book, router and endpoint groups as members of
 * one object, and sends every request through the router those groups fill at construction. The
 * accessors hand out the same objects the endpoints use, so outside callers see the same state as
 * requests do.
 */
#pragma once

#include "AccountStore.h"
#include "ApiRouter.h"
#include "ConnectionBook.h"
#include "Database.h"
#include "PushHub.h"
#include "ServiceLimits.h"
#include "SessionEndpoints.h"
#include "SessionStore.h"
#include "ShareEndpoints.h"
#include "ShareStore.h"
#include "SignupPage.h"
#include "UserEndpoints.h"

#include <chrono>

namespace tolvarin::service {

// Everything the service answers, wired together over one database; independent of how
// requests arrive.
class ServiceApi {
public:
    // `limits` with the number of connections already chosen.
    ServiceApi(Database& database, std::chrono::seconds sessionIdleTime,
               const ServiceLimits& limits);

    ApiResponse handle(ApiRequest request) const { return router_.handle(std::move(request)); }
    AccountStore& accounts() { return accounts_; }
    SessionStore& sessions() { return sessions_; }
    PushHub& pushHub() { return pushHub_; }
    ConnectionBook& connections() { return connections_; }
    const ServiceLimits& limits() const { return limits_; }

private:
    // The order of these members matters: each store is declared, so built, before the router and
    // endpoint groups that keep references to it. Members are destroyed in reverse, so those
    // references never outlive their stores.
    ServiceLimits limits_;
    ConnectionBook connections_;
    AccountStore accounts_;
    SessionStore sessions_;
    ShareStore shares_;
    PushHub pushHub_;
    ApiRouter router_;
    SignupPage signupPage_;
    SessionEndpoints sessionEndpoints_;
    UserEndpoints userEndpoints_;
    ShareEndpoints shareEndpoints_;
};

}  // namespace tolvarin::service
