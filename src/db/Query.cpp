/*
 * Implements Query by parsing the parameter names out of the SQL text, binding values to them by
 * upper-cased name, and running the statement inside a session of the connection state, which
 * hands out the statement prepared for the positional form of the text. open() buffers every row
 * into rows_, openEach() passes rows one at a time through rows_[0], and execSql() keeps only the
 * affected count. The query holds the connection state weakly, so each run first checks that the
 * connection still exists. The cursor calls move over the buffered rows, and insertRow builds a
 * one-row INSERT from a row's field names.
 */
#include "db/Query.h"

#include <algorithm>

#include "base/Text.h"
#include "db/internal/NamedParameters.h"
#include "db/internal/Session.h"

namespace ovag::db {

// Only a weak reference is kept, so once the Connection is gone a later run raises DatabaseError
// through connectionState() instead of using a freed state.
Query::Query(Connection& connection) : connection_(connection.state()) {}

Query::Query(Connection& connection, std::string sql) : Query(connection) {
    setSql(std::move(sql));
}

Query::~Query() = default;

std::shared_ptr<ConnectionState> Query::connectionState() const {
    auto state = connection_.lock();
    if (!state) throw DatabaseError("The connection of this query no longer exists");
    return state;
}

// Closes first because the buffered rows belong to the old text. The dialect decides how parameter
// names are found, with Firebird rules when the connection is gone. Values are kept only for names
// the new text still uses: with A and B set, a text naming only :B drops A.
void Query::setSql(std::string sql) {
    close();
    sql_ = std::move(sql);
    const auto state = connection_.lock();
    const auto dialect = state ? state->dialect() : internal::SqlDialect::Firebird;
    paramNames_ = internal::parameterNames(sql_, dialect);
    std::erase_if(params_, [&](const auto& entry) {
        return std::find(paramNames_.begin(), paramNames_.end(), entry.first) == paramNames_.end();
    });
}

// Every appended line goes through setSql again, so the names are parsed anew and values no longer
// named are dropped each time.
void Query::addLine(const std::string& line) {
    setSql(sql_.empty() ? line : sql_ + "\n" + line);
}

void Query::clearSql() {
    setSql({});
}

std::vector<std::string> Query::parameterNames() const {
    return paramNames_;
}

// The name is upper-cased first, because paramNames_ holds upper-cased names: setValue("id") fills
// ":Id" and ":ID" alike.
void Query::setValue(const std::string& name, Value value) {
    const std::string key = upperAscii(name);
    if (std::find(paramNames_.begin(), paramNames_.end(), key) == paramNames_.end())
        throw DatabaseError("Parameter \"" + name + "\" not found in the statement");
    params_[key] = std::move(value);
}

void Query::setText(const std::string& name, std::string text) {
    setValue(name, Value::fromText(std::move(text)));
}
void Query::setInteger(const std::string& name, std::int64_t value) {
    setValue(name, Value::fromInteger(value));
}
void Query::setDateTime(const std::string& name, ovag::DateTime value) {
    setValue(name, Value::fromDateTime(value));
}
void Query::setDate(const std::string& name, ovag::DateTime value) {
    setValue(name, Value::fromDate(value));
}
void Query::setTime(const std::string& name, ovag::DateTime value) {
    setValue(name, Value::fromTime(value));
}
void Query::setNull(const std::string& name) {
    setValue(name, Value());
}

void Query::clearParameters() {
    params_.clear();
}

// Only asks the state for the statement of the positional text inside a session; nothing runs and
// no parameter needs a value.
void Query::prepare() {
    const auto state = connectionState();
    const auto positional = state->positional(sql_);
    state->withSession([&](internal::Session&) { state->statement(positional->sql); });
}

void Query::open() {
    run(true, nullptr);
}

// Closing after the loop keeps the last row, which is still in rows_[0], from reading as a whole
// result.
void Query::openEach(const std::function<void()>& eachRow) {
    run(true, &eachRow);
    close();
}

void Query::execSql() {
    run(false, nullptr);
}

// Shared by open, openEach and execSql. In dry-run mode only statements without rows are skipped
// (rowsAffected stays -1); queries that return rows still run. A parameter with no value raises
// before any session is opened.
void Query::run(bool wantRows, const std::function<void()>* eachRow) {
    close();
    const auto state = connectionState();
    if (!wantRows && state->params.dryRun) {
        rowsAffected_ = -1;
        return;
    }
    const auto positional = state->positional(sql_);
    std::vector<const Value*> values;
    values.reserve(positional->names.size());
    for (const std::string& name : positional->names) {
        const auto it = params_.find(name);
        if (it == params_.end()) throw DatabaseError("Parameter \"" + name + "\" has no value");
        values.push_back(&it->second);
    }
    rowsAffected_ = -1;
    state->withSession([&](internal::Session&) {
        // rows_ is cleared again so it starts empty each time the session runs this body.
        close();
        const std::shared_ptr<internal::Statement> statement = state->statement(positional->sql);
        // Compares the marks the prepared statement counts with the names taken from the text
        // before anything is bound.
        if (statement->parameterCount() != values.size())
            throw DatabaseError("The statement takes " +
                                std::to_string(statement->parameterCount()) +
                                " parameters, the text names " + std::to_string(values.size()));
        // A nested run of the same text (from a row's callback) prepares its own.
        struct Busy {
            internal::Statement& s;
            explicit Busy(internal::Statement& st) : s(st) { s.busy = true; }
            // The destructor clears the flag even when the run or a row callback throws, so the
            // statement is not left marked busy.
            ~Busy() { s.busy = false; }
        } busy(*statement);
        // The column names are set before any row arrives, so an openEach callback can read fields
        // by name from the first row on.
        if (wantRows) fieldNames_ = statement->columnNames();
        const std::int64_t affected = statement->run(values, [&](std::vector<Value>& row) {
            if (!wantRows) return;
            if (eachRow) {  // the row is the whole result while the caller reads it
                // Swapping the row into the single slot keeps memory at one row. Cursor 0 and eof
                // false let value() read that row during the callback.
                rows_.resize(1);
                rows_[0].swap(row);
                open_ = true;
                cursor_ = 0;
                eof_ = false;
                (*eachRow)();
            } else {
                rows_.push_back(std::move(row));
            }
        });
        if (!wantRows) rowsAffected_ = static_cast<int>(affected);
        // This check is made only after the statement has run.
        if (wantRows && !statement->returnsRows())
            throw DatabaseError("The statement returns no rows: " + sql_);
    });
    // After openEach, rows_ holds only the last row, so eof_ here is false whenever any row
    // arrived.
    if (!wantRows) return;
    open_ = true;
    cursor_ = 0;
    eof_ = rows_.empty();
}

// eof_ is set to true so a closed query reads as being at the end.
void Query::close() {
    open_ = false;
    fieldNames_.clear();
    rows_.clear();
    cursor_ = 0;
    eof_ = true;
}

bool Query::eof() const {
    return eof_;
}

// On the last row only eof_ changes and the cursor stays. With 3 rows and the cursor at 2, next()
// sets eof, and value() still reads row 2.
void Query::next() {
    if (rows_.empty() || cursor_ + 1 >= rows_.size()) {
        eof_ = true;
    } else {
        ++cursor_;
    }
}

void Query::first() {
    cursor_ = 0;
    eof_ = rows_.empty();
}

void Query::last() {
    cursor_ = rows_.empty() ? 0 : rows_.size() - 1;
    eof_ = rows_.empty();
}

int Query::recordCount() const {
    return static_cast<int>(rows_.size());
}

bool Query::hasField(const std::string& name) const {
    const std::string key = upperAscii(name);
    return std::any_of(fieldNames_.begin(), fieldNames_.end(),
                       [&](const std::string& f) { return upperAscii(f) == key; });
}

// Raises on a closed query even before the name is looked up. The search ignores case and returns
// the first match, so of two columns named "ID" the first wins.
std::size_t Query::fieldIndex(const std::string& name) const {
    if (!open_) throw DatabaseError("The query is not open");
    const std::string key = upperAscii(name);
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (upperAscii(fieldNames_[i]) == key) return i;
    throw DatabaseError("Field \"" + name + "\" not found");
}

// An unknown name raises even on an empty result, because fieldIndex runs before the empty check.
Value Query::value(const std::string& name) const {
    const std::size_t i = fieldIndex(name);
    if (rows_.empty()) return Value();
    return rows_[cursor_][i];
}

Row Query::currentRow() const {
    Row row;
    if (rows_.empty()) return row;
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        row.push_back({fieldNames_[i], rows_[cursor_][i]});
    return row;
}

// Does not use the cursor: every buffered row is paired with the column names in result order.
std::vector<Row> Query::copyRows() const {
    std::vector<Row> out;
    out.reserve(rows_.size());
    for (const auto& values : rows_) {
        Row row;
        for (std::size_t i = 0; i < fieldNames_.size(); ++i)
            row.push_back({fieldNames_[i], values[i]});
        out.push_back(std::move(row));
    }
    return out;
}

// An empty row raises even in dry-run mode, because the check comes before the dry-run return.
// Column names are quoted by the session, but the table name goes into the text as given.
void insertRow(Connection& connection, const std::string& table, const Row& row) {
    if (row.empty()) throw DatabaseError("No columns to insert into " + table);
    const auto& state = connection.state();
    if (state->params.dryRun) return;
    std::vector<const Value*> values;
    for (const Field& f : row) values.push_back(&f.value);
    state->withSession([&](internal::Session& session) {
        std::string columns;
        std::string marks;
        for (const Field& f : row) {
            if (!columns.empty()) {
                columns += ',';
                marks += ',';
            }
            columns += session.quotedIdentifier(f.name);
            marks += '?';
        }
        const auto statement = state->statement("INSERT INTO " + table + " (" + columns +
                                                ") VALUES (" + marks + ")");
        // Any rows an INSERT might give back are discarded by the empty callback.
        statement->run(values, [](std::vector<Value>&) {});
    });
}

}  // namespace ovag::db
