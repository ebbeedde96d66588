/*
 * Keeps two tables of failure records under one mutex, one keyed by folded e-mail and one by
 * client address, and turns their counts into a blocked-until time. wait answers the later block
 * of the two, failed counts against both, and succeeded clears only the e-mail's record. Each
 * table is capped at kCapacity records, and makeRoom runs before a new key is added.
 */
#include "SignInThrottle.h"

#include "EmailAddress.h"

#include <algorithm>
#include <cstdint>

namespace tolvarin::service {

namespace {

constexpr std::size_t kCapacity = 100000;

}  // namespace

SignInThrottle::SignInThrottle(std::size_t freeFailuresPerEmail, std::size_t freeFailuresPerAddress,
                               std::chrono::seconds longestDelay)
    : freeFailuresPerEmail_(freeFailuresPerEmail),
      freeFailuresPerAddress_(freeFailuresPerAddress),
      longestDelay_(longestDelay) {}

std::optional<std::chrono::seconds> SignInThrottle::wait(const std::string& email,
                                                         const std::string& address) {
    auto now = Clock::now();
    Clock::time_point until = now;
    std::lock_guard lock(mutex_);
    if (auto found = emails_.find(foldedEmail(email)); found != emails_.end())
        until = std::max(until, found->second.blockedUntil);
    if (auto found = addresses_.find(address); found != addresses_.end())
        until = std::max(until, found->second.blockedUntil);
    if (until <= now) return std::nullopt;
    // Whole seconds, rounded up, so a client that waits as told finds the wait over.
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

void SignInThrottle::failed(const std::string& email, const std::string& address) {
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    note(emails_, foldedEmail(email), freeFailuresPerEmail_, now);
    note(addresses_, address, freeFailuresPerAddress_, now);
}

void SignInThrottle::succeeded(const std::string& email) {
    std::lock_guard lock(mutex_);
    emails_.erase(foldedEmail(email));
}

void SignInThrottle::note(Records& records, const std::string& key, std::size_t freeFailures,
                          Clock::time_point now) {
    auto found = records.find(key);
    if (found == records.end()) {
        makeRoom(records, now);
        found = records.emplace(key, Record{}).first;
    }
    Record& record = found->second;
    // A record unused for a full longest delay past its wait starts over.
    if (record.failures > 0 &&
        now > std::max(record.blockedUntil, record.lastFailure) + longestDelay_)
        record = Record{};
    ++record.failures;
    record.lastFailure = now;
    if (record.failures > freeFailures) {
        // With 5 free failures, the 6th failure blocks for 1 s, the 7th for 2 s and the 8th for 4
        // s, up to the longest delay. The cap of 30 doublings keeps the shift within range.
        std::size_t doublings = std::min<std::size_t>(record.failures - freeFailures - 1, 30);
        auto delay = std::min<std::chrono::seconds>(
            std::chrono::seconds(std::int64_t{1} << doublings), longestDelay_);
        record.blockedUntil = now + delay;
    }
}

void SignInThrottle::makeRoom(Records& records, Clock::time_point now) {
    if (records.size() < kCapacity) return;
    // These records would be reset on their next failure anyway, so dropping them loses no count
    // that still matters.
    std::erase_if(records, [&](const auto& item) {
        const Record& record = item.second;
        return now > std::max(record.blockedUntil, record.lastFailure) + longestDelay_;
    });
    if (records.size() < kCapacity) return;
    // Records never blocked keep a default blockedUntil, the clock's epoch, so they are dropped
    // before any blocked one.
    auto soonest =
        std::min_element(records.begin(), records.end(), [](const auto& left, const auto& right) {
            return left.second.blockedUntil < right.second.blockedUntil;
        });
    records.erase(soonest);
}

}  // namespace tolvarin::service
