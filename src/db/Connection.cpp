#include "db/Connection.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/IniDocument.h"
#include "db/internal/ClientHooks.h"
#include "db/internal/FirebirdWatchdog.h"
#include "db/internal/QtBridge.h"
#include "net/PlainHttpPolicy.h"

namespace ovag::db {

using internal::raise;
using internal::toQString;
using internal::toStdString;

namespace {

// The port of a Firebird server named "host" or "host/port".
int firebirdServerPort(const std::string& server) {
    constexpr int kStandardPort = 3050;
    const auto slash = server.rfind('/');
    if (slash == std::string::npos) return kStandardPort;
    const int port = std::atoi(server.c_str() + slash + 1);
    return port > 0 ? port : kStandardPort;
}

QString nextConnectionName() {
    static std::atomic<unsigned long long> counter{0};
    return QStringLiteral("ovag_db_%1").arg(++counter);
}

// "Name=Value" → its name, trimmed and upper-cased.
std::string paramName(const std::string& line) {
    const auto eq = line.find('=');
    QString name = toQString(line.substr(0, eq)).trimmed();
    return toStdString(name.toUpper());
}

// The protection a MySQL connection gets: Default resolved by where the server is.
MySqlTls effectiveTls(const ConnectionParams& params) {
    if (params.mySqlTls != MySqlTls::Default) return params.mySqlTls;
    return net::isLoopbackHost(params.server) ? MySqlTls::Off : MySqlTls::Required;
}

constexpr const char* kTlsSettings =
    " (TLS to MySQL servers is set by [Database] MySqlTls and MySqlCa in OVAgGoogle.ini)";

// How the connection is to be protected on the wire: the driver's options it takes (a MySQL
// connection's CA file), and what the client library is asked beyond them
// (internal/ClientHooks.h).
internal::ClientRequest protectionAsked(const ConnectionParams& params, MySqlTls tls,
                                        QStringList& options) {
    internal::ClientRequest request;
    if (tls != MySqlTls::Off) {
        // The driver splits its options at ";" and "=".
        if (params.tlsCaFile.find_first_of(";=") != std::string::npos ||
            ::access(params.tlsCaFile.c_str(), R_OK) != 0)
            throw DatabaseError("The certificate authorities file \"" + params.tlsCaFile +
                                "\" for TLS to the MySQL server cannot be read" + kTlsSettings);
        options << QStringLiteral("SSL_CA=") + toQString(params.tlsCaFile);
        request.verifyMySqlServer = tls == MySqlTls::Required;
    }
    if (params.driver == kFirebird && !params.server.empty() && !params.firebirdWireCrypt.empty()) {
        request.firebirdWireCrypt = internal::firebirdWireCryptLevel(params.firebirdWireCrypt);
        if (request.firebirdWireCrypt.empty())
            throw DatabaseError("\"" + params.firebirdWireCrypt +
                                "\" is no Firebird wire encryption level (Required, Enabled or "
                                "Disabled; [Database] FirebirdWireCrypt in OVAgGoogle.ini)");
    }
    return request;
}

}  // namespace

MySqlTls mySqlTlsFromText(const std::string& text) {
    const std::string_view value = trimmedBlanks(text);
    if (sameTextIgnoringCase(value, "preferred")) return MySqlTls::Preferred;
    if (sameTextIgnoringCase(value, "off")) return MySqlTls::Off;
    return MySqlTls::Required;
}

ConnectionState::ConnectionState(ConnectionParams p)
    : params(std::move(p)), name(nextConnectionName()) {}

ConnectionState::~ConnectionState() {
    close();
    if (db.isValid()) {
        db = QSqlDatabase();  // the last handle must be gone before the name is removed
        QSqlDatabase::removeDatabase(name);
    }
}

bool ConnectionState::firebird() const {
    if (isOpen()) return db.driverName() == QLatin1String("QIBASE");
    return params.driver == kFirebird;
}

void ConnectionState::open() {
    QString qtDriver;
    if (params.driver == kFirebird) {
        qtDriver = QStringLiteral("QIBASE");
    } else if (params.driver == kMySql) {
        qtDriver = QStringLiteral("QMYSQL");
    } else {
        throw DatabaseError("Unknown database driver \"" + params.driver +
                            "\" (expected \"FB\" or \"MySQL\")");
    }
    if (params.driver == kFirebird && params.sqlDialect != 3)
        throw DatabaseError("Firebird SQL dialect " + std::to_string(params.sqlDialect) +
                            " is not supported; use dialect 3");

    close();
    if (db.isValid() && db.driverName() != qtDriver) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(qtDriver, name);
        if (!db.isValid()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw DatabaseError("The Qt SQL driver " + toStdString(qtDriver) + " is not available");
        }
    }

