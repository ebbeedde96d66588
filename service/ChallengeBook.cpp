/*
 * Issues and redeems the sign-in challenges that ChallengeBook keeps, under one mutex. E-mails are
 * folded to a map key, so different spellings of one address share a single slot. Expired entries
 * are only swept when the book is full.
 */
#include "ChallengeBook.h"

#include "ApiError.h"
#include "CryptoText.h"
#include "EmailAddress.h"

#include <algorithm>

namespace tolvarin::service {

std::string ChallengeBook::issue(const std::string& email) {
    std::string challenge = crypto_text::randomHex(32);
    std::string key = foldedEmail(email);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Replacing an existing e-mail's challenge does not grow the map, so only a new e-mail can hit
    // the capacity.
    if (entries_.size() >= capacity_ && !entries_.contains(key)) {
        std::erase_if(entries_,
                      [&](const auto& item) { return now - item.second.issuedAt > lifetime; });
        if (entries_.size() >= capacity_)
            throw ApiError(503, "Too many sign-ins are under way; try again shortly", 10);
    }
    entries_[key] = Entry{challenge, now};
    return challenge;
}

bool ChallengeBook::redeem(const std::string& challenge, const std::string& email) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto found = entries_.find(foldedEmail(email));
    // A wrong challenge returns before the erase. A matching one is erased even when stale, and
    // its age decides the result: exactly lifetime old still counts as fresh.
    if (found == entries_.end() ||
        !crypto_text::equalInConstantTime(found->second.challenge, challenge))
        return false;
    bool fresh = now - found->second.issuedAt <= lifetime;
    entries_.erase(found);
    return fresh;
}

}  // namespace tolvarin::service
