#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tolvarin::service {

// Outstanding sign-in challenges, one per e-mail address, each good for one answer within a
// few minutes. A new challenge replaces only that e-mail's old one, so requests for other
// e-mails never evict it; when the book is full, new e-mails are refused instead. They live
// in memory only: a restart merely makes clients ask for a new one.
class ChallengeBook {
public:
    static constexpr std::chrono::seconds lifetime{300};

    explicit ChallengeBook(std::size_t capacity) : capacity_(capacity) {}

    // Throws ApiError 503 when the book is full of fresh challenges of other e-mails.
    std::string issue(const std::string& email);
    // True when `challenge` is the fresh one issued for `email`, which is then spent; a wrong
    // challenge leaves the e-mail's own in place, so nobody can spend it for its owner.
    bool redeem(const std::string& challenge, const std::string& email);

private:
    struct Entry {
        std::string challenge;
        std::chrono::steady_clock::time_point issuedAt;
    };

    const std::size_t capacity_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tolvarin::service
