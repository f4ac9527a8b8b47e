#include "db/Query.h"

#include "base/Text.h"

#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "db/internal/FirebirdWatchdog.h"
#include "db/internal/NamedParameters.h"
#include "db/internal/QtBridge.h"

namespace ovag::db {

using internal::raise;
using internal::toQString;
using internal::toStdString;

namespace {

// Column kinds that need a second look, by the driver's own type numbers.
constexpr int kFirebirdChar = 452;  // SQL_TEXT: padded with blanks, read without them as MySQL does
constexpr int kMySqlTime = 11;      // MYSQL_TYPE_TIME: handed over by Qt as text "hh:mm:ss.ffffff"

enum class Fixup { None, TrimRight, ParseTime };

std::string rightTrimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// "hh:mm:ss" with an optional fraction, as MySQL writes a TIME. Durations outside one day
// (MySQL allows -838:59:59 to 838:59:59) stay text.
Value parseMySqlTime(const std::string& text) {
    int h = 0, m = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d%n", &h, &m, &s, &used) != 3 || h < 0 || h > 23)
        return Value::fromText(text);
    int ms = 0;
    if (used < static_cast<int>(text.size()) && text[static_cast<std::size_t>(used)] == '.') {
        const std::string frac =
            (text.substr(static_cast<std::size_t>(used) + 1) + "000").substr(0, 3);
        ms = std::atoi(frac.c_str());
    }
    return Value::fromTime(ovag::DateTime::fromTime(h, m, s, ms));
}

}  // namespace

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

void Query::addLine(const std::string& line) {
    setSql(sql_.empty() ? line : sql_ + "\n" + line);
}

void Query::clearSql() {
    setSql({});
}

std::vector<std::string> Query::parameterNames() const {
    return paramNames_;
}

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

void Query::prepare() {
    const auto state = connectionState();
    state->ensureOpen();
    const auto positional = internal::toPositional(sql_, state->dialect());
    QSqlQuery query(state->db);
    query.setForwardOnly(true);
    if (!query.prepare(toQString(positional.sql))) raise(query.lastError());
}

void Query::open() {
    run(true, nullptr);
}

void Query::openEach(const std::function<void()>& eachRow) {
    run(true, &eachRow);
    close();
}

void Query::execSql() {
    run(false, nullptr);
}

void Query::run(bool wantRows, const std::function<void()>* eachRow) {
    close();
    const auto state = connectionState();
    if (!wantRows && state->params.dryRun) {
        rowsAffected_ = -1;
        return;
    }
    state->ensureOpen();
    const auto positional = internal::toPositional(sql_, state->dialect());
    const QString sql = toQString(positional.sql);
    // A stalled server: the call is given up after the time-out (preparing the statement and
    // fetching its rows included).
    const int seconds = state->params.ioTimeoutSeconds;
    const internal::ServerDeadline deadline(state->socketsOfStalledCall(),
                                            std::chrono::seconds(seconds));

    // Inside a transaction a statement is prepared once and run again with new values;
    // otherwise it is prepared for this run only.
    QSqlQuery own(state->db);
    QSqlQuery* reused = state->preparedInTransaction(sql, deadline, seconds);
    if (!reused) {
        own.setForwardOnly(true);
        own.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!own.prepare(sql)) state->raiseFailed(own.lastError(), deadline.expired(), seconds);
    }
    QSqlQuery& query = reused ? *reused : own;
    struct Finish {  // a reused statement lets go of its result when this run ends
        QSqlQuery* q;
        ~Finish() {
            if (q) q->finish();
        }
    } finish{reused};
    for (std::size_t i = 0; i < positional.names.size(); ++i) {
        const auto it = params_.find(positional.names[i]);
        if (it == params_.end())
            throw DatabaseError("Parameter \"" + positional.names[i] + "\" has no value");
        query.bindValue(static_cast<int>(i), internal::toVariant(it->second));
    }
    rowsAffected_ = -1;
    if (!query.exec()) state->raiseFailed(query.lastError(), deadline.expired(), seconds);
    if (!wantRows) {  // outside a transaction: released, and on Firebird committed, here
        rowsAffected_ = query.numRowsAffected();
        return;
    }
    if (!query.isSelect()) throw DatabaseError("The statement returns no rows: " + sql_);

    const QSqlRecord record = query.record();
    const bool firebird = state->firebird();
    std::vector<Fixup> fixups;
    fieldNames_.clear();
    for (int i = 0; i < record.count(); ++i) {
        fieldNames_.push_back(toStdString(record.fieldName(i)));
        const int type = record.field(i).typeID();
        if (firebird && (type & ~1) == kFirebirdChar) {
            fixups.push_back(Fixup::TrimRight);
        } else if (!firebird && type == kMySqlTime) {
            fixups.push_back(Fixup::ParseTime);
        } else {
            fixups.push_back(Fixup::None);
        }
    }
    while (query.next()) {
        std::vector<Value> row;
        row.reserve(fieldNames_.size());
        for (int i = 0; i < record.count(); ++i) {
            Value v = internal::fromVariant(query.value(i));
            if (v.type() == ValueType::Text) {
                switch (fixups[static_cast<std::size_t>(i)]) {
                    case Fixup::TrimRight:
                        v = Value::fromText(rightTrimmed(v.asText()));
                        break;
                    case Fixup::ParseTime:
                        v = parseMySqlTime(v.asText());
                        break;
                    case Fixup::None:
                        break;
                }
            }
            row.push_back(std::move(v));
        }
        if (eachRow) {  // the row is the whole result while the caller reads it
            rows_.assign(1, std::move(row));
            open_ = true;
            cursor_ = 0;
            eof_ = false;
            (*eachRow)();
        } else {
            rows_.push_back(std::move(row));
        }
    }
    if (query.lastError().isValid()) {
        const QSqlError error = query.lastError();
        close();
        state->raiseFailed(error, deadline.expired(), seconds);
    }
    open_ = true;
    cursor_ = 0;
    eof_ = rows_.empty();
}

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

std::size_t Query::fieldIndex(const std::string& name) const {
    if (!open_) throw DatabaseError("The query is not open");
    const std::string key = upperAscii(name);
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (upperAscii(fieldNames_[i]) == key) return i;
    throw DatabaseError("Field \"" + name + "\" not found");
}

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

void insertRow(Connection& connection, const std::string& table, const Row& row) {
    if (row.empty()) throw DatabaseError("No columns to insert into " + table);
    const auto& state = connection.state();
    if (state->params.dryRun) return;
    state->ensureOpen();
    QSqlDriver* driver = state->db.driver();
    QString columns;
    QString marks;
    for (const Field& f : row) {
        if (!columns.isEmpty()) {
            columns += u',';
            marks += u',';
        }
        columns += driver->escapeIdentifier(toQString(f.name), QSqlDriver::FieldName);
        marks += u'?';
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(toQString(table), columns, marks);
    QSqlQuery query(state->db);
    if (!query.prepare(sql)) raise(query.lastError());
    for (const Field& f : row) query.addBindValue(internal::toVariant(f.value));
    if (!query.exec()) raise(query.lastError());
}

}  // namespace ovag::db