    QStringList options;
    for (const std::string& line : params.extraParams) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (paramName(line) == "PROTOCOL") continue;  // the server form already implies TCP
        options << toQString(line).trimmed();
    }
    db.setUserName(toQString(params.user));
    db.setPassword(toQString(params.password));
    db.setDatabaseName(toQString(params.database));
    db.setHostName(toQString(params.server));
    if (params.driver == kMySql) {
        db.setPort(params.port);
        if (params.autoReconnect) options << QStringLiteral("MYSQL_OPT_RECONNECT=1");
        const auto timeout = [&](const char* name, int seconds) {
            for (const std::string& line : params.extraParams)
                if (paramName(line) == name) return;
            options << QString::fromLatin1(name) + u'=' + QString::number(seconds);
        };
        timeout("MYSQL_OPT_CONNECT_TIMEOUT", params.connectTimeoutSeconds);
        timeout("MYSQL_OPT_READ_TIMEOUT", params.ioTimeoutSeconds);
        timeout("MYSQL_OPT_WRITE_TIMEOUT", params.ioTimeoutSeconds);
    } else {
        db.setPort(-1);  // the Firebird client uses the server's standard port
    }

    const MySqlTls tls = params.driver == kMySql ? effectiveTls(params) : MySqlTls::Off;
    internal::ClientRequest request = protectionAsked(params, tls, options);
    const bool requested = request.verifyMySqlServer || !request.firebirdWireCrypt.empty();
    const internal::ClientRequestScope scope(request);
    db.setConnectOptions(options.join(u';'));

    serverSockets.clear();
    if (!remoteFirebird()) {
        if (!db.open()) {
            const QSqlError error = db.lastError();
            db.close();
            const std::string text = internal::errorText(error);
            if (tls == MySqlTls::Off ||
                (text.find("SSL") == std::string::npos && text.find("TLS") == std::string::npos))
                raise(error);
            throw DatabaseError(text + kTlsSettings);
        }
        // A protection asked for and not given is a refusal, never a connection in clear.
        if (requested &&
            (!request.carriedOut || internal::mySqlCipher(db.driver()->handle()).empty())) {
            db.close();
            throw DatabaseError("The MySQL server " + params.server +
                                " could not be reached over TLS with its certificate checked" +
                                kTlsSettings);
        }
        return;
    }
    // Which sockets are this connection's: those to the server's port made by the attach. A
    // server that accepts and then stalls is given up after the connect time-out.
    const int port = firebirdServerPort(params.server);
    const std::set<int> before = internal::tcpSocketsToPort(port);
    const auto made = [port, before] {
        std::set<int> now = internal::tcpSocketsToPort(port);
        for (const int fd : before) now.erase(fd);
        return now;
    };
    const internal::ServerDeadline deadline(made,
                                            std::chrono::seconds(params.connectTimeoutSeconds));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db.close();
        raiseFailed(error, deadline.expired(), params.connectTimeoutSeconds);
    }
    if (requested && !request.carriedOut) {
        db.close();
        throw DatabaseError("The Firebird client could not be given the wire encryption level " +
                            request.firebirdWireCrypt);
    }
    serverSockets = made();
}

std::function<std::set<int>()> ConnectionState::socketsOfStalledCall() const {
    if (!remoteFirebird() || serverSockets.empty()) return {};
    return [sockets = serverSockets] { return sockets; };
}

void ConnectionState::raiseFailed(const QSqlError& error, bool timedOut, int seconds) const {
    if (timedOut)
        throw DatabaseError("The database server did not answer within " + std::to_string(seconds) +
                            " s: the connection was closed (" + toStdString(error.databaseText()) +
                            ")");
    raise(error);
}

void ConnectionState::close() {
    dropPrepared();
    if (db.isValid() && db.isOpen()) db.close();
}

QSqlQuery* ConnectionState::preparedInTransaction(const QString& sql,
                                                  const internal::ServerDeadline& deadline,
                                                  int seconds) {
    if (!inTransaction) return nullptr;
    auto& slot = prepared[sql];
    if (!slot) {
        auto query = std::make_unique<QSqlQuery>(db);
        query->setForwardOnly(true);
        query->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!query->prepare(sql)) {
            const QSqlError error = query->lastError();
            prepared.erase(sql);
            raiseFailed(error, deadline.expired(), seconds);
        }
        slot = std::move(query);
    }
    return slot.get();
}

void ConnectionState::dropPrepared() {
    prepared.clear();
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
    state_->ensureOpen();
    const QStringList tables =
        state_->db.tables(QSql::TableType(QSql::Tables | QSql::SystemTables));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(tables.size()));
    for (const QString& t : tables) out.push_back(toStdString(t.trimmed()));
    return out;
}

void Connection::execute(const std::string& sql) {
    executeScript({sql});
}

void Connection::executeScript(const std::vector<std::string>& blocks) {
    if (state_->params.dryRun) return;
    state_->ensureOpen();
    for (const std::string& block : blocks) {
        // A plain exec sends the text whole, without looking for parameters in it.
        QSqlQuery query(state_->db);
        query.setForwardOnly(true);
        const int seconds = state_->params.ioTimeoutSeconds;
        const internal::ServerDeadline deadline(state_->socketsOfStalledCall(),
                                                std::chrono::seconds(seconds));
        if (!query.exec(toQString(block)))
            state_->raiseFailed(query.lastError(), deadline.expired(), seconds);
    }
}

void Connection::runInTransaction(const std::function<void()>& work) {
    state_->ensureOpen();
    if (!state_->db.transaction()) raise(state_->db.lastError());
    state_->inTransaction = true;
    const auto end = [this] {
        state_->dropPrepared();
        state_->inTransaction = false;
    };
    try {
        work();
    } catch (...) {
        end();
        state_->db.rollback();
        throw;
    }
    end();
    const int seconds = state_->params.ioTimeoutSeconds;
    const internal::ServerDeadline deadline(state_->socketsOfStalledCall(),
                                            std::chrono::seconds(seconds));
    if (!state_->db.commit()) {
        const QSqlError error = state_->db.lastError();
        state_->db.rollback();
        state_->raiseFailed(error, deadline.expired(), seconds);
    }
}

void shutdownDatabaseEngines() {
    // The client library is loaded by the Firebird driver plugin; nothing to do without it.
    void* client = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!client) return;
    using Shutdown = int (*)(unsigned int timeoutMs, int reason);
    constexpr int kApplicationStopped = -3;
    if (auto shutdown = reinterpret_cast<Shutdown>(::dlsym(client, "fb_shutdown")))
        shutdown(0, kApplicationStopped);
    ::dlclose(client);
}

}  // namespace ovag::db
