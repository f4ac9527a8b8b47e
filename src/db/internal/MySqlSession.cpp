// MySQL and MariaDB through MariaDB Connector/C: one connection in utf8mb4, statements prepared
// with mysql_stmt_prepare and run with their parameters bound in their own types (text, blob,
// integer, double, DATE, TIME, DATETIME), results buffered by the client and read column by
// column into exactly sized buffers.
//
// Time-outs and TLS are the client's own options: MYSQL_OPT_CONNECT_TIMEOUT, _READ_TIMEOUT and
// _WRITE_TIMEOUT bound every wait for the server; the certificate authorities file, TLS
// enforced and the server's name checked are MYSQL_OPT_SSL_CA, MYSQL_OPT_SSL_ENFORCE and
// MYSQL_OPT_SSL_VERIFY_SERVER_CERT.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>

#include "base/Errors.h"
#include "base/IniDocument.h"
#include "db/internal/Civil.h"
#include "db/ChangeSignals.h"
#include "db/internal/Session.h"
#include "net/PlainHttpPolicy.h"

namespace ovag::db::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Appended to messages about TLS or the authorities file, so the user is told where these settings
// are kept.
constexpr const char* kTlsSettings =
    " (TLS to MySQL servers is set by [Database] MySqlTls and MySqlCa in OVAgGoogle.ini)";
// Compared with MYSQL_FIELD::charsetnr in kindOf. A column of any type not matched there is read
// as Bytes when its character set number equals this, and as Text otherwise.
constexpr unsigned kBinaryCharset = 63;

// The protection a connection gets: Default resolved by where the server is.
MySqlTls effectiveTls(const ConnectionParams& params) {
    // An explicit setting wins; only Default is resolved here. It becomes Off when
    // net::isLoopbackHost accepts params.server, and Required for any other server.
    if (params.mySqlTls != MySqlTls::Default) return params.mySqlTls;
    return net::isLoopbackHost(params.server) ? MySqlTls::Off : MySqlTls::Required;
}

// These error codes mean the connection itself failed, not the statement. Link::fail raises
// SessionLost for them and DatabaseError for every other code.
bool lostLink(unsigned code) {
    return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == ER_CONNECTION_KILLED ||
           code == CR_SERVER_LOST_EXTENDED;
}

// The session and each of its statements share this through shared_ptr, so the MYSQL handle is
// closed only when the last of them is destroyed. begin sets inTransaction, and commit and
// rollback clear it.
struct Link {
    MYSQL* mysql = nullptr;
    int ioTimeoutSeconds = 0;
    bool inTransaction = false;
    ~Link() {
        if (mysql) mysql_close(mysql);
    }

    // Raises the failure `code`/`text` of a call that began at `started`.
    [[noreturn]] void fail(unsigned code, const char* text, Clock::time_point started,
                           bool statementMayHaveRun) const {
        // A null or empty client text falls back to a generic message. The numeric code is passed
        // on as a string in both kinds of error.
        std::string message = text && *text ? text : "Unknown MySQL error";
        if (!lostLink(code)) throw DatabaseError(message, std::to_string(code));
        // A lost link is reported as a time-out when the wait came within half a second of
        // ioTimeoutSeconds. With 30 s, a loss after 29.6 s gets the longer message, while one
        // after 10 s keeps the client's text. A time-out of 0 never rewrites the message.
        if (ioTimeoutSeconds > 0 && Clock::now() - started >= std::chrono::seconds(ioTimeoutSeconds) -
                                                                 std::chrono::milliseconds(500))
            message = "The database server did not answer within " +
                      std::to_string(ioTimeoutSeconds) + " s: the connection was closed (" +
                      message + ")";
        // A server that refused the statement (its connection killed) never ran it.
        const bool ran = statementMayHaveRun && code != CR_SERVER_GONE_ERROR &&
                         code != ER_CONNECTION_KILLED;
        // ran tells the caller whether the statement could have taken effect. It is false for
        // prepare failures (statementMayHaveRun false) and for the two codes where the server
        // refused the statement.
        throw SessionLost(message, std::to_string(code), ran);
    }
};

