/*
 * Opens a Firebird or MySQL session for each Connection. Each connection also keeps caches of
 * prepared statements and of SQL rewritten to positional form. Connection is a handle over a
 * shared ConnectionState that queries can also hold. open replaces any session; close rolls back
 * and empties the statement cache first. A session lost at commit closes the state, so the next
 * use opens anew.
 */
#include "db/Connection.h"

#include <ibase.h>

#include <atomic>

#include "base/IniDocument.h"
#include "base/Text.h"
#include "db/internal/Session.h"

namespace ovag::db {

namespace {

// Prepared statements kept per connection: a pass runs a few dozen texts again and again.
constexpr std::size_t kKeptStatements = 200;

// Whether the embedded engine may have been loaded (a Firebird connection was made).
std::atomic<bool> firebirdUsed{false};

}  // namespace

namespace internal {

// Example: " protocol = TCPIP " gives the name PROTOCOL and the value TCPIP; a line without '=' is
// all name, with an empty value.
std::string optionName(const std::string& line) {
    const auto eq = line.find('=');
    return upperAscii(std::string(trimmedBlanks(line.substr(0, eq))));
}

std::string optionValue(const std::string& line) {
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string()
                                   : std::string(trimmedBlanks(line.substr(eq + 1)));
}

}  // namespace internal

MySqlTls mySqlTlsFromText(const std::string& text) {
    const std::string_view value = trimmedBlanks(text);
    if (sameTextIgnoringCase(value, "preferred")) return MySqlTls::Preferred;
    if (sameTextIgnoringCase(value, "off")) return MySqlTls::Off;
    return MySqlTls::Required;
}

void ConnectionState::open() {
    // Closing first rolls back and forgets the statements of any earlier session, which the new
    // one could not run.
    close();
    if (params.driver == kFirebird) {
        // Set before the attach, so even a failed attach leads shutdownDatabaseEngines to stop an
        // engine it may have loaded.
        firebirdUsed = true;
        session = internal::openFirebird(params);
        openFirebird = true;
    } else if (params.driver == kMySql) {
        session = internal::openMySql(params);
        openFirebird = false;
    } else {
        throw DatabaseError("Unknown database driver \"" + params.driver +
                            "\" (expected \"FB\" or \"MySQL\")");
    }
}

void ConnectionState::close() noexcept {
    if (!session) return;
    // Statements are dropped before the session is reset, since they were prepared on it.
    session->rollback();
    dropStatements();
    session.reset();
}

std::shared_ptr<internal::Statement> ConnectionState::statement(const std::string& sql) {
    if (const auto it = keptBySql.find(sql); it != keptBySql.end()) {
        kept.splice(kept.begin(), kept, it->second);  // most recently used first
        // A busy kept statement cannot serve this use. A fresh one is prepared and returned but
        // not kept, since the text's entry stays with the busy one.
        if (!it->second->second->busy) return it->second->second;
    }
    std::shared_ptr<internal::Statement> made = session->prepare(sql);
    if (!made->keepable()) {
        // DDL: whatever is kept may name what it changes, and holds it in use.
        dropStatements();
        return made;
    }
    if (!keptBySql.contains(sql)) {
        kept.emplace_front(sql, made);
        keptBySql[sql] = kept.begin();
        // Least recently used first out: the 201st text pushes out the one at the back, the one
        // unused longest.
        if (kept.size() > kKeptStatements) {
            keptBySql.erase(kept.back().first);
            kept.pop_back();
        }
    }
    return made;
}

std::shared_ptr<const internal::PositionalSql> ConnectionState::positional(
    const std::string& sql) {
    constexpr std::size_t kMostTexts = 512;
    const internal::SqlDialect d = dialect();
    auto& bySql = positionalBySql[d == internal::SqlDialect::Firebird ? 0 : 1];
    if (const auto it = bySql.find(sql); it != bySql.end()) return it->second;
    // Emptied whole at 512 texts rather than one at a time. Each dialect has its own map, since
    // the same text converts differently.
    if (bySql.size() >= kMostTexts) bySql.clear();
    auto made = std::make_shared<const internal::PositionalSql>(internal::toPositional(sql, d));
    bySql.emplace(sql, made);
    return made;
}

void ConnectionState::dropStatements() noexcept {
    keptBySql.clear();
    kept.clear();
}

Connection::Connection() : Connection(ConnectionParams{}) {}

Connection::Connection(ConnectionParams params)
    : state_(std::make_shared<ConnectionState>(std::move(params))) {}

Connection::~Connection() = default;

ConnectionParams& Connection::params() {
    return state_->params;
}
const ConnectionParams& Connection::params() const {
    return state_->params;
}

void Connection::clearParameters() {
    state_->params = ConnectionParams{};
}

const std::string& Connection::driverName() const {
    return state_->params.driver;
}

bool Connection::isFirebird() const {
    return state_->params.driver == kFirebird;
}

std::string Connection::characterSet() const {
    return state_->isOpen() ? state_->session->characterSet() : std::string();
}

void Connection::setConnected(bool connected) {
    if (connected) {
        state_->ensureOpen();
    } else {
        state_->close();
    }
}

bool Connection::connected() const {
    return state_->isOpen();
}

std::vector<std::string> Connection::tableNames() {
    return state_->withSession([](internal::Session& s) { return s.tableNames(); });
}

void Connection::execute(const std::string& sql) {
    executeScript({sql});
}

void Connection::executeScript(const std::vector<std::string>& blocks) {
    // A dry run returns before connecting, so nothing is sent.
    if (state_->params.dryRun) return;
    for (const std::string& block : blocks) {
        state_->withSession([&](internal::Session& s) {
            // A script is DDL as often as not: nothing kept may hold what it changes.
            state_->dropStatements();
            s.executeText(block);
        });
    }
}

void Connection::runInTransaction(const std::function<void()>& work) {
    state_->withSession([](internal::Session& s) { s.begin(); });
    try {
        work();
    } catch (...) {
        if (state_->isOpen()) state_->session->rollback();
        throw;
    }
    // A session that closed, or left its transaction, while the work ran no longer holds that
    // work, so this raises instead of running a commit that would report success.
    if (!state_->isOpen() || !state_->session->inTransaction())
        throw DatabaseError("The transaction ended before its work did (the connection was lost)");
    try {
        state_->session->commit();
    } catch (const internal::SessionLost&) {
        state_->close();
        throw;
    }
}

void shutdownDatabaseEngines() {
    // Without a Firebird connection the embedded engine was never loaded, and there is nothing to
    // stop.
    if (!firebirdUsed) return;
    constexpr int kApplicationStopped = -3;
    fb_shutdown(0, kApplicationStopped);
}

}  // namespace ovag::db
