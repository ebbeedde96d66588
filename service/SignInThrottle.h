#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolvarin::service {

// Slows down password guessing: after a few wrong passwords for one e-mail address, or from
// one client address, each further one makes the next attempt wait, twice as long each time
// up to a longest delay. A correct password after the wait passes signs in as usual and clears
// the e-mail's failures; the address keeps its own, so guessing across accounts stays slow.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    SignInThrottle(std::size_t freeFailuresPerEmail, std::size_t freeFailuresPerAddress,
                   std::chrono::seconds longestDelay);

    // How long `email` from `address` must still wait; nothing when it may try now.
    std::optional<std::chrono::seconds> wait(const std::string& email, const std::string& address);
    void failed(const std::string& email, const std::string& address);
    void succeeded(const std::string& email);

private:
    struct Record {
        std::size_t failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point blockedUntil;
    };
    using Records = std::map<std::string, Record>;

    void note(Records& records, const std::string& key, std::size_t freeFailures,
              Clock::time_point now);
    // Keeps the table bounded: forgotten records go first, then those whose wait ends soonest,
    // so a flood of new names cannot wash out the record of an account under attack.
    void makeRoom(Records& records, Clock::time_point now);

    const std::size_t freeFailuresPerEmail_;
    const std::size_t freeFailuresPerAddress_;
    const std::chrono::seconds longestDelay_;
    // Taken alone; guards both tables.
    std::mutex mutex_;
    Records emails_;
    Records addresses_;
};

}  // namespace tolvarin::service
