// Conversions between the layer's plain types and Qt's, and the shared connection state.
// Internal to the database layer: the only place besides the .cpp files where Qt appears.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QVariant>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "base/DateTime.h"
#include "db/Connection.h"
#include "db/Value.h"
#include "db/internal/NamedParameters.h"

namespace ovag::db {

namespace internal {
class ServerDeadline;
}

struct ConnectionState {
    explicit ConnectionState(ConnectionParams p);
    ~ConnectionState();

    void open();
    void close();
    bool isOpen() const { return db.isValid() && db.isOpen(); }
    void ensureOpen() {
        if (!isOpen()) open();
    }
    // Dialect of the open connection, else of the parameters.
    bool firebird() const;
    // A connection to a Firebird server: its calls are given up after the time-out by shutting
    // down its socket (internal/FirebirdWatchdog.h).
    bool remoteFirebird() const { return firebird() && !params.server.empty(); }
    // The sockets a stalled call of this connection is ended by; empty when none is watched.
    std::function<std::set<int>()> socketsOfStalledCall() const;
    // Raises the error of a call that failed, saying so when the server did not answer within
    // `seconds` (the call was given up and the connection closed).
    [[noreturn]] void raiseFailed(const QSqlError& error, bool timedOut, int seconds) const;
    internal::SqlDialect dialect() const {
        return firebird() ? internal::SqlDialect::Firebird : internal::SqlDialect::MySql;
    }

    // Inside runInTransaction: statements prepared once and run again with new values, by
    // their SQL text. Only there: on Firebird a select outside an explicit transaction keeps
    // its own transaction (and its snapshot) open until the statement is dropped. Dropped
    // before the transaction ends.
    // A prepare that fails raises as any call (raiseFailed: the time-out said when `deadline`
    // expired).
    QSqlQuery* preparedInTransaction(const QString& sql, const internal::ServerDeadline& deadline,
                                     int seconds);
    void dropPrepared();

    ConnectionParams params;
    const QString name;  // unique Qt connection name
    QSqlDatabase db;     // invalid until the first connect
    bool inTransaction = false;
    std::set<int> serverSockets;  // a Firebird server connection's own TCP sockets
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> prepared;
};

namespace internal {

QString toQString(const std::string& utf8);
std::string toStdString(const QString& text);

QDate toQDate(ovag::DateTime value);
QTime toQTime(ovag::DateTime value);
// A timestamp with no time zone attached: date and time are taken as they stand.
QDateTime toQDateTime(ovag::DateTime value);
ovag::DateTime fromQDate(const QDate& date);
ovag::DateTime fromQTime(const QTime& time);
ovag::DateTime fromQDateTime(const QDateTime& dateTime);

QVariant toVariant(const Value& value);
Value fromVariant(const QVariant& variant);

// The driver's message: "what failed: the database's text".
std::string errorText(const QSqlError& error);
[[noreturn]] void raise(const QSqlError& error);

}  // namespace internal
}  // namespace ovag::db
