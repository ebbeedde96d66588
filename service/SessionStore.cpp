/*
 * Keeps session tokens in the sessions table, keyed by the SHA-256 hex of each token, with its
 * user and a last-used time in Unix seconds. Each operation runs in its own database transaction.
 * open also clears idle rows of all users and trims the account to its newest sessions. userFor
 * refreshes last_used on each lookup that succeeds.
 */
#include "SessionStore.h"

#include "CryptoText.h"

namespace tolvarin::service {

namespace {

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string SessionStore::open(std::int64_t userId) {
    std::string token = crypto_text::randomHex(32);
    database_.transaction([&](sqlite3* connection) {
        // Expired rows of every account are purged on each sign-in, so the table does not keep
        // tokens that can no longer be used.
        Statement(connection, "DELETE FROM sessions WHERE last_used < ?")
            .bind(1, now() - idleTime_.count())
            .run();
        Statement(connection,
                  "INSERT INTO sessions(token_hash, user_id, last_used) VALUES(?, ?, ?)")
            .bind(1, crypto_text::sha256Hex(token))
            .bind(2, userId)
            .bind(3, now())
            .run();
        // Keeps the account's newest maxPerUser_ rows, ordered by last_used and then by rowid. A
        // tie within the same second therefore keeps the row just inserted. For example, with a
        // limit of 32, the 33rd sign-in drops the least recently used token.
        Statement(connection,
                  "DELETE FROM sessions WHERE user_id = ? AND rowid NOT IN"
                  " (SELECT rowid FROM sessions WHERE user_id = ? ORDER BY last_used DESC, rowid "
                  "DESC LIMIT ?)")
            .bind(1, userId)
            .bind(2, userId)
            .bind(3, static_cast<std::int64_t>(maxPerUser_))
            .run();
    });
    return token;
}

bool SessionStore::hasLiveSession(std::int64_t userId) {
    return database_.transaction([&](sqlite3* connection) {
        Statement select(connection,
                         "SELECT 1 FROM sessions WHERE user_id = ? AND last_used >= ? LIMIT 1");
        select.bind(1, userId).bind(2, now() - idleTime_.count());
        return select.step();
    });
}

void SessionStore::closeAll(std::int64_t userId) {
    database_.transaction([&](sqlite3* connection) {
        Statement(connection, "DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
    });
}

std::optional<std::int64_t> SessionStore::userFor(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::string tokenHash = crypto_text::sha256Hex(token);
    return database_.transaction([&](sqlite3* connection) -> std::optional<std::int64_t> {
        Statement select(connection,
                         "SELECT user_id, last_used FROM sessions WHERE token_hash = ?");
        select.bind(1, tokenHash);
        if (!select.step()) return std::nullopt;
        std::int64_t userId = select.integer(0);
        std::int64_t current = now();
        // A token exactly idleTime_ old still passes, which matches the >= test in hasLiveSession;
        // any older one is deleted as soon as it is looked up.
        if (current - select.integer(1) > idleTime_.count()) {
            Statement(connection, "DELETE FROM sessions WHERE token_hash = ?")
                .bind(1, tokenHash)
                .run();
            return std::nullopt;
        }
        Statement(connection, "UPDATE sessions SET last_used = ? WHERE token_hash = ?")
            .bind(1, current)
            .bind(2, tokenHash)
            .run();
        return userId;
    });
}

}  // namespace tolvarin::service