// kind chooses how readRows binds a column and how valueOf converts it. type keeps the server's
// field type, which is used as the bind type for date and time columns.
struct Column {
    enum class Kind { Integer, Double, Decimal, Date, Time, DateTime, Text, Bytes, Null };
    Kind kind;
    enum_field_types type;
};

// YEAR counts as Integer and TIMESTAMP as DateTime. Every type not listed, such as strings and
// blobs, goes to the default branch.
Column::Kind kindOf(const MYSQL_FIELD& field) {
    switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return Column::Kind::Integer;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return Column::Kind::Double;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return Column::Kind::Decimal;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return Column::Kind::Date;
        case MYSQL_TYPE_TIME:
            return Column::Kind::Time;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return Column::Kind::DateTime;
        case MYSQL_TYPE_NULL:
            return Column::Kind::Null;
        default:
            return field.charsetnr == kBinaryCharset ? Column::Kind::Bytes : Column::Kind::Text;
    }
}

// The date fields are filled only for DATE and DATETIME, and the clock fields only for TIME and
// DATETIME. The rest stay zero from the value-initialised struct. Milliseconds become
// microseconds: 250 ms gives second_part 250000.
MYSQL_TIME toMySqlTime(ovag::DateTime value, enum_mysql_timestamp_type type) {
    const DateParts p = value.parts();
    MYSQL_TIME t{};
    t.time_type = type;
    if (type != MYSQL_TIMESTAMP_TIME) {
        t.year = static_cast<unsigned>(p.year);
        t.month = static_cast<unsigned>(p.month);
        t.day = static_cast<unsigned>(p.day);
    }
    if (type != MYSQL_TIMESTAMP_DATE) {
        t.hour = static_cast<unsigned>(p.hour);
        t.minute = static_cast<unsigned>(p.minute);
        t.second = static_cast<unsigned>(p.second);
        t.second_part = static_cast<unsigned long>(p.millisecond) * 1000;
    }
    return t;
}

