// A connection to one Firebird or MySQL/MariaDB database.
//
// Firebird: a database without a server is a local file opened through the embedded engine (no
// server process needed); with a server it is reached as "server:path" over TCP. The connection
// talks UTF-8 to the engine, except to a database declared without a character set (NONE),
// whose bytes are the host application's Windows-1252 (see firebirdNoneCharset): there it talks
// WIN1252 and converts. Either way every text in and out of the layer is UTF-8. MySQL: server,
// port and schema; the connection talks utf8mb4.
//
// Parameters are plain values that can be changed, cleared and reused; they take effect at the
// next connect. There are no explicit transactions: every statement commits on its own.
//
// A connection belongs to the thread that connected it; use it and its queries only there.
// Queries created on a connection may outlive it: they then raise when used.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/DatabaseError.h"

namespace ovag::db {

// Driver ids, readable back from a connection to choose between SQL dialects.
inline constexpr std::string_view kFirebird = "FB";
inline constexpr std::string_view kMySql = "MySQL";

// How a connection to a MySQL server is protected.
enum class MySqlTls {
    Default,    // Required for a server on another computer, Off for one on this computer
    Required,   // TLS, with a certificate that chains to tlsCaFile and names the host as it was
                // reached; a server without TLS is refused before any credential is sent
    Preferred,  // TLS when the server offers it, the certificate chaining to tlsCaFile (its
                // name is not checked); in clear when the server offers no TLS
    Off,        // in clear
};
// "required", "preferred", "off" in any case; Required for any other text (the safe reading of
// a mistyped setting).
MySqlTls mySqlTlsFromText(const std::string& text);

inline constexpr std::string_view kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

struct ConnectionParams {
    std::string driver;  // kFirebird or kMySql
    std::string user;
    std::string password;
    std::string database;  // Firebird: file path; MySQL: schema name (may be empty)
    std::string server;    // host name; empty = local (Firebird: embedded engine)
    int port = 3306;       // MySQL only; Firebird connects to its server's standard port
    int sqlDialect = 3;    // Firebird only; dialect 3 is the one supported
    // Further "Name=Value" lines. "Protocol=TCPIP" states the server form for Firebird (the
    // form is implied by a non-empty server). Connect options of the client: MySQL
    // MYSQL_OPT_CONNECT_TIMEOUT, MYSQL_OPT_READ_TIMEOUT, MYSQL_OPT_WRITE_TIMEOUT (seconds);
    // Firebird ISC_DPB_SQL_ROLE_NAME. Any other name is refused when connecting.
    std::vector<std::string> extraParams;
    bool autoReconnect = true;  // MySQL: reconnect transparently after a lost link
    // How long connecting, and then each call, may wait for the server, so that a server that
    // stalls (a network cut without a reset) ends with an error instead of holding the pass for
    // ever. MySQL: its client's connect, read and write time-outs (an explicit MYSQL_OPT_… line
    // in extraParams wins). Firebird: the attach is bounded by the client's connect time-out;
    // a call (a statement, a row, a blob, a commit) that waits longer than ioTimeoutSeconds is
    // cancelled on that attachment alone, and its link closed when the server does not react
    // (internal/CallWatch.h). A call given up so raises, and the connection is closed: the next
    // use connects anew.
    int connectTimeoutSeconds = 15;
    int ioTimeoutSeconds = 120;
    // A dry run: statements that could change the database (execSql, execute, a row inserted)
    // are not sent to the server; they return at once, with rowsAffected -1 (not known). Reads
    // run as usual, so the code above decides what it would write exactly as it does for real.
    bool dryRun = false;
    // A MySQL server connection's protection, and the certificate authorities (a PEM file)
    // its server's certificate must chain to.
    MySqlTls mySqlTls = MySqlTls::Default;
    std::string tlsCaFile = std::string(kSystemCaFile);
    // A Firebird server connection's wire encryption, as firebird.conf's WireCrypt names it:
    // "Required", "Enabled" (encrypted whenever the server allows), "Disabled"; "" leaves it
    // to the client's firebird.conf (Enabled unless changed there).
    std::string firebirdWireCrypt;
    // What the text of a Firebird database declared without a character set (NONE) is taken
    // to be: "WIN1252" (the host application's code page; anything else but "UTF8" reads so)
    // or "UTF8" ([Database] CodePage=UTF8 in OVAgGoogle.ini).
    std::string firebirdNoneCharset = "WIN1252";
    // The sync service's own session: the agenda tables' change signals (db/ChangeSignals.h)
    // pass over what it writes, since its writes need no pass to follow them. Marked when the
    // session opens (a Firebird context variable, a MySQL user variable set again on every
    // reconnect).
    bool serviceSession = false;
};

struct ConnectionState;  // internal

class Connection {
  public:
    Connection();
    explicit Connection(ConnectionParams params);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The parameters used by the next connect.
    ConnectionParams& params();
    const ConnectionParams& params() const;
    // Resets every parameter to its default; the connection stays as it is until reconnected.
    void clearParameters();

    const std::string& driverName() const;  // "FB", "MySQL" or whatever was set
    bool isFirebird() const;
    // The character set the open connection talks to its database: "UTF8" or "WIN1252" on
    // Firebird, "utf8mb4" on MySQL; "" when not connected.
    std::string characterSet() const;

    // Connecting raises DatabaseError with the driver's message when it fails; an unknown
    // driver id or an unsupported dialect raise too. Disconnecting never raises.
    void setConnected(bool connected);
    bool connected() const;
    void connect() { setConnected(true); }
    void disconnect() { setConnected(false); }

    // Plain tables of the database, the user's and the system's (Firebird RDB$…, MySQL
    // information_schema), unqualified, in the order the server lists them. Connects if needed.
    std::vector<std::string> tableNames();

    // Runs one statement that returns no rows. Connects if needed.
    void execute(const std::string& sql);

    // Runs blocks of SQL in order, each block sent whole as one statement (so a block may be
    // a compound statement such as a trigger with BEGIN … END). Stops at the first failure and
    // raises it. Connects if needed.
    void executeScript(const std::vector<std::string>& blocks);

    // Runs `work` (statements and queries on this connection) in one transaction: committed
    // when it returns, rolled back when it raises, and the exception passed on. Everything
    // else commits statement by statement.
    void runInTransaction(const std::function<void()>& work);

    // Internal: the shared state that queries hold on to.
    const std::shared_ptr<ConnectionState>& state() const { return state_; }

  private:
    std::shared_ptr<ConnectionState> state_;
};

// Stops the threads of the embedded Firebird engine, if it was used. Call it once, after the
// last connection has gone, before the process exits: the engine's threads then end with the
// program instead of during its exit.
void shutdownDatabaseEngines();

}  // namespace ovag::db
