// The database layer's own view of a client library: an open session on one database and the
// statements prepared on it. internal/FirebirdSession.cpp implements it on libfbclient's ISC
// API, internal/MySqlSession.cpp on MariaDB Connector/C. Internal to the database layer.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Value.h"
#include "db/internal/NamedParameters.h"

namespace ovag::db::internal {

// A failure after which the session cannot be used again: a call given up after its
// time-out, a lost link. `statementRan`: the statement may have reached the server (a retry
// could run it twice).
class SessionLost : public DatabaseError {
  public:
    SessionLost(const std::string& message, std::string nativeCode, bool statementRan)
        : DatabaseError(message, std::move(nativeCode)), statementRan_(statementRan) {}
    bool statementRan() const { return statementRan_; }

  private:
    bool statementRan_;
};

// A statement prepared once on a session and run any number of times with new values.
class Statement {
  public:
    virtual ~Statement() = default;
    virtual std::size_t parameterCount() const = 0;
    virtual bool returnsRows() const = 0;
    // Column names of the result, as the database named them.
    virtual const std::vector<std::string>& columnNames() const = 0;
    // Runs the statement with `params` (parameterCount() of them, in order) and hands every
    // row to `row` as it arrives (the values may be moved from). Inside a transaction of the
    // session it runs there; otherwise in one of its own, committed before this returns.
    // Returns the rows inserted, changed or deleted (-1 when not known or for a select).
    virtual std::int64_t run(const std::vector<const Value*>& params,
                             const std::function<void(std::vector<Value>&)>& row) = 0;
    // Whether DDL runs: such statements are never kept for another run (on Firebird a
    // statement kept prepared would hold its tables "in use").
    virtual bool keepable() const = 0;

    bool busy = false;  // running now: a nested run of the same text prepares its own
};

class Session {
  public:
    virtual ~Session() = default;
    // `sql` with "?" markers.
    virtual std::unique_ptr<Statement> prepare(const std::string& sql) = 0;
    // Runs a statement without parameters, its text sent whole (a trigger body included).
    virtual void executeText(const std::string& sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool inTransaction() const = 0;
    virtual std::vector<std::string> tableNames() = 0;
    // `name` quoted as an identifier, exactly as given.
    virtual std::string quotedIdentifier(const std::string& name) const = 0;
    // The character set text travels in: "UTF8" / "WIN1252" (Firebird), "utf8mb4" (MySQL).
    virtual std::string characterSet() const = 0;
};

std::unique_ptr<Session> openFirebird(const ConnectionParams& params);
std::unique_ptr<Session> openMySql(const ConnectionParams& params);
// A bare attachment to a Firebird database, for waiting on its events (FirebirdEvents),
// detached when destroyed. Its client calls are bounded by ioTimeoutSeconds as a session's
// are: a server that stalls cannot hold the caller.
class EventAttachment {
  public:
    virtual ~EventAttachment() = default;
    // Runs `call` with the attachment's handle; a call that outlives the time-out is
    // cancelled (it then returns its error).
    virtual void bounded(const std::function<void(unsigned int* handle)>& call) = 0;
};
std::unique_ptr<EventAttachment> attachFirebirdForEvents(const ConnectionParams& params);

// Firebird's spelling of a WireCrypt level written in any case ("required" → "Required");
// "" for a text that names none.
std::string firebirdWireCryptLevel(const std::string& text);

// "Name=Value" → its name, trimmed and upper-cased; and its value, trimmed.
std::string optionName(const std::string& line);
std::string optionValue(const std::string& line);

}  // namespace ovag::db::internal

namespace ovag::db {

// What a Connection and the queries made on it share.
struct ConnectionState {
    explicit ConnectionState(ConnectionParams p) : params(std::move(p)) {}
    ~ConnectionState() { close(); }

    void open();
    void close() noexcept;
    bool isOpen() const { return session != nullptr; }
    void ensureOpen() {
        if (!isOpen()) open();
    }
    // The dialect of the open session, else of the parameters.
    bool firebird() const { return isOpen() ? openFirebird : params.driver == kFirebird; }
    internal::SqlDialect dialect() const {
        return firebird() ? internal::SqlDialect::Firebird : internal::SqlDialect::MySql;
    }

    // Runs `work` on the open session. A session lost on the way (time-out, lost link) is
    // closed, so that the next call connects anew; a MySQL link lost before the statement
    // ran is connected again and the work repeated once, when autoReconnect allows it and
    // no transaction was open.
    template <typename Work>
    auto withSession(Work&& work) -> std::invoke_result_t<Work&, internal::Session&>;

    // The prepared statement for `sql` ("?" markers): kept from an earlier run when there is
    // one, else prepared now and kept (a few hundred texts at most, the least used dropped).
    std::shared_ptr<internal::Statement> statement(const std::string& sql);
    void dropStatements() noexcept;
    // The positional form of `sql` (":NAME" parameters) in the open dialect, made once per
    // text: a pass runs the same few texts for every appointment. Shared, so that a run nested
    // in a row's callback may drop the cache under it.
    std::shared_ptr<const internal::PositionalSql> positional(const std::string& sql);

    ConnectionParams params;
    std::unique_ptr<internal::Session> session;
    bool openFirebird = false;
    using Kept = std::list<std::pair<std::string, std::shared_ptr<internal::Statement>>>;
    Kept kept;  // most recently used first
    std::unordered_map<std::string, Kept::iterator> keptBySql;
    // By dialect (Firebird, MySQL), then text; emptied when it outgrows a few hundred texts.
    std::unordered_map<std::string, std::shared_ptr<const internal::PositionalSql>>
        positionalBySql[2];
};

template <typename Work>
auto ConnectionState::withSession(Work&& work) -> std::invoke_result_t<Work&, internal::Session&> {
    for (int attempt = 0;; ++attempt) {
        ensureOpen();
        const bool transaction = session->inTransaction();
        try {
            return work(*session);
        } catch (const internal::SessionLost& e) {
            close();
            if (attempt > 0 || transaction || e.statementRan() || openFirebird ||
                !params.autoReconnect)
                throw;
        }
    }
}

}  // namespace ovag::db
