// What a connection asks of the database client libraries beyond what Qt's drivers pass on.
//
// Qt 6.4's drivers offer no option for two things the service must ask per connection: that a
// MySQL server's certificate names the host it was reached as (MYSQL_OPT_SSL_VERIFY_SERVER_CERT;
// the driver's SSL_CA alone checks the certificate's chain but takes any name, and falls back
// to clear text when the server offers no TLS), and a Firebird server connection's wire
// encryption (the client takes "WireCrypt" for one attach in the DPB's isc_dpb_config). Both
// clients take these per connection, between the driver's first call on a new connection and
// its connect. So the service defines the one client function each driver calls there —
// mysql_ssl_set (called when SSL_CA is given) and isc_attach_database — and the executable
// exports them (see CMakeLists.txt), which makes the drivers' calls reach them first; each adds
// what the opening thread asked for and calls the client's own function.
//
// The opening thread states its request with a ClientRequestScope around QSqlDatabase::open;
// the hook marks it carried out, so that a connection that must be protected is refused when
// the hook was not reached (a driver that calls the client differently).
#pragma once

#include <QVariant>
#include <string>

namespace ovag::db::internal {

struct ClientRequest {
    bool verifyMySqlServer = false;  // MySQL: TLS required, the certificate naming the host
    std::string firebirdWireCrypt;   // Firebird: "Required", "Enabled", "Disabled"; "" = client's
    bool carriedOut = false;         // set by the hook that added the request
};

class ClientRequestScope {
  public:
    explicit ClientRequestScope(ClientRequest& request);
    ~ClientRequestScope();
    ClientRequestScope(const ClientRequestScope&) = delete;
    ClientRequestScope& operator=(const ClientRequestScope&) = delete;

  private:
    ClientRequest* outer_;
};

// The request of the connection this thread is opening; null outside a scope.
ClientRequest* currentClientRequest();

// The TLS cipher of an open MySQL connection, from its driver handle; "" when it is in clear.
std::string mySqlCipher(const QVariant& driverHandle);

// Firebird's spelling of a WireCrypt level written in any case ("required" → "Required");
// "" for a text that names none.
std::string firebirdWireCryptLevel(const std::string& text);

}  // namespace ovag::db::internal