// Created by MySqlSession::prepare and tableNames. It prepares once and can be run many times,
// binding fresh parameters on each run.
class MySqlStatement : public Statement {
  public:
    // mysql_stmt_init runs first; a null handle from it is reported as out of memory.
    MySqlStatement(std::shared_ptr<Link> link, const std::string& sql) : link_(std::move(link)) {
        stmt_.handle = mysql_stmt_init(link_->mysql);
        if (!stmt_) throw DatabaseError("Out of memory for a MySQL statement");
        const my_bool on = 1;
        // With this attribute, mysql_stmt_store_result records each column's longest value in
        // max_length, which readRows uses to size its string buffers.
        mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &on);
        const auto started = Clock::now();
        if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0)
            link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started, false);
        paramCount_ = mysql_stmt_param_count(stmt_);
        // This is null for statements without a result set. columns_ then stays empty, so
        // returnsRows answers false and run reports affected rows.
        if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_)) {
            const unsigned n = mysql_num_fields(meta);
            const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
            for (unsigned i = 0; i < n; ++i) {
                names_.emplace_back(fields[i].name, fields[i].name_length);
                columns_.push_back({kindOf(fields[i]), fields[i].type});
            }
            mysql_free_result(meta);
        }
    }

    std::size_t parameterCount() const override { return paramCount_; }
    bool returnsRows() const override { return !columns_.empty(); }
    const std::vector<std::string>& columnNames() const override { return names_; }
    bool keepable() const override { return true; }

    // Precondition: params holds at least parameterCount() pointers, and each one is dereferenced.
    // Returns the affected row count for statements without a result. It returns -1 when rows were
    // handed to row, or when the count is unknown.
    std::int64_t run(const std::vector<const Value*>& params,
                     const std::function<void(std::vector<Value>&)>& row) override {
        // All parameter storage is sized before the loop and never grows. The pointers the binds
        // keep into texts, lengths, integers, doubles and times therefore stay valid until execute
        // has read them.
        std::vector<MYSQL_BIND> binds(paramCount_);
        std::vector<std::string> texts(paramCount_);
        std::vector<unsigned long> lengths(paramCount_);
        std::vector<std::int64_t> integers(paramCount_);
        std::vector<double> doubles(paramCount_);
        std::vector<MYSQL_TIME> times(paramCount_);
        for (std::size_t i = 0; i < paramCount_; ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            const Value& v = *params[i];
            switch (v.type()) {
                case ValueType::Null:
                    b.buffer_type = MYSQL_TYPE_NULL;
                    break;
                case ValueType::Text:
                case ValueType::Bytes:
                    // Bytes are read through asText as well; only the bind type tells them apart:
                    // STRING for text, BLOB for bytes.
                    texts[i] = v.asText();
                    lengths[i] = texts[i].size();
                    b.buffer_type =
                        v.type() == ValueType::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
                    b.buffer = texts[i].data();
                    b.buffer_length = lengths[i];
                    b.length = &lengths[i];
                    break;
                case ValueType::Integer:
                    integers[i] = v.asInteger();
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &integers[i];
                    break;
                case ValueType::Number:
                    doubles[i] = v.asNumber();
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &doubles[i];
                    break;
                case ValueType::Date:
                    times[i] = toMySqlTime(v.asDateTime(), MYSQL_TIMESTAMP_DATE);
                    b.buffer_type = MYSQL_TYPE_DATE;
                    b.buffer = &times[i];
                    break;
                case ValueType::Time:
                    times[i] = toMySqlTime(v.asDateTime(), MYSQL_TIMESTAMP_TIME);
                    b.buffer_type = MYSQL_TYPE_TIME;
                    b.buffer = &times[i];
                    break;
                case ValueType::DateTime:
                    times[i] = toMySqlTime(v.asDateTime(), MYSQL_TIMESTAMP_DATETIME);
                    b.buffer_type = MYSQL_TYPE_DATETIME;
                    b.buffer = &times[i];
                    break;
            }
        }
        const auto started = Clock::now();
        // Binding is skipped when the statement has no markers. A failure in either call is raised
        // with the statement counted as possibly run.
        if ((paramCount_ > 0 && mysql_stmt_bind_param(stmt_, binds.data())) ||
            mysql_stmt_execute(stmt_) != 0)
            link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started, true);
        // When there are no result columns, either at prepare or after execute,
        // mysql_stmt_affected_rows is returned. The client's (my_ulonglong)-1, meaning an error or
        // an unknown count, becomes -1.
        if (columns_.empty() && mysql_stmt_field_count(stmt_) == 0) {
            const my_ulonglong affected = mysql_stmt_affected_rows(stmt_);
            return affected == static_cast<my_ulonglong>(-1) ? -1
                                                              : static_cast<std::int64_t>(affected);
        }
        // Buffered by the client: other statements may run on the link while the rows are read.
        if (mysql_stmt_store_result(stmt_) != 0)
            link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started, true);
        // Frees the buffered rows however readRows ends, even when it or the row callback throws,
        // so the statement can be executed again.
        struct FreeResult {
            MYSQL_STMT* stmt;
            ~FreeResult() { mysql_stmt_free_result(stmt); }
        } freeResult{stmt_};
        // started is passed on so that a link lost while fetching is judged against the time since
        // execute began.
        readRows(row, started);
        return -1;
    }

  private:
    // Binds one output buffer per column and fetches each buffered row. Each row is converted with
    // valueOf and handed to row in the same values vector, whose elements row may move away.
    void readRows(const std::function<void(std::vector<Value>&)>& row,
                  Clock::time_point started) {
        // The metadata is read again after the rows are stored, so max_length reflects this
        // result.
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
        if (!meta) return;
        const unsigned n = mysql_num_fields(meta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        if (n != columns_.size()) {  // the server's idea of the result changed (DDL since)
            names_.clear();
            columns_.clear();
            for (unsigned i = 0; i < n; ++i) {
                names_.emplace_back(fields[i].name, fields[i].name_length);
                columns_.push_back({kindOf(fields[i]), fields[i].type});
            }
        }
        // As in run, every vector is sized once before the bind loop. The addresses given to the
        // binds therefore stay valid through every fetch.
        std::vector<MYSQL_BIND> binds(n);
        std::vector<std::string> buffers(n);
        std::vector<unsigned long> lengths(n);
        std::vector<my_bool> nulls(n);
        std::vector<my_bool> errors(n);
        std::vector<std::int64_t> integers(n);
        std::vector<double> doubles(n);
        std::vector<MYSQL_TIME> times(n);
        for (unsigned i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            b.length = &lengths[i];
            b.is_null = &nulls[i];
            b.error = &errors[i];
            switch (columns_[i].kind) {
                case Column::Kind::Integer:
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &integers[i];
                    // Set from the column's UNSIGNED flag, so the client knows the signedness of
                    // the value it writes into the 64-bit buffer.
                    b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
                    break;
                case Column::Kind::Double:
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &doubles[i];
                    break;
                case Column::Kind::Date:
                case Column::Kind::Time:
                case Column::Kind::DateTime:
                    // Date, time and datetime columns are fetched into a MYSQL_TIME using the
                    // column's own field type.
                    b.buffer_type = columns_[i].type;
                    b.buffer = &times[i];
                    b.buffer_length = sizeof(MYSQL_TIME);
                    break;
                case Column::Kind::Null:
                    b.buffer_type = MYSQL_TYPE_NULL;
                    break;
                // Decimal values are fetched as text, and valueOf parses them.
                case Column::Kind::Decimal:
                case Column::Kind::Text:
                case Column::Kind::Bytes:
                    // The longest value of the buffered result: no value is cut.
                    buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 1));
                    b.buffer_type = MYSQL_TYPE_STRING;
                    b.buffer = buffers[i].data();
                    b.buffer_length = buffers[i].size();
                    break;
            }
        }
        mysql_free_result(meta);
        // A bind failure is raised like an execute failure, with the statement counted as run.
        if (mysql_stmt_bind_result(stmt_, binds.data()) != 0)
            link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started, true);
        std::vector<Value> values(n);
        for (;;) {
            // mysql_stmt_fetch returns 0 for a row, MYSQL_NO_DATA at the end and 1 on error. It
            // returns MYSQL_DATA_TRUNCATED when some column did not fit.
            const int fetched = mysql_stmt_fetch(stmt_);
            if (fetched == MYSQL_NO_DATA) break;
            if (fetched == 1)
                link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started, true);
            values.resize(n);  // the last row may have been moved away
            for (unsigned i = 0; i < n; ++i) {
                // A NULL column becomes the null Value whatever its kind, before any buffer is
                // read.
                if (nulls[i]) {
                    values[i] = Value();
                    continue;
                }
                // Only string-bound columns whose own error flag is set are fetched again. The
                // buffer is grown to the full length the client reported, and the value is re-read
                // from offset 0. Example: a 300-byte value in a 200-byte buffer reports length 300
                // and is refetched into 300 bytes.
                if (fetched == MYSQL_DATA_TRUNCATED && errors[i] &&
                    binds[i].buffer_type == MYSQL_TYPE_STRING) {
                    buffers[i].resize(lengths[i]);
                    binds[i].buffer = buffers[i].data();
                    binds[i].buffer_length = lengths[i];
                    if (mysql_stmt_fetch_column(stmt_, &binds[i], i, 0) != 0)
                        link_->fail(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_), started,
                                    true);
                }
                values[i] = valueOf(i, binds[i], lengths[i], integers[i], doubles[i], times[i]);
            }
            row(values);
        }
    }

    // Converts one fetched column according to its kind. text is capped at buffer_length, so it
    // never spans more than the bound buffer; only the Decimal, Text and Bytes cases use it.
    Value valueOf(unsigned i, const MYSQL_BIND& b, unsigned long length, std::int64_t integer,
                  double number, const MYSQL_TIME& t) const {
        const std::string_view text(static_cast<const char*>(b.buffer),
                                    std::min<unsigned long>(length, b.buffer_length));
        try {
            switch (columns_[i].kind) {
                case Column::Kind::Integer:
                    return Value::fromInteger(integer);
                case Column::Kind::Double:
                    return Value::fromNumber(number);
                case Column::Kind::Decimal: {
                    double out = 0;
                    // The decimal is parsed as a double, so "12.50" gives 12.5. Text that
                    // from_chars cannot read is returned as text instead.
                    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
                    if (r.ec != std::errc()) return Value::fromText(std::string(text));
                    return Value::fromNumber(out);
                }
                case Column::Kind::Date:
                    // A zero date such as 0000-00-00 is returned as null rather than converted.
                    if (t.year == 0 && t.month == 0 && t.day == 0) return Value();
                    return Value::fromDate(ovag::DateTime::fromDate(
                        static_cast<int>(t.year), static_cast<int>(t.month),
                        static_cast<int>(t.day)));
                case Column::Kind::DateTime:
                    if (t.year == 0 && t.month == 0 && t.day == 0) return Value();
                    // Microseconds are cut to milliseconds: second_part 123456 gives 123 ms.
                    return Value::fromDateTime(ovag::DateTime::fromParts(
                        {static_cast<int>(t.year), static_cast<int>(t.month),
                         static_cast<int>(t.day), static_cast<int>(t.hour),
                         static_cast<int>(t.minute), static_cast<int>(t.second),
                         static_cast<int>(t.second_part / 1000)}));
                case Column::Kind::Time:
                    // A duration outside one day (MySQL allows -838:59:59 to 838:59:59) stays
                    // text.
                    if (t.neg || t.day != 0 || t.hour > 23) {
                        char buffer[32];
                        std::snprintf(buffer, sizeof buffer, "%s%u:%02u:%02u", t.neg ? "-" : "",
                                      t.day * 24 + t.hour, t.minute, t.second);
                        return Value::fromText(buffer);
                    }
                    return Value::fromTime(ovag::DateTime::fromTime(
                        static_cast<int>(t.hour), static_cast<int>(t.minute),
                        static_cast<int>(t.second), static_cast<int>(t.second_part / 1000)));
                case Column::Kind::Text:
                    return Value::fromText(std::string(text));
                case Column::Kind::Bytes:
                    return Value::fromBytes(std::string(text));
                case Column::Kind::Null:
                    return Value();
            }
        } catch (const ovag::ConversionError& e) {
            // A ConversionError raised while building a date, time or datetime becomes a
            // DatabaseError that names the column.
            throw DatabaseError("Column " + names_[i] +
                                ": unreadable date or time value: " + e.what());
        }
        // Reached only if kind holds a value outside the enumeration.
        return Value();
    }

    // Closed with the object, or when its constructor raises.
    struct Handle {
        MYSQL_STMT* handle = nullptr;
        ~Handle() {
            if (handle) mysql_stmt_close(handle);
        }
        // Lets stmt_ be passed straight to the mysql_stmt_* functions.
        operator MYSQL_STMT*() const { return handle; }
    };

    std::shared_ptr<Link> link_;  // outlives the handle
    // Declared after link_, so it is destroyed first and mysql_stmt_close runs while the
    // connection is still open.
    Handle stmt_;
    std::size_t paramCount_ = 0;
    std::vector<std::string> names_;
    std::vector<Column> columns_;
};

