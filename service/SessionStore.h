#pragma once

#include "Database.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvarin::service {

// Session tokens. Only a digest of each token is stored, so the database alone does not
// let anyone act as a user; a token unused for longer than the idle time is dropped, and so is
// the least recently used one of an account that signs in once more than it may.
class SessionStore {
public:
    SessionStore(Database& database, std::chrono::seconds idleTime, std::size_t maxPerUser)
        : database_(database), idleTime_(idleTime), maxPerUser_(maxPerUser) {}

    std::string open(std::int64_t userId);
    // The token's user, renewing the token's idle time; nothing for an unknown or expired one.
    std::optional<std::int64_t> userFor(const std::string& token);
    bool hasLiveSession(std::int64_t userId);
    // Signs the account out everywhere.
    void closeAll(std::int64_t userId);
    std::chrono::seconds idleTime() const { return idleTime_; }

private:
    Database& database_;
    std::chrono::seconds idleTime_;
    std::size_t maxPerUser_;
};

}  // namespace tolvarin::service
