/*
 * Wraps SQLite's C calls in owning objects whose failures surface as SqliteError with SQLite's
 * result code. The connection prepares statements; a statement is bound, stepped, and read column
 * by column while step() returns true, then reset() before it is bound again. Statements and
 * transactions borrow the connection, and a transaction must end before it is destroyed, because
 * its destructor may still execute SQL there.
 */
#include "platform/core/Sqlite.h"

#include <sqlite3.h>

namespace quillmar::platform {

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, bool create) {
    // FULLMUTEX makes SQLite serialize calls on this connection, so threads may share it. Without
    // the CREATE flag a missing file is an error.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // without one the text comes from the code alone. The message is copied before the close
        // frees it, and the close happens here because a throwing constructor never reaches the
        // destructor.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("cannot open " + path.string() + ": " + message, result);
    }
    // Later errors carry the detailed code: a UNIQUE violation gives 2067 (19 + 8 * 256), not
    // plain 19, so compare code() & 0xff for the general kind.
    sqlite3_extended_result_codes(db_, 1);
    // A lock held by another connection is waited for up to 5 seconds before SQLITE_BUSY is
    // returned.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDatabase::~SqliteDatabase() {
    // The v2 close defers the real closing while statements are unfinalized, so one that outlives
    // this object can still be finalized.
    sqlite3_close_v2(db_);
}

void SqliteDatabase::execute(const char* sql) {
    char* error = nullptr;
    int result = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(result);
        sqlite3_free(error);
        throw SqliteError(message, result);
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    return SqliteStatement(db_, sql);
}

std::int64_t SqliteDatabase::lastInsertRowId() const {
    // Belongs to the connection: an insert through another statement in between changes the
    // answer.
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::changes() const {
    return sqlite3_changes(db_);
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a view need not end in a null byte. Only the first statement in
    // the text is compiled.
    int result = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    check(result, "prepare");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

// The source is left with a null statement, which its destructor may finalize harmlessly.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void SqliteStatement::check(int result, const char* what) const {
    if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
    throw SqliteError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_), result);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be
    // gone by the time of step().
    check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::vector<std::uint8_t>& blob) {
    check(sqlite3_bind_blob(statement_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(statement_, index), "bind");
    return *this;
}

bool SqliteStatement::step() {
    int result = sqlite3_step(statement_);
    check(result, "step");
    return result == SQLITE_ROW;
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // The result is ignored since it only repeats a failure that step() has already thrown.
    sqlite3_reset(statement_);
}

void SqliteStatement::clearBindings() {
    sqlite3_clear_bindings(statement_);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::text(int column) const {
    const auto* data = sqlite3_column_text(statement_, column);
    // NULL and an empty string both come back empty here; optionalText() tells them apart.
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> SqliteStatement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::vector<std::uint8_t> SqliteStatement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    if (!data || size <= 0) return {};
    return std::vector<std::uint8_t>(data, data + size);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(database) {
    // IMMEDIATE takes the write lock now, so contention shows up here and not at the first write.
    // SQLite does not nest transactions: a second BEGIN on the connection throws.
    database_.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (done_) return;
    try {
        database_.execute("ROLLBACK");
    } catch (...) {
        // Nothing more to do: the connection rolls back on close anyway.
    }
}

void SqliteTransaction::commit() {
    database_.execute("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still tries to roll back.
    done_ = true;
}

}  // namespace quillmar::platform
