// Firebird through libfbclient's ISC API: one attachment, statements prepared with
// isc_dsql_prepare and run with their parameters in an XSQLDA, blobs read and written by
// segments, dates and times in the client's own binary forms.
//
// Character sets: the attachment talks UTF8 (isc_dpb_lc_ctype), and the server converts the
// text of every column to and from it. A database declared without a character set (NONE)
// holds the bytes its writers gave; the host application writes Windows-1252 there, so such
// a database is attached as WIN1252 (unless ConnectionParams::firebirdNoneCharset says UTF8)
// and this layer converts between Windows-1252 and the UTF-8 of Value: the server then
// passes NONE bytes through unchanged and converts columns that do declare a character set.
//
// Time-outs: connecting is bounded by isc_dpb_connect_timeout; every call after that by a
// CallWatch, which cancels the attachment's own operation (fb_cancel_operation) and, on a
// server that does not react, closes that attachment's link. Nothing else in the process is
// touched.
#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/IniDocument.h"
#include "db/ChangeSignals.h"
#include "db/internal/CallWatch.h"
#include "db/internal/Civil.h"
#include "db/internal/Session.h"

namespace ovag::db::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Character set ids as the server gives them in a text column's subtype (low byte) and as a text
// parameter's subtype takes them.
constexpr short kCharsetNone = 0;
constexpr short kCharsetOctets = 1;
constexpr short kCharsetUtf8 = 4;
constexpr short kCharsetWin1252 = 53;
// ISC_DATE counts days from 17 November 1858.
constexpr std::int64_t kIscDateEpoch = daysFromCivil(1858, 11, 17);
// How long the watch waits after the cancel raise before it aborts the link.
constexpr std::chrono::milliseconds kAbortGrace{1000};

// A status vector holds an error when its first cluster is isc_arg_gds (1) with a nonzero code; a
// zero code after it means success.
bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

// fb_interpret reads one message per call and moves the cursor past it, so the loop joins every
// message of the vector with "; ".
std::string statusText(const ISC_STATUS* status) {
    std::string out;
    char buffer[1024];
    const ISC_STATUS* cursor = status;
    while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!out.empty()) out += "; ";
        out += buffer;
    }
    return out.empty() ? "Unknown Firebird error" : out;
}

// These codes mean the attachment can no longer be used, so check() raises SessionLost for them
// instead of a plain DatabaseError; a cancelled call is counted among them.
bool linkLost(const ISC_STATUS* status) {
    switch (status[1]) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_att_shutdown:
        case isc_shutdown:
        case isc_cancelled:
            return true;
        default:
            return false;
    }
}

// The error's SQLCODE, as text, for the native code of the raised error.
std::string nativeCode(const ISC_STATUS* status) {
    return std::to_string(isc_sqlcode(status));
}

// Info answers store their integers little-endian; isc_portable_integer reads `length` such bytes
// whatever the host's byte order.
std::int64_t vaxInteger(const char* p, short length) {
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(p), length);
}

// A parameter block clump is the tag, one length byte and the value, so a value longer than 255
// bytes cannot be written and is refused.
void addClump(std::string& block, char tag, const std::string& value, const char* what) {
    if (value.size() > 255)
        throw DatabaseError(std::string("The Firebird ") + what + " is too long (255 bytes at most)");
    block += tag;
    block += static_cast<char>(value.size());
    block += value;
}

