/*
 * Keeps accounts, their recovery keys and their share key ids in SQLite, running each operation
 * inside database_.transaction. createUser stores a salted password verifier together with random
 * salts and keys. userObject and publicUser read back full and reduced user objects. updateUser
 * checks a partial user object completely before it writes anything, and claiming a share key id
 * there hands waiting share requests to the new owner and returns their ids. Errors reach callers
 * as ApiError with an HTTP-style status.
 */
#include "AccountStore.h"

#include "ApiError.h"
#include "CryptoText.h"
#include "DatabaseError.h"
#include "RequestParameters.h"

#include <array>
#include <string_view>

namespace tolvarin::service {

namespace {

// Counts of random bytes, taken before encoding to Base64 or hex.
constexpr std::size_t keySaltBytes = 20;
constexpr std::size_t authSaltBytes = 16;
constexpr std::size_t resetKeyBytes = 32;
constexpr std::size_t pusherKeyBytes = 16;

// Members of PUT /user that are plain texts, with the column each is kept in.
constexpr std::array<std::string_view, 5> textMembers = {"access_key", "packing_key", "public_key",
                                                         "share_key_id", "effective_mount_point"};

// A NULL column becomes JSON null instead of an empty text.
nlohmann::json textOrNull(const Statement& row, int column) {
    auto value = row.optionalText(column);
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Records that `keyId` belongs to `userId`; a key id that another account already holds
// would let that account's share requests be routed to the wrong owner. Requests made for the
// key id before anyone held it now have their sharer; their ids are added to `attached`.
void claimShareKey(sqlite3* connection, std::int64_t userId, const std::string& keyId,
                   std::vector<std::int64_t>& attached) {
    // Example: user 7 claims key id K. If user 9 holds K, the call fails with 409; if 7 already
    // holds K, it returns at once and attaches nothing; otherwise K is recorded for 7 and the
    // waiting requests for K are given 7 as their sharer.
    Statement owner(connection, "SELECT user_id FROM share_keys WHERE key_id = ?");
    owner.bind(1, keyId);
    if (owner.step()) {
        if (owner.integer(0) != userId)
            throw ApiError(409, "The share key id is already held by another account");
        return;
    }
    Statement(connection, "INSERT INTO share_keys(key_id, user_id) VALUES(?, ?)")
        .bind(1, keyId)
        .bind(2, userId)
        .run();

    // A request the user made for what turns out to be its own key can never be answered.
    Statement(connection,
              "DELETE FROM shares WHERE key_id = ? AND sharer_id IS NULL AND sharee_id = ?")
        .bind(1, keyId)
        .bind(2, userId)
        .run();
    // The ids are read before the UPDATE below, after which these rows no longer have a NULL
    // sharer and could not be told apart.
    Statement waiting(connection,
                      "SELECT id FROM shares WHERE key_id = ? AND sharer_id IS NULL ORDER BY id");
    waiting.bind(1, keyId);
    while (waiting.step())
        attached.push_back(waiting.integer(0));
    // Each attached request's localized path starts out as a copy of its path.
    Statement(connection,
              "UPDATE shares SET sharer_id = ?, localized_path = path WHERE key_id = ? AND "
              "sharer_id IS NULL")
        .bind(1, userId)
        .bind(2, keyId)
        .run();
}

}  // namespace

std::int64_t AccountStore::createUser(const std::string& email, const std::string& firstName,
                                      const SecureBuffer& password) {
    // The only address check is the presence of an '@'.
    if (email.find('@') == std::string::npos)
        throw ApiError(422, "The e-mail address is not valid");
    if (firstName.empty()) throw ApiError(422, "The first name is missing");
    if (password.empty()) throw ApiError(422, "The password is missing");

    // The salt is appended to the password before hashing; the salt is stored as it is in
    // auth_salt and only the hash is stored, as the verifier.
    std::string authSalt = crypto_text::randomBase64(authSaltBytes);
    SecureBuffer saltedPassword(password.view());
    saltedPassword.append(authSalt);
    SecureBuffer verifier(crypto_text::passwordHash(saltedPassword.view()));

    // The transaction passes on the id returned by the lambda.
    return database_.transaction([&](sqlite3* connection) {
        Statement insert(connection,
                         "INSERT INTO users(email, first_name, key_salt, auth_salt, verifier, "
                         "reset_key, pusher_key)"
                         " VALUES(?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, email)
            .bind(2, firstName)
            .bind(3, crypto_text::randomBase64(keySaltBytes))
            .bind(4, authSalt)
            .bind(5, verifier.view())
            .bind(6, crypto_text::randomBase64(resetKeyBytes))
            .bind(7, crypto_text::randomHex(pusherKeyBytes));
        try {
            insert.run();
        } catch (const UniquenessViolation&) {
            // Any uniqueness violation raised by this insert is reported as an existing e-mail
            // address.
            throw ApiError(422, "An account with this e-mail address already exists");
        }
        // The row id is read on the same connection inside the transaction, so it is this
        // insert's.
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(connection));
    });
}

std::optional<AccountStore::Credentials> AccountStore::credentials(const std::string& email) {
    return database_.transaction([&](sqlite3* connection) -> std::optional<Credentials> {
        Statement select(connection, "SELECT id, auth_salt, verifier FROM users WHERE email = ?");
        select.bind(1, email);
        if (!select.step()) return std::nullopt;
        // The verifier is handed over in a SecureBuffer, like the password it was made from.
        return Credentials{select.integer(0), select.text(1), SecureBuffer(select.text(2))};
    });
}

nlohmann::json AccountStore::userObject(std::int64_t userId) {
    return database_.transaction([&](sqlite3* connection) {
        Statement select(connection,
                         "SELECT id, email, first_name, key_salt, access_key, packing_key, "
                         "public_key, share_key_id,"
                         " effective_mount_point, user_blob FROM users WHERE id = ?");
        select.bind(1, userId);
        if (!select.step()) throw ApiError(404, "No such user");
        // user_blob stays null unless a blob text is stored; then it becomes {"blob": text}.
        nlohmann::json user = {
            {"id", select.integer(0)},
            {"email", select.text(1)},
            {"first_name", select.text(2)},
            {"key_salt", select.text(3)},
            {"access_key", textOrNull(select, 4)},
            {"packing_key", textOrNull(select, 5)},
            {"public_key", textOrNull(select, 6)},
            {"share_key_id", textOrNull(select, 7)},
            {"effective_mount_point", textOrNull(select, 8)},
            {"user_blob", nullptr},
        };
        if (auto blob = select.optionalText(9)) user["user_blob"] = {{"blob", *blob}};
        return user;
    });
}

nlohmann::json AccountStore::publicUser(std::int64_t userId) {
    return database_.transaction([&](sqlite3* connection) {
        Statement select(connection, "SELECT id, first_name, public_key FROM users WHERE id = ?");
        select.bind(1, userId);
        if (!select.step()) throw ApiError(404, "No such user");
        return nlohmann::json{{"id", select.integer(0)},
                              {"first_name", select.text(1)},
                              {"public_key", textOrNull(select, 2)}};
    });
}

std::vector<std::int64_t> AccountStore::updateUser(std::int64_t userId,
                                                   const nlohmann::json& user) {
    // Read and check every member before writing any, so a bad member changes nothing.
    std::vector<std::pair<std::string_view, std::optional<std::string>>> texts;
    // A member that is present is recorded even when optionalText gives no value, and that empty
    // value is then written to its column.
    for (auto name : textMembers) {
        if (user.contains(name))
            texts.emplace_back(name, request_parameters::optionalText(user, name));
    }
    std::optional<std::string> firstName = request_parameters::optionalText(user, "first_name");
    // An absent first_name leaves the name as it is; an empty one is refused, so the name can
    // never be cleared.
    if (firstName && firstName->empty())
        throw ApiError(400, "Member 'first_name' must be a non-empty text");

    // An empty user_blob object means the client has no blob text: the stored one stays.
    bool blobGiven = false;
    std::optional<std::string> blob;
    // An absent or null user_blob, or an object without "blob", leaves the stored blob; a "blob"
    // member replaces it with whatever optionalText gives.
    if (user.contains("user_blob") && !user["user_blob"].is_null()) {
        const auto& userBlob = request_parameters::requiredObject(user, "user_blob");
        if (userBlob.contains("blob")) {
            blobGiven = true;
            blob = request_parameters::optionalText(userBlob, "blob");
        }
    }
    for (const auto& [name, value] : texts) {
        // A share_key_id with no value passes these checks; it clears the column and claims
        // nothing.
        if (name == "share_key_id" && value && value->empty())
            throw ApiError(400, "Member 'share_key_id' must not be empty");
        if (name == "share_key_id" && value && value->size() > ServiceLimits::kMaxKeyIdBytes)
            throw ApiError(413, "Member 'share_key_id' is longer than " +
                                    std::to_string(ServiceLimits::kMaxKeyIdBytes) + " bytes");
    }

    std::vector<std::int64_t> attached;
    database_.transaction([&](sqlite3* connection) {
        // Members are written in the order of textMembers. The share key is claimed right after
        // its column is written, in the same transaction, and a 409 from the claim leaves this
        // lambda early.
        for (const auto& [name, value] : texts) {
            // `name` comes from the fixed list above, never from the request.
            std::string sql = "UPDATE users SET " + std::string(name) + " = ? WHERE id = ?";
            Statement(connection, sql).bind(1, value).bind(2, userId).run();
            if (name == "share_key_id" && value)
                claimShareKey(connection, userId, *value, attached);
        }
        if (firstName)
            Statement(connection, "UPDATE users SET first_name = ? WHERE id = ?")
                .bind(1, *firstName)
                .bind(2, userId)
                .run();
        if (blobGiven)
            Statement(connection, "UPDATE users SET user_blob = ? WHERE id = ?")
                .bind(1, blob)
                .bind(2, userId)
                .run();
    });
    // These are the share requests that now have this user as their sharer.
    return attached;
}

void AccountStore::storeRecoveryKey(std::int64_t userId, const std::string& keyId,
                                    const std::string& key) {
    // Sizes are checked before the database is touched.
    if (key.size() > limits_.maxRecoveryKeyBytes)
        throw ApiError(413, "The recovery key is larger than " +
                                std::to_string(limits_.maxRecoveryKeyBytes) + " bytes");
    if (keyId.size() > ServiceLimits::kMaxKeyIdBytes)
        throw ApiError(413, "The recovery key id is longer than " +
                                std::to_string(ServiceLimits::kMaxKeyIdBytes) + " bytes");
    database_.transaction([&](sqlite3* connection) {
        // count(*) counts the user's keys; sum(key_id = ?) counts those with this key id and is
        // NULL when the user holds none, hence the null check. Example: a user holding the most
        // keys allowed may still replace one of them, but storing a new key id fails with 409.
        Statement count(connection,
                        "SELECT count(*), sum(key_id = ?) FROM recovery_keys WHERE user_id = ?");
        count.bind(1, keyId).bind(2, userId);
        count.step();
        bool replaces = !count.isNull(1) && count.integer(1) > 0;
        if (!replaces && static_cast<std::size_t>(count.integer(0)) >= limits_.maxRecoveryKeys)
            throw ApiError(409, "The account already holds " +
                                    std::to_string(limits_.maxRecoveryKeys) +
                                    " recovery keys, the most it may");
        // An existing key id was counted as a replacement above, which is why it passes the limit
        // here.
        Statement(connection,
                  "INSERT OR REPLACE INTO recovery_keys(user_id, key_id, key) VALUES(?, ?, ?)")
            .bind(1, userId)
            .bind(2, keyId)
            .bind(3, key)
            .run();
    });
}

std::optional<std::string> AccountStore::recoveryKey(std::int64_t userId,
                                                     const std::string& keyId) {
    return database_.transaction([&](sqlite3* connection) -> std::optional<std::string> {
        Statement select(connection,
                         "SELECT key FROM recovery_keys WHERE user_id = ? AND key_id = ?");
        select.bind(1, userId).bind(2, keyId);
        // No row for this user and key id gives no value rather than an error.
        if (!select.step()) return std::nullopt;
        return select.text(0);
    });
}

std::string AccountStore::resetKey(std::int64_t userId) {
    return database_.transaction([&](sqlite3* connection) {
        Statement select(connection, "SELECT reset_key FROM users WHERE id = ?");
        select.bind(1, userId);
        // An unknown user gives 404, the same as in pusherKey below.
        if (!select.step()) throw ApiError(404, "No such user");
        return select.text(0);
    });
}

std::string AccountStore::pusherKey(std::int64_t userId) {
    return database_.transaction([&](sqlite3* connection) {
        Statement select(connection, "SELECT pusher_key FROM users WHERE id = ?");
        select.bind(1, userId);
        if (!select.step()) throw ApiError(404, "No such user");
        return select.text(0);
    });
}

std::optional<std::int64_t> AccountStore::userForPusherKey(const std::string& pusherKey) {
    return database_.transaction([&](sqlite3* connection) -> std::optional<std::int64_t> {
        Statement select(connection, "SELECT id FROM users WHERE pusher_key = ?");
        select.bind(1, pusherKey);
        // No account with this pusher key gives no value.
        if (!select.step()) return std::nullopt;
        return select.integer(0);
    });
}

}  // namespace tolvarin::service
