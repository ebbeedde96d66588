/*
 * Runs SQL directly against a test service's SQLite file. run opens a new connection for each
 * statement, binds text parameters, and returns the first column of every result row as text. The
 * public methods are one or two statements built on it.
 */
#include "ServiceDatabase.h"

#include <sqlite3.h>

#include <QString>

#include <memory>
#include <stdexcept>

#include "store/TextHelpers.h"

namespace tolvarin::core::testing {

std::vector<std::string> ServiceDatabase::run(const std::string& statement,
                                              const std::vector<std::string>& parameters) const {
    sqlite3* raw = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    if (sqlite3_open(file_.c_str(), &raw) != SQLITE_OK) {
        sqlite3_close(raw);
        throw std::runtime_error("cannot open the service database");
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, sqlite3_close);
    // If the running service holds a lock, this waits up to 5000 ms instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(raw, statement.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(raw));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(prepared, sqlite3_finalize);
    // Parameters bind to positions 1 to n in order, and SQLITE_TRANSIENT makes SQLite copy each
    // string.
    for (size_t i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(prepared, static_cast<int>(i + 1), parameters[i].c_str(), -1,
                          SQLITE_TRANSIENT);
    std::vector<std::string> column;
    int step;
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW)
        column.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0)));
    // Any final step result other than SQLITE_DONE, such as a constraint error, becomes an
    // exception carrying SQLite's message.
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
    return column;
}

void ServiceDatabase::changePassword(const std::string& email, const std::string& password) const {
    std::vector<std::string> salt = run("SELECT auth_salt FROM users WHERE email = ?", {email});
    // Both an unknown email and several matching rows throw.
    if (salt.size() != 1) throw std::runtime_error("no such account");
    // The service keeps H(password followed by auth_salt) as the verifier.
    QString verifier = sha512Base64(QString::fromStdString(password + salt.front()));
    // An UPDATE yields no rows, so the returned column is empty and ignored.
    run("UPDATE users SET verifier = ? WHERE email = ?", {verifier.toStdString(), email});
}

void ServiceDatabase::endAllSessions() const {
    run("DELETE FROM sessions");
}

std::vector<std::string> ServiceDatabase::recoveryKeyIds() const {
    return run("SELECT key_id FROM recovery_keys");
}

}  // namespace tolvarin::core::testing