// Owns the connection. Every statement it prepares shares its Link.
class MySqlSession : public Session {
  public:
    explicit MySqlSession(const ConnectionParams& params) : link_(std::make_shared<Link>()) {
        link_->mysql = mysql_init(nullptr);
        if (!link_->mysql) throw DatabaseError("Out of memory for a MySQL connection");
        MYSQL* m = link_->mysql;
        // Set before mysql_real_connect; characterSet() reports the same name.
        mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // Negative time-outs are clamped to 0, and 0 leaves the client's default in place. The
        // write time-out starts out equal to the read time-out.
        unsigned connectTimeout = static_cast<unsigned>(std::max(params.connectTimeoutSeconds, 0));
        unsigned readTimeout = static_cast<unsigned>(std::max(params.ioTimeoutSeconds, 0));
        unsigned writeTimeout = readTimeout;
        // Each extra line names one client option. Blank lines are skipped and the three time-outs
        // are overridden. PROTOCOL is accepted but has no effect here, and any other name fails
        // the constructor before connecting.
        for (const std::string& line : params.extraParams) {
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const std::string option = optionName(line);
            const auto number = [&] {
                const std::string value = optionValue(line);
                unsigned out = 0;
                const auto r = std::from_chars(value.data(), value.data() + value.size(), out);
                // The whole value must be an unsigned number: "30" gives 30, while "30s", "-5" and
                // an empty value raise.
                if (r.ec != std::errc() || r.ptr != value.data() + value.size())
                    throw DatabaseError("The MySQL connect option " + option +
                                        " needs a number of seconds");
                return out;
            };
            if (option == "MYSQL_OPT_CONNECT_TIMEOUT") {
                connectTimeout = number();
            } else if (option == "MYSQL_OPT_READ_TIMEOUT") {
                readTimeout = number();
            } else if (option == "MYSQL_OPT_WRITE_TIMEOUT") {
                writeTimeout = number();
            } else if (option != "PROTOCOL") {
                throw DatabaseError("Unknown MySQL connect option \"" + option + "\"");
            }
        }
        if (connectTimeout > 0) mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        if (readTimeout > 0) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        if (writeTimeout > 0) mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
        // Link::fail judges time-outs against the read time-out only, even when a separate write
        // time-out was given.
        link_->ioTimeoutSeconds = static_cast<int>(readTimeout);
        // A service session runs kMarkServiceSessionMySql as the connection's init command.
        if (params.serviceSession)
            mysql_optionsv(m, MYSQL_INIT_COMMAND, kMarkServiceSessionMySql);

        const MySqlTls tls = effectiveTls(params);
        if (tls != MySqlTls::Off) {
            // Whenever TLS is not Off, the file is checked for readability before connecting. A
            // missing file then gets this message rather than a failure from the handshake.
            if (::access(params.tlsCaFile.c_str(), R_OK) != 0)
                throw DatabaseError("The certificate authorities file \"" + params.tlsCaFile +
                                    "\" for TLS to the MySQL server cannot be read" +
                                    kTlsSettings);
            // With an authorities file the client speaks TLS whenever the server offers it
            // and checks the certificate's chain.
            mysql_optionsv(m, MYSQL_OPT_SSL_CA, params.tlsCaFile.c_str());
            if (tls == MySqlTls::Required) {
                // No TLS, no connection: nothing is sent to a server without it; and the
                // certificate must name the host as it was reached.
                const my_bool on = 1;
                mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
                mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
            }
        }
        const auto started = Clock::now();
        // Empty server and database names are passed as null, so the client uses its defaults.
        if (!mysql_real_connect(m, params.server.empty() ? nullptr : params.server.c_str(),
                                params.user.c_str(), params.password.c_str(),
                                params.database.empty() ? nullptr : params.database.c_str(),
                                static_cast<unsigned>(params.port), nullptr, 0)) {
            std::string text = mysql_error(m);
            const unsigned code = mysql_errno(m);
            // Uses the same half-second allowance as Link::fail. With a 10 s connect time-out, a
            // link lost after 9.6 s is reported as a time-out.
            if (connectTimeout > 0 && lostLink(code) &&
                Clock::now() - started >= std::chrono::seconds(connectTimeout) -
                                              std::chrono::milliseconds(500))
                text = "The database server did not answer within " +
                       std::to_string(connectTimeout) + " s while connecting (" + text + ")";
            // The settings hint is added only when TLS was in use and the client's message
            // mentions SSL or TLS.
            if (tls != MySqlTls::Off &&
                (text.find("SSL") != std::string::npos || text.find("TLS") != std::string::npos))
                text += kTlsSettings;
            throw DatabaseError(text, std::to_string(code));
        }
        // Even after a successful connect, a link without a TLS cipher is refused when TLS is
        // Required.
        if (tls == MySqlTls::Required && !mysql_get_ssl_cipher(m))
            throw DatabaseError("The MySQL server " + params.server +
                                " could not be reached over TLS with its certificate checked" +
                                kTlsSettings);
    }

    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        return std::make_unique<MySqlStatement>(link_, sql);
    }

    // Runs SQL text without parameters. Every result set it produces is stored and freed, so the
    // connection is ready for the next command.
    void executeText(const std::string& sql) override {
        MYSQL* m = link_->mysql;
        const auto started = Clock::now();
        if (mysql_real_query(m, sql.data(), sql.size()) != 0)
            link_->fail(mysql_errno(m), mysql_error(m), started, true);
        for (;;) {  // every result the text gave, read and dropped
            if (MYSQL_RES* result = mysql_store_result(m)) mysql_free_result(result);
            // mysql_next_result gives 0 when another result follows, -1 when none is left and a
            // positive value on error.
            const int next = mysql_next_result(m);
            if (next == -1) break;
            if (next > 0) link_->fail(mysql_errno(m), mysql_error(m), started, true);
        }
        // mysql_store_result returns null both for a statement without rows and on failure. This
        // check tells the two apart for the last result.
        if (mysql_errno(m) != 0) link_->fail(mysql_errno(m), mysql_error(m), started, true);
    }

    void begin() override {
        // The flag is set only after START TRANSACTION succeeded, so a failed begin leaves it
        // false.
        executeText("START TRANSACTION");
        link_->inTransaction = true;
    }

    void commit() override {
        // Cleared first, so the session counts as outside a transaction whether the commit
        // succeeds or fails.
        link_->inTransaction = false;
        const auto started = Clock::now();
        if (mysql_commit(link_->mysql) != 0) {
            // The code and text are copied before mysql_rollback, which could replace them.
            const unsigned code = mysql_errno(link_->mysql);
            const std::string text = mysql_error(link_->mysql);
            mysql_rollback(link_->mysql);
            link_->fail(code, text.c_str(), started, true);
        }
    }

    // The rollback's result is ignored, so the method can keep its noexcept promise.
    void rollback() noexcept override {
        link_->inTransaction = false;
        mysql_rollback(link_->mysql);
    }

    bool inTransaction() const override { return link_->inTransaction; }

    // Lists the base tables of the connection's current database, not its views, through a one-off
    // prepared statement.
    std::vector<std::string> tableNames() override {
        MySqlStatement q(link_,
                         "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                         "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE'");
        std::vector<std::string> out;
        q.run({}, [&](std::vector<Value>& row) { out.push_back(row[0].asText()); });
        return out;
    }

    // Wraps the name in backticks and doubles each backtick inside it: a`b becomes `a``b`.
    std::string quotedIdentifier(const std::string& name) const override {
        std::string out = "`";
        for (char c : name) {
            out += c;
            if (c == '`') out += '`';
        }
        return out + '`';
    }

    std::string characterSet() const override { return "utf8mb4"; }

  private:
    std::shared_ptr<Link> link_;
};

}  // namespace

// Throws from the MySqlSession constructor when options are rejected or the connection cannot be
// made.
std::unique_ptr<Session> openMySql(const ConnectionParams& params) {
    return std::make_unique<MySqlSession>(params);
}

}  // namespace ovag::db::internal
