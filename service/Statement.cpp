/*
 * Wraps one SQLite prepared statement. The constructor compiles the SQL. The bind overloads set
 * positional parameters and return the statement so calls can be chained. step and run execute it,
 * and the column readers read the current row, which only means something after step returned
 * true. Every SQLite failure becomes a DatabaseError carrying the connection's message. Unique-key
 * and primary-key violations are raised as UniquenessViolation instead, so callers can tell a
 * duplicate from other errors.
 */
#include "Statement.h"

#include "DatabaseError.h"

namespace tolvarin::service {

Statement::Statement(sqlite3* connection, std::string_view sql) : connection_(connection) {
    // The explicit byte length means sql need not be NUL-terminated. A failed prepare throws from
    // the constructor, so the destructor never runs for that object.
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement_,
                           nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(connection));
}

Statement::~Statement() {
    // sqlite3_finalize accepts a null statement and does nothing.
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The view may therefore refer to a
    // temporary that is gone before step() runs.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(connection_));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    // An empty optional binds SQL NULL, not an empty string.
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(connection_));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& number) {
    return number ? bind(index, *number) : bindNull(index);
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(connection_));
    return *this;
}

bool Statement::step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // The extended code separates the two key constraints from other constraint failures, such as
    // NOT NULL, which fall through to DatabaseError.
    if (sqlite3_extended_errcode(connection_) == SQLITE_CONSTRAINT_UNIQUE ||
        sqlite3_extended_errcode(connection_) == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw UniquenessViolation(sqlite3_errmsg(connection_));
    throw DatabaseError(sqlite3_errmsg(connection_));
}

void Statement::run() {
    // Any rows produced are stepped over and discarded; errors still throw from step().
    while (step()) {
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    // A NULL column yields a null pointer and reads as an empty string; optionalText tells the two
    // apart.
    if (!bytes) return {};
    // The length comes from sqlite3_column_bytes after the text conversion, so embedded NUL bytes
    // are kept.
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const {
    // A NULL column reads as 0.
    return sqlite3_column_int64(statement_, column);
}

}  // namespace tolvarin::service
