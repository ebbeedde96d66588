/*
 * Opens the service's SQLite file after making sure it exists with owner-only permissions. It then
 * switches the file to WAL journaling, enforces foreign keys, creates any missing tables and
 * indexes, and loads the service secret, creating it on the first run. The schema must exist
 * before the secret can be read from settings, which fixes the order of the constructor's steps.
 * Any failure after opening closes the connection before rethrowing. The destructor wipes the
 * secret before closing.
 */
#include "Database.h"

#include "CryptoText.h"
#include "DatabaseError.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvarin::service {

namespace {

// Every statement uses IF NOT EXISTS, so running the schema on each start leaves existing data in
// place; emails are unique regardless of letter case.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  first_name TEXT NOT NULL,
  key_salt TEXT NOT NULL,
  auth_salt TEXT NOT NULL,
  verifier TEXT NOT NULL,
  reset_key TEXT NOT NULL,
  pusher_key TEXT NOT NULL UNIQUE,
  access_key TEXT,
  packing_key TEXT,
  public_key TEXT,
  share_key_id TEXT,
  effective_mount_point TEXT,
  user_blob TEXT);
CREATE TABLE IF NOT EXISTS share_keys(
  key_id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id));
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  last_used INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recovery_keys(
  user_id INTEGER NOT NULL REFERENCES users(id),
  key_id TEXT NOT NULL,
  key TEXT NOT NULL,
  PRIMARY KEY(user_id, key_id));
CREATE TABLE IF NOT EXISTS shares(
  id INTEGER PRIMARY KEY,
  sharer_id INTEGER REFERENCES users(id),
  sharee_id INTEGER NOT NULL REFERENCES users(id),
  key_id TEXT NOT NULL,
  key_type TEXT NOT NULL,
  path TEXT,
  localized_path TEXT,
  key TEXT,
  allowed INTEGER NOT NULL DEFAULT 0,
  read INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  rev INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
CREATE INDEX IF NOT EXISTS shares_by_key ON shares(key_id);
CREATE INDEX IF NOT EXISTS shares_by_sharer ON shares(sharer_id);
CREATE INDEX IF NOT EXISTS shares_by_sharee ON shares(sharee_id);
)sql";

// Account data must never be readable by other users, so the file is made 0600 before
// SQLite opens it (its journal files copy the file's mode).
void createPrivateFile(const std::filesystem::path& file) {
    // O_CREAT without O_EXCL opens an existing file as it is, and the 0600 mode applies only to a
    // new file, hence the fchmod that follows.
    int descriptor = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw DatabaseError("cannot open database " + file.string() + ": " + std::strerror(errno));
    ::fchmod(descriptor, 0600);
    ::close(descriptor);
}

}  // namespace

Database::Database(const std::filesystem::path& file) {
    createPrivateFile(file);
    // READWRITE without CREATE works here because createPrivateFile has just made the file;
    // FULLMUTEX opens SQLite in serialized threading mode.
    if (sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 leaves connection_ null only when it cannot allocate; otherwise the
        // handle must still be closed, and sqlite3_close accepts either case.
        std::string message = connection_ ? sqlite3_errmsg(connection_) : "out of memory";
        sqlite3_close(connection_);
        throw DatabaseError("cannot open database " + file.string() + ": " + message);
    }
    try {
        // A lock held by another connection to the same file is waited on for up to 5000 ms before
        // a busy error.
        sqlite3_busy_timeout(connection_, 5000);
        execute("PRAGMA journal_mode=WAL");
        // SQLite does not store this setting in the file, so it is set on every open.
        execute("PRAGMA foreign_keys=ON");
        createSchema();
        serviceSecret_ = loadOrCreateSecret();
    } catch (...) {
        sqlite3_close(connection_);
        throw;
    }
}

Database::~Database() {
    OPENSSL_cleanse(serviceSecret_.data(), serviceSecret_.size());
    sqlite3_close(connection_);
}

void Database::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(connection_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec's own message is preferred and is freed with sqlite3_free because SQLite
        // allocated it.
        std::string message = error ? error : sqlite3_errmsg(connection_);
        sqlite3_free(error);
        throw DatabaseError(message);
    }
}

void Database::createSchema() {
    // createSchema runs outside transaction, so it takes the mutex itself.
    std::lock_guard lock(mutex_);
    execute(schema);
}

std::string Database::loadOrCreateSecret() {
    // BEGIN IMMEDIATE takes the write lock before the SELECT, so a second opener of a new file
    // waits and then reads the stored secret instead of inserting its own.
    return transaction([](sqlite3* connection) {
        Statement select(connection, "SELECT value FROM settings WHERE name = 'service_secret'");
        if (select.step()) return select.text(0);
        // 32 random bytes, stored as 44 Base64 characters.
        std::string secret = crypto_text::randomBase64(32);
        Statement(connection, "INSERT INTO settings(name, value) VALUES('service_secret', ?)")
            .bind(1, secret)
            .run();
        return secret;
    });
}

}  // namespace tolvarin::service