// An integer clump has the length 4 and the value's bytes lowest first: 30 becomes 1E 00 00 00.
void addIntClump(std::string& block, char tag, std::int32_t value) {
    block += tag;
    block += '\4';
    for (int i = 0; i < 4; ++i) block += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The character set a database was last found to need, by its attach name: the next attach
// asks for it at once instead of attaching a second time.
std::mutex knownCharsetsMutex;
// Keyed by the name given to isc_attach_database ("server:database" or a local path); guarded by
// knownCharsetsMutex, since sessions open on any thread.
std::map<std::string, std::string> knownCharsets;

// The XSQLDA is allocated with calloc, so it is released with free and not delete.
struct XsqldaFree {
    void operator()(XSQLDA* da) const { std::free(da); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaFree>;

// XSQLDA_LENGTH(n) covers the header and n XSQLVARs; at least one is allocated so that a statement
// with no columns still gets a valid area. calloc leaves every field zero, and the client needs
// version and sqln set before a describe.
Xsqlda makeXsqlda(short vars) {
    const auto n = std::max<short>(vars, 1);
    auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!da) throw std::bad_alloc();
    da->version = SQLDA_VERSION1;
    da->sqln = n;
    return Xsqlda(da);
}

// The attachment, shared by the session and its statements: detached when the last is gone.
struct Attachment {
    // Zero after a failed attach, so the destructor does not detach a handle that never opened.
    isc_db_handle db = 0;
    isc_tr_handle transaction = 0;  // the open explicit transaction, 0 when none
    bool win1252 = false;
    std::string charsetName;
    // Only used in the time-out message; the watch holds the time-out itself.
    int ioTimeoutSeconds = 0;
    // Set by FirebirdSession::attach on every Attachment it returns; the methods that open a
    // CallWatch::Call dereference it unchecked.
    std::unique_ptr<CallWatch> watch;

    // The watch goes first: its destructor joins its thread, so the cancel callback, which holds a
    // raw pointer to this Attachment, can no longer reach the handle while it is detached or
    // destroyed.
    ~Attachment() {
        watch.reset();
        ISC_STATUS_ARRAY status;
        if (transaction) isc_rollback_transaction(status, &transaction);
        if (db) isc_detach_database(status, &db);
    }

    // The character set text parameters are declared in, matching how this attachment was
    // attached.
    short charsetId() const { return win1252 ? kCharsetWin1252 : kCharsetUtf8; }
    std::string encode(std::string_view utf8) const {
        return win1252 ? utf8ToCp1252(utf8) : std::string(utf8);
    }
    std::string decode(std::string_view bytes) const {
        return win1252 ? cp1252ToUtf8(bytes) : std::string(bytes);
    }

    // Before a call: a session given up is not used again.
    void usable() const {
        // Once the watch has expired the attachment stays given up: every later call on it raises
        // SessionLost here before reaching the client.
        if (watch && watch->expired())
            throw SessionLost("The connection to the database server was given up after a "
                              "time-out",
                              {}, false);
    }

    // After a call: raises its failure, saying so when the call was given up after the
    // time-out.
    void check(const ISC_STATUS* status) const {
        // A call that returned without error after the watch expired still raises, through
        // usable(), since the link may already have been aborted.
        const bool timedOut = watch && watch->expired();
        if (!failed(status)) {
            if (timedOut) usable();
            return;
        }
        if (timedOut)
            throw SessionLost("The database server did not answer within " +
                                  std::to_string(ioTimeoutSeconds) +
                                  " s: the statement was cancelled and the connection closed (" +
                                  statusText(status) + ")",
                              nativeCode(status), true);
        // A lost link is reported as SessionLost so the caller stops using the session; any other
        // failure is an ordinary DatabaseError.
        if (linkLost(status)) throw SessionLost(statusText(status), nativeCode(status), true);
        throw DatabaseError(statusText(status), nativeCode(status));
    }

    // Runs `work` in the explicit transaction, or in one of its own committed after it (rolled
    // back when it raises).
    template <typename Work>
    auto inTransaction(Work&& work) -> decltype(work(transaction)) {
        // Inside an explicit transaction the work runs in it and nothing is committed here.
        if (transaction) return work(transaction);
        usable();
        ISC_STATUS_ARRAY status;
        isc_tr_handle own = 0;
        {
            // The Call marks the client call only for the start itself; check() runs outside it so
            // a slow error path is not timed.
            const CallWatch::Call call(*watch);
            isc_start_transaction(status, &own, 1, &db, 0, nullptr);
        }
        check(status);
        try {
            // Two branches because `auto result = work(own)` is not valid when work returns void.
            if constexpr (std::is_void_v<decltype(work(own))>) {
                work(own);
                commit(own);
            } else {
                auto result = work(own);
                commit(own);
                return result;
            }
        } catch (...) {
            // A failed commit leaves the handle set, so both a throwing work and a failed commit
            // end in a rollback whose own status is ignored before the first error is passed on.
            if (own) isc_rollback_transaction(status, &own);
            throw;
        }
    }

    // On success the client clears the handle; callers rely on a handle still set meaning the
    // transaction is open.
    void commit(isc_tr_handle& handle) {
        ISC_STATUS_ARRAY status;
        {
            const CallWatch::Call call(*watch);
            isc_commit_transaction(status, &handle);
        }
        check(status);
    }
};

class FirebirdStatement : public Statement {
  public:
    // The handle is allocated before anything can raise, and handle_ frees it when the constructor
    // throws later.
    FirebirdStatement(std::shared_ptr<Attachment> attachment, const std::string& sql)
        : att_(std::move(attachment)) {
        att_->usable();
        ISC_STATUS_ARRAY status;
        isc_dsql_allocate_statement(status, &att_->db, &handle_);
        att_->check(status);
        // Sixteen column slots are guessed first; prepare fills sqld with the real count, and a
        // larger statement is described again into an area of that size.
        out_ = makeXsqlda(16);
        const std::string text = att_->encode(sql);
        att_->inTransaction([&](isc_tr_handle& tr) {
            {
                const CallWatch::Call call(*att_->watch);
                // Preparing needs a transaction, so it runs in the explicit one or in a short one
                // of its own; 3 is the SQL dialect, which openFirebird requires.
                isc_dsql_prepare(status, &tr, &handle_, 0, text.c_str(), 3, out_.get());
            }
            att_->check(status);
        });
        if (out_->sqld > out_->sqln) {
            out_ = makeXsqlda(out_->sqld);
            isc_dsql_describe(status, &handle_, SQLDA_VERSION1, out_.get());
            att_->check(status);
        }
        in_ = makeXsqlda(16);
        isc_dsql_describe_bind(status, &handle_, SQLDA_VERSION1, in_.get());
        att_->check(status);
        if (in_->sqld > in_->sqln) {
            in_ = makeXsqlda(in_->sqld);
            isc_dsql_describe_bind(status, &handle_, SQLDA_VERSION1, in_.get());
            att_->check(status);
        }
        // bind() overwrites in_'s variables with each run's value types, so the server's own
        // description of the parameters is kept apart for every later run.
        described_.assign(in_->sqlvar, in_->sqlvar + in_->sqld);
        statementType_ = infoStatementType();
        // Must come after the output area has its final size: it points that area's variables at
        // rowBuffer_.
        layOutColumns();
    }


    std::size_t parameterCount() const override { return described_.size(); }
    bool returnsRows() const override { return out_->sqld > 0; }
    const std::vector<std::string>& columnNames() const override { return names_; }
    // Only DDL statements report false here.
    bool keepable() const override { return statementType_ != isc_info_sql_stmt_ddl; }

    std::int64_t run(const std::vector<const Value*>& params,
                     const std::function<void(std::vector<Value>&)>& row) override {
        return att_->inTransaction([&](isc_tr_handle& tr) -> std::int64_t {
            // The slots hold the bytes in_ points at, so they live until the statement has run;
            // the vector is sized once and not resized, which keeps those pointers valid.
            std::vector<ParamSlot> slots(described_.size());
            bind(params, slots, tr);
            ISC_STATUS_ARRAY status;
            if (statementType_ == isc_info_sql_stmt_select ||
                statementType_ == isc_info_sql_stmt_select_for_upd) {
                {
                    const CallWatch::Call call(*att_->watch);
                    isc_dsql_execute(status, &tr, &handle_, SQLDA_VERSION1, in_.get());
                }
                att_->check(status);
                // Closes the cursor however the loop ends, including when the row callback or
                // readRow throws, so the statement can be executed again.
                struct CloseCursor {
                    isc_stmt_handle* handle;
                    ~CloseCursor() {
                        ISC_STATUS_ARRAY s;
                        isc_dsql_free_statement(s, handle, DSQL_close);
                    }
                } closeCursor{&handle_.handle};
                std::vector<Value> values;
                for (;;) {
                    ISC_STATUS fetched;
                    {
                        const CallWatch::Call call(*att_->watch);
                        fetched = isc_dsql_fetch(status, &handle_, SQLDA_VERSION1, out_.get());
                    }
                    // The client returns 100 once no row is left; that is not an error and is
                    // checked before the status.
                    if (fetched == 100) break;
                    att_->check(status);
                    readRow(values, tr);
                    row(values);
                }
                // A fetch that reached its end after the watch expired still reports the session
                // as given up.
                att_->usable();
                return -1;
            }
            {
                const CallWatch::Call call(*att_->watch);
                // The output area is passed only when the statement returns values, which is the
                // one-row case below.
                isc_dsql_execute2(status, &tr, &handle_, SQLDA_VERSION1, in_.get(),
                                  out_->sqld > 0 ? out_.get() : nullptr);
            }
            att_->check(status);
            if (out_->sqld > 0) {  // EXECUTE PROCEDURE, … RETURNING: one row
                std::vector<Value> values;
                readRow(values, tr);
                row(values);
                return -1;
            }
            // Rows affected for INSERT, UPDATE and DELETE; -1 for any other statement.
            return rowsAffected();
        });
    }

  private:
    // A parameter's value in the form the XSQLDA points at.
    struct ParamSlot {
        // Eight-aligned and 16 bytes, enough for the largest fixed value bound here (an INT64, a
        // DOUBLE, an ISC_TIMESTAMP or a blob's ISC_QUAD).
        alignas(8) unsigned char fixed[16] = {};
        std::string bytes;
        // -1 sends NULL; the client reads it through sqlind.
        short indicator = 0;
    };

    // The answer is the item byte, a two-byte length and the value: for a SELECT it might read
    // {isc_info_sql_stmt_type, 4, 0, then the type in 4 bytes}. A missing item gives 0, which
    // matches no type compared in run().
    short infoStatementType() {
        const char item = isc_info_sql_stmt_type;
        char result[16] = {};
        ISC_STATUS_ARRAY status;
        isc_dsql_sql_info(status, &handle_, 1, &item, sizeof result, result);
        att_->check(status);
        if (result[0] != isc_info_sql_stmt_type) return 0;
        const auto length = static_cast<short>(vaxInteger(result + 1, 2));
        return static_cast<short>(vaxInteger(result + 3, length));
    }

    // The records item holds one counter per kind of row touched, each as a byte tag, a two-byte
    // length and the count; insert, update and delete counts are added, so a MERGE that inserts 2
    // and updates 3 reports 5. A select count in it is skipped.
    std::int64_t rowsAffected() {
        if (statementType_ != isc_info_sql_stmt_insert &&
            statementType_ != isc_info_sql_stmt_update &&
            statementType_ != isc_info_sql_stmt_delete)
            return -1;
        const char item = isc_info_sql_records;
        char result[64] = {};
        ISC_STATUS_ARRAY status;
        isc_dsql_sql_info(status, &handle_, 1, &item, sizeof result, result);
        // A failure here does not raise: the statement has already run, and only its count is
        // unknown.
        if (failed(status) || result[0] != isc_info_sql_records) return -1;
        const auto total = static_cast<short>(vaxInteger(result + 1, 2));
        std::int64_t count = 0;
        for (const char* p = result + 3; p < result + 3 + total && *p != isc_info_end;) {
            const char counter = *p++;
            const auto length = static_cast<short>(vaxInteger(p, 2));
            p += 2;
            if (counter == isc_info_req_insert_count || counter == isc_info_req_update_count ||
                counter == isc_info_req_delete_count)
                count += vaxInteger(p, length);
            p += length;
        }
        return count;
    }

    // Points every column of the result at its place in one row buffer; types the layer has
    // no form for (those of newer servers) are asked for as text.
    void layOutColumns() {
        std::size_t size = 0;
        std::vector<std::size_t> offsets;
        for (short i = 0; i < out_->sqld; ++i) {
            XSQLVAR& var = out_->sqlvar[i];
            // Making every column nullable means the client always writes its indicator, so
            // readRow can test sqlind for every column.
            var.sqltype |= 1;  // always read the null indicator
            std::size_t length = 0;
            switch (var.sqltype & ~1) {
                case SQL_TEXT:
                    length = static_cast<std::size_t>(var.sqllen);
                    break;
                case SQL_VARYING:
                    length = static_cast<std::size_t>(var.sqllen) + 2;
                    break;
                case SQL_SHORT:
                    length = 2;
                    break;
                case SQL_LONG:
                case SQL_FLOAT:
                case SQL_TYPE_DATE:
                case SQL_TYPE_TIME:
                    length = 4;
                    break;
                case SQL_INT64:
                case SQL_DOUBLE:
                case SQL_D_FLOAT:
                case SQL_TIMESTAMP:
                case SQL_BLOB:
                case SQL_ARRAY:
                    length = 8;
                    break;
                case SQL_BOOLEAN:
                    length = 1;
                    break;
                case SQL_NULL:
                    length = 0;
                    break;
                default:
                    // The server converts a column of such a type to text in the attachment's
                    // character set; 258 bytes are 256 of text and the two-byte length VARYING
                    // begins with.
                    var.sqltype = SQL_VARYING | 1;
                    var.sqlsubtype = att_->charsetId();
                    var.sqlscale = 0;
                    var.sqllen = 256;
                    length = 258;
                    break;
            }
            // Each column starts on an eight-byte boundary: a SHORT at 0, a LONG after it at 8,
            // then a VARCHAR(10) of 12 bytes at 16, giving 28 bytes in all.
            size = (size + 7) & ~std::size_t{7};
            offsets.push_back(size);
            size += length;
            std::string name(var.aliasname, static_cast<std::size_t>(var.aliasname_length));
            if (name.empty()) name.assign(var.sqlname, static_cast<std::size_t>(var.sqlname_length));
            names_.push_back(att_->decode(name));
        }
        // sqldata and sqlind point into these two vectors, so neither may be reassigned or resized
        // after this loop.
        rowBuffer_.assign(size + 8, 0);
        indicators_.assign(static_cast<std::size_t>(out_->sqld), 0);
        for (short i = 0; i < out_->sqld; ++i) {
            out_->sqlvar[i].sqldata =
                reinterpret_cast<ISC_SCHAR*>(rowBuffer_.data() + offsets[static_cast<std::size_t>(i)]);
            out_->sqlvar[i].sqlind = &indicators_[static_cast<std::size_t>(i)];
        }
    }

    // One division by an exact power of ten: the nearest double to the decimal (3.1416, not
    // 3.1415999…).
    static double scaled(std::int64_t value, short scale) {
        double divisor = 1;
        // A scale of -4 runs the loop four times, so 31416 is divided once by exactly 10000.
        for (short s = scale; s < 0; ++s) divisor *= 10;
        return static_cast<double>(value) / divisor;
    }

    template <typename T>
    static T load(const ISC_SCHAR* p) {
        // memcpy reads the value whatever the alignment of the client's bytes.
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    void readRow(std::vector<Value>& values, isc_tr_handle& tr) {
        values.resize(static_cast<std::size_t>(out_->sqld));
        for (short i = 0; i < out_->sqld; ++i) {
            const XSQLVAR& var = out_->sqlvar[i];
            Value& v = values[static_cast<std::size_t>(i)];
            if (*var.sqlind < 0) {
                v = Value();
                continue;
            }
            const ISC_SCHAR* data = var.sqldata;
            // The low byte of a text column's subtype is its character set; OCTETS columns give
            // their bytes unchanged instead of text.
            const bool octets = (var.sqlsubtype & 0xff) == kCharsetOctets;
            try {
                switch (var.sqltype & ~1) {
                    case SQL_TEXT: {
                        std::string_view text(data, static_cast<std::size_t>(var.sqllen));
                        if (octets) {
                            v = Value::fromBytes(std::string(text));
                        } else {
                            // CHAR is padded with blanks; read without them, as MySQL gives it.
                            const auto end = text.find_last_not_of(' ');
                            v = Value::fromText(att_->decode(
                                end == std::string_view::npos ? std::string_view{}
                                                              : text.substr(0, end + 1)));
                        }
                        break;
                    }
                    case SQL_VARYING: {
                        // A VARYING value starts with its two-byte length, followed by that many
                        // bytes.
                        const auto length = load<std::uint16_t>(data);
                        const std::string_view text(data + 2, length);
                        v = octets ? Value::fromBytes(std::string(text))
                                   : Value::fromText(att_->decode(text));
                        break;
                    }
                    case SQL_SHORT:
                        v = number(load<std::int16_t>(data), var.sqlscale);
                        break;
                    case SQL_LONG:
                        v = number(load<std::int32_t>(data), var.sqlscale);
                        break;
                    case SQL_INT64:
                        v = number(load<std::int64_t>(data), var.sqlscale);
                        break;
                    case SQL_FLOAT:
                        v = Value::fromNumber(load<float>(data));
                        break;
                    case SQL_DOUBLE:
                    case SQL_D_FLOAT:
                        v = Value::fromNumber(load<double>(data));
                        break;
                    case SQL_TIMESTAMP: {
                        const auto ts = load<ISC_TIMESTAMP>(data);
                        // Adding the epoch turns ISC_DATE days into days since 1970: 40587 is
                        // 1970-01-01. The time counts ten-thousandths of a second, so dividing by
                        // 10 gives milliseconds.
                        v = Value::fromDateTime(joinDateTime(ts.timestamp_date + kIscDateEpoch,
                                                             ts.timestamp_time / 10));
                        break;
                    }
                    case SQL_TYPE_DATE:
                        v = Value::fromDate(joinDateTime(load<ISC_DATE>(data) + kIscDateEpoch, 0));
                        break;
                    case SQL_TYPE_TIME: {
                        // 360000000 ten-thousandths become 36000000 ms, which is 10:00:00.000.
                        const auto ms = static_cast<int>(load<ISC_TIME>(data) / 10);
                        v = Value::fromTime(ovag::DateTime::fromTime(
                            ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000));
                        break;
                    }
                    case SQL_BOOLEAN:
                        v = Value::fromInteger(load<FB_BOOLEAN>(data) ? 1 : 0);
                        break;
                    case SQL_BLOB: {
                        std::string bytes = readBlob(load<ISC_QUAD>(data), tr);
                        // A text blob is decoded from the attachment's character set; every other
                        // subtype is read as bytes.
                        v = var.sqlsubtype == isc_blob_text
                                ? Value::fromText(att_->decode(bytes))
                                : Value::fromBytes(std::move(bytes));
                        break;
                    }
                    case SQL_NULL:
                        v = Value();
                        break;
                    // SQL_ARRAY keeps its eight-byte slot in layOutColumns and ends here.
                    default:
                        throw DatabaseError("Column " + names_[static_cast<std::size_t>(i)] +
                                            ": arrays cannot be read");
                }
            } catch (const ovag::ConversionError& e) {
                // Turns a date the value type cannot hold into an error naming the column.
                throw DatabaseError("Column " + names_[static_cast<std::size_t>(i)] +
                                    ": unreadable date or time value: " + e.what());
            }
        }
    }

    // A negative scale gives a double (31416 at -4 is 3.1416); a positive one multiplies the
    // integer, so 12 at scale 2 is 1200; scale 0 leaves the integer as it is.
    static Value number(std::int64_t value, short scale) {
        if (scale < 0) return Value::fromNumber(scaled(value, scale));
        for (short s = 0; s < scale; ++s) value *= 10;
        return Value::fromInteger(value);
    }

    std::string readBlob(ISC_QUAD id, isc_tr_handle& tr) {
        ISC_STATUS_ARRAY status;
        isc_blob_handle blob = 0;
        // One Call covers opening, reading and closing the whole blob, so the time-out bounds the
        // blob as a whole rather than each segment.
        const CallWatch::Call call(*att_->watch);
        isc_open_blob2(status, &att_->db, &tr, &blob, &id, 0, nullptr);
        att_->check(status);
        std::string bytes;
        // One segment buffer for every blob of the statement (a NOTE per row).
        if (segment_.empty()) segment_.resize(65535);
        for (;;) {
            unsigned short got = 0;
            const ISC_STATUS result =
                isc_get_segment(status, &blob, &got, static_cast<unsigned short>(segment_.size()),
                                segment_.data());
            // Bytes are appended before the result is tested: isc_segment means the buffer held
            // only part of a segment, and the next call reads on.
            bytes.append(segment_.data(), got);
            if (result == isc_segstr_eof) break;
            if (result != 0 && result != isc_segment) {
                // The blob is closed with a status of its own so that check() reports the read's
                // error, not the close's.
                ISC_STATUS_ARRAY ignored;
                isc_close_blob(ignored, &blob);
                att_->check(status);
            }
        }
        isc_close_blob(status, &blob);
        att_->check(status);
        return bytes;
    }

    ISC_QUAD writeBlob(const std::string& bytes, isc_tr_handle& tr) {
        ISC_STATUS_ARRAY status;
        isc_blob_handle blob = 0;
        ISC_QUAD id{};
        const CallWatch::Call call(*att_->watch);
        isc_create_blob2(status, &att_->db, &tr, &blob, &id, 0, nullptr);
        att_->check(status);
        // A 70000-byte value goes out as segments of 32768, 32768 and 4464 bytes; an empty value
        // creates an empty blob.
        constexpr std::size_t kSegment = 32768;
        for (std::size_t at = 0; at < bytes.size(); at += kSegment) {
            const auto length = static_cast<unsigned short>(std::min(kSegment, bytes.size() - at));
            isc_put_segment(status, &blob, length, bytes.data() + at);
            if (failed(status)) {
                ISC_STATUS_ARRAY ignored;
                // Cancelling discards the partly written blob before the put's error is raised.
                isc_cancel_blob(ignored, &blob);
                att_->check(status);
            }
        }
        isc_close_blob(status, &blob);
        att_->check(status);
        return id;
    }

    // Points the parameters at the values, each in its own type: the server converts it to
    // the column's (text to a number, an integer to a NUMERIC, …).
    void bind(const std::vector<const Value*>& params, std::vector<ParamSlot>& slots,
              isc_tr_handle& tr) {
        for (std::size_t i = 0; i < described_.size(); ++i) {
            const XSQLVAR& asked = described_[i];
            XSQLVAR& var = in_->sqlvar[i];
            // Starting from the described variable keeps its name and character set fields; the
            // type, length and data are then set from the value.
            var = asked;
            ParamSlot& slot = slots[i];
            var.sqlind = &slot.indicator;
            const Value& value = *params[i];
            const short askedType = static_cast<short>(asked.sqltype & ~1);
            if (value.isNull()) {
                // A NULL keeps the described type and points at zeroed bytes one described length
                // plus two long, so the client always has valid storage behind the variable.
                slot.indicator = -1;
                var.sqltype = static_cast<short>(askedType | 1);
                slot.bytes.assign(static_cast<std::size_t>(std::max<short>(asked.sqllen, 0)) + 2,
                                  '\0');
                var.sqldata = slot.bytes.data();
                continue;
            }
            // Values are sent unscaled: an integer or double parameter is converted by the server
            // to the column's NUMERIC or DECIMAL.
            var.sqlscale = 0;
            const auto fixed = [&](short type, short length, const void* data) {
                var.sqltype = static_cast<short>(type | 1);
                var.sqllen = length;
                var.sqlsubtype = 0;
                std::memcpy(slot.fixed, data, static_cast<std::size_t>(length));
                var.sqldata = reinterpret_cast<ISC_SCHAR*>(slot.fixed);
            };
            switch (value.type()) {
                case ValueType::Text:
                case ValueType::Bytes: {
                    const bool text = value.type() == ValueType::Text;
                    slot.bytes = text ? att_->encode(value.asText()) : value.asText();
                    if (askedType == SQL_BLOB) {
                        // A text for a blob parameter is written as a blob in the same
                        // transaction, and the statement gets its id.
                        const ISC_QUAD id = writeBlob(slot.bytes, tr);
                        var.sqltype = SQL_BLOB | 1;
                        var.sqllen = sizeof(ISC_QUAD);
                        var.sqlscale = asked.sqlscale;  // the blob's character set
                        std::memcpy(slot.fixed, &id, sizeof id);
                        var.sqldata = reinterpret_cast<ISC_SCHAR*>(slot.fixed);
                        break;
                    }
                    // Any other text goes as CHAR, whose length field is a short; longer texts
                    // must be blobs.
                    if (slot.bytes.size() > 32765)
                        throw DatabaseError("A text of " + std::to_string(slot.bytes.size()) +
                                            " bytes is too long for a parameter that is no blob");
                    var.sqltype = SQL_TEXT | 1;
                    var.sqllen = static_cast<short>(slot.bytes.size());
                    // Bytes are declared NONE, so the server takes them without a conversion.
                    var.sqlsubtype = text ? att_->charsetId() : kCharsetNone;
                    var.sqldata = slot.bytes.data();
                    break;
                }
                case ValueType::Integer: {
                    const std::int64_t v = value.asInteger();
                    fixed(SQL_INT64, 8, &v);
                    break;
                }
                case ValueType::Number: {
                    const double v = value.asNumber();
                    fixed(SQL_DOUBLE, 8, &v);
                    break;
                }
                case ValueType::Date: {
                    const ISC_DATE v =
                        static_cast<ISC_DATE>(splitDateTime(value.asDateTime()).day - kIscDateEpoch);
                    fixed(SQL_TYPE_DATE, 4, &v);
                    break;
                }
                case ValueType::Time: {
                    const ISC_TIME v =
                        static_cast<ISC_TIME>(splitDateTime(value.asDateTime()).ms * 10);
                    fixed(SQL_TYPE_TIME, 4, &v);
                    break;
                }
                case ValueType::DateTime: {
                    const DayAndTime parts = splitDateTime(value.asDateTime());
                    ISC_TIMESTAMP v;
                    v.timestamp_date = static_cast<ISC_DATE>(parts.day - kIscDateEpoch);
                    v.timestamp_time = static_cast<ISC_TIME>(parts.ms * 10);
                    fixed(SQL_TIMESTAMP, 8, &v);
                    break;
                }
                case ValueType::Null:
                    break;
            }
        }
    }

    // Dropped with the object, or when its constructor raises.
    struct Handle {
        isc_stmt_handle handle = 0;
        ~Handle() {
            ISC_STATUS_ARRAY status;
            if (handle) isc_dsql_free_statement(status, &handle, DSQL_drop);
        }
        // Lets `&handle_` be passed straight to the client calls that take an isc_stmt_handle*.
        isc_stmt_handle* operator&() { return &handle; }
    };

    // Members are destroyed in reverse order, so this shared pointer, declared before handle_,
    // keeps the attachment until the statement handle has been dropped.
    std::shared_ptr<Attachment> att_;  // outlives the handle
    Handle handle_;
    Xsqlda in_;
    Xsqlda out_;
    std::vector<XSQLVAR> described_;
    short statementType_ = 0;
    std::vector<std::string> names_;
    std::vector<unsigned char> rowBuffer_;
    std::vector<char> segment_;
    std::vector<short> indicators_;
};

class FirebirdSession : public Session {
  public:
    explicit FirebirdSession(const ConnectionParams& params) {
        // The client reads "server:database" as a remote attach and a bare name as a local one.
        const std::string name =
            params.server.empty() ? params.database : params.server + ":" + params.database;
        // Anything but UTF8 or UTF-8, including an empty setting, means a NONE database holds
        // Windows-1252.
        const bool noneIsCodePage = !sameTextIgnoringCase(params.firebirdNoneCharset, "UTF8") &&
                                    !sameTextIgnoringCase(params.firebirdNoneCharset, "UTF-8");
        std::string charset = "UTF8";
        {
            std::lock_guard lock(knownCharsetsMutex);
            if (const auto it = knownCharsets.find(name); it != knownCharsets.end())
                charset = it->second;
        }
        // With NONE read as UTF-8 the cache is overridden: every attach then uses UTF8.
        if (!noneIsCodePage) charset = "UTF8";
        att_ = attach(params, name, charset);
        // A database without a character set is attached again as the code page it holds.
        const std::string declared = databaseCharset();
        const std::string needed =
            noneIsCodePage && (declared.empty() || declared == "NONE") ? "WIN1252" : "UTF8";
        if (needed != charset) {
            // The first attachment is detached before the second is opened.
            att_.reset();
            att_ = attach(params, name, needed);
        }
        {
            std::lock_guard lock(knownCharsetsMutex);
            knownCharsets[name] = needed;
        }
        if (params.serviceSession)
            FirebirdStatement(att_, kMarkServiceSessionFirebird).run({}, [](auto&) {});
    }

    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        return std::make_unique<FirebirdStatement>(att_, sql);
    }

    void executeText(const std::string& sql) override {
        const std::string text = att_->encode(sql);
        att_->inTransaction([&](isc_tr_handle& tr) {
            ISC_STATUS_ARRAY status;
            {
                const CallWatch::Call call(*att_->watch);
                // Runs in the explicit transaction or a short one of its own; 3 is the SQL
                // dialect.
                isc_dsql_execute_immediate(status, &att_->db, &tr, 0, text.c_str(), 3, nullptr);
            }
            att_->check(status);
        });
    }

    void begin() override {
        att_->usable();
        ISC_STATUS_ARRAY status;
        {
            const CallWatch::Call call(*att_->watch);
            // The handle lands straight in att_->transaction, which is what makes later statements
            // run in it.
            isc_start_transaction(status, &att_->transaction, 1, &att_->db, 0, nullptr);
        }
        att_->check(status);
    }

    void commit() override {
        // The session counts as outside a transaction from here on, whether or not the commit
        // succeeds; a failed commit is rolled back on the local handle before its error is raised.
        isc_tr_handle handle = att_->transaction;
        att_->transaction = 0;
        try {
            att_->commit(handle);
        } catch (...) {
            ISC_STATUS_ARRAY status;
            if (handle) isc_rollback_transaction(status, &handle);
            throw;
        }
    }

    void rollback() noexcept override {
        // No transaction means nothing to do; errors of the rollback are ignored, and the
        // transaction counts as ended in either case.
        if (!att_->transaction) return;
        ISC_STATUS_ARRAY status;
        const CallWatch::Call call(*att_->watch);
        isc_rollback_transaction(status, &att_->transaction);
        att_->transaction = 0;
    }

    bool inTransaction() const override { return att_->transaction != 0; }

    std::vector<std::string> tableNames() override {
        FirebirdStatement q(att_,
                            "select rdb$relation_name from rdb$relations "
                            "where rdb$view_blr is null");
        std::vector<std::string> out;
        q.run({}, [&](std::vector<Value>& row) {
            std::string name = row[0].asText();
            // The system tables store names as blank-padded CHAR.
            name.erase(name.find_last_not_of(' ') + 1);
            out.push_back(std::move(name));
        });
        return out;
    }

    std::string quotedIdentifier(const std::string& name) const override {
        // A quote inside the name is doubled: a"b becomes "a""b".
        std::string out = "\"";
        for (char c : name) {
            out += c;
            if (c == '"') out += '"';
        }
        return out + '"';
    }

    std::string characterSet() const override { return att_->charsetName; }

    static std::shared_ptr<Attachment> attach(const ConnectionParams& params,
                                              const std::string& name,
                                              const std::string& charset) {
        const bool remote = !params.server.empty();
        // The parameter block starts with its version byte; each option then follows as a clump.
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        addClump(dpb, isc_dpb_user_name, params.user, "user name");
        addClump(dpb, isc_dpb_password, params.password, "password");
        addClump(dpb, isc_dpb_lc_ctype, charset, "character set");
        addIntClump(dpb, isc_dpb_sql_dialect, params.sqlDialect);
        // The connect time-out and wire encryption are only added for a remote attach.
        if (remote && params.connectTimeoutSeconds > 0)
            addIntClump(dpb, isc_dpb_connect_timeout, params.connectTimeoutSeconds);
        if (remote && !params.firebirdWireCrypt.empty()) {
            const std::string level = firebirdWireCryptLevel(params.firebirdWireCrypt);
            if (level.empty())
                throw DatabaseError("\"" + params.firebirdWireCrypt +
                                    "\" is no Firebird wire encryption level (Required, Enabled "
                                    "or Disabled; [Database] FirebirdWireCrypt in OVAgGoogle.ini)");
            // A firebird.conf line that holds for this attachment only.
            addClump(dpb, isc_dpb_config, "WireCrypt = " + level, "configuration");
        }
        for (const std::string& line : params.extraParams) {
            // Blank lines are skipped; every other line must name an option this function knows.
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const std::string option = optionName(line);
            if (option == "PROTOCOL") continue;  // the server form already implies TCP
            if (option == "ISC_DPB_SQL_ROLE_NAME") {
                addClump(dpb, isc_dpb_sql_role_name, optionValue(line), "role name");
            } else {
                throw DatabaseError("Unknown Firebird connect option \"" + option + "\"");
            }
        }
        // The block's length is passed to the client as a short.
        if (dpb.size() > 32767) throw DatabaseError("The Firebird connect options are too long");

        auto att = std::make_shared<Attachment>();
        att->win1252 = charset == "WIN1252";
        att->charsetName = charset;
        att->ioTimeoutSeconds = params.ioTimeoutSeconds;
        ISC_STATUS_ARRAY status;
        const auto started = Clock::now();
        // This name resolves to the process's own isc_attach_database, which adds the WireCrypt
        // clump only when a ClientRequestScope asks for it and otherwise forwards the block
        // unchanged.
        isc_attach_database(status, 0, name.c_str(), &att->db, static_cast<short>(dpb.size()),
                            dpb.data());
        if (failed(status)) {
            att->db = 0;
            const auto waited = Clock::now() - started;
            // A failure that came within half a second of the connect time-out, or later, is
            // reported as a time-out: with 10 s, a failure after 9.6 s says so, one after 2 s
            // gives the client's plain message.
            if (remote && params.connectTimeoutSeconds > 0 &&
                waited >= std::chrono::seconds(params.connectTimeoutSeconds) -
                               std::chrono::milliseconds(500))
                throw DatabaseError("The database server did not answer within " +
                                        std::to_string(params.connectTimeoutSeconds) +
                                        " s while connecting (" + statusText(status) + ")",
                                    nativeCode(status));
            throw DatabaseError(statusText(status), nativeCode(status));
        }
        Attachment* raw = att.get();
        att->watch = std::make_unique<CallWatch>(
            std::chrono::seconds(params.ioTimeoutSeconds), kAbortGrace, [raw, remote](bool abort) {
                ISC_STATUS_ARRAY ignored;
                if (abort && !remote) return;  // the embedded engine ends on the raise
                fb_cancel_operation(ignored, &raw->db, abort ? fb_cancel_abort : fb_cancel_raise);
            });
        return att;
    }

  private:
    std::string databaseCharset() {
        FirebirdStatement q(att_, "select rdb$character_set_name from rdb$database");
        std::string out;
        q.run({}, [&](std::vector<Value>& row) { out = row[0].asText(); });
        out.erase(out.find_last_not_of(' ') + 1);
        return out;
    }

    std::shared_ptr<Attachment> att_;
};

}  // namespace

std::unique_ptr<Session> openFirebird(const ConnectionParams& params) {
    // Statements are prepared and executed with dialect 3 throughout this file.
    if (params.sqlDialect != 3)
        throw DatabaseError("Firebird SQL dialect " + std::to_string(params.sqlDialect) +
                            " is not supported; use dialect 3");
    return std::make_unique<FirebirdSession>(params);
}

std::unique_ptr<EventAttachment> attachFirebirdForEvents(const ConnectionParams& params) {
    // EventAttachment passes the handle as unsigned int*, which is the same type only while
    // isc_db_handle is unsigned int.
    static_assert(std::is_same_v<isc_db_handle, unsigned int>);
    class Events : public EventAttachment {
      public:
        explicit Events(std::shared_ptr<Attachment> att) : att_(std::move(att)) {}
        void bounded(const std::function<void(unsigned int*)>& call) override {
            // Each event call is timed by the attachment's own watch, so a server that stops
            // answering has that call cancelled like any statement.
            const CallWatch::Call watched(*att_->watch);
            call(&att_->db);
        }

      private:
        std::shared_ptr<Attachment> att_;
    };
    // A separate attachment of its own, with its own watch, apart from any session's.
    const std::string name =
        params.server.empty() ? params.database : params.server + ":" + params.database;
    // Text never travels on it: any character set will do.
    return std::make_unique<Events>(FirebirdSession::attach(params, name, "UTF8"));
}

// Blanks around the text are ignored and case does not matter: " required " gives "Required"; an
// unknown word gives "".
std::string firebirdWireCryptLevel(const std::string& text) {
    for (const char* level : {"Required", "Enabled", "Disabled"})
        if (sameTextIgnoringCase(trimmedBlanks(text), level)) return level;
    return {};
}

}  // namespace ovag::db::internal
