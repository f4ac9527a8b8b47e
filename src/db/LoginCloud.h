// Database descriptors: a database path text resolved into a TRecDatabase (a cloud
// configuration through the cloud service), the path text as it may be logged, and a descriptor
// turned into a configured connection; for the MySQL agendas also the column key of the
// appointment text.
//
// Path texts (tested in this order), with the `protoc` they give:
//   "host£schema#user=pwd/pPORT" MySQL, 3 (first: user and password are free text, and an
//                               "id=" inside them must never send them to the cloud service)
//   "… id=… param=HEX"          an enciphered path text, resolved again once deciphered
//   "schema  id=N"              cloud configuration N, a number (resolved through the cloud
//                               service), 4
//   "\\host\path"               Firebird, 1
//   "host@path"                 Firebird, 2
//   "host:path"                 Firebird server (e.g. "localhost:/var/db/a.fdb"), 0
//   "path" or "C:\path"         local Firebird file (embedded engine), 0
// "id=" and "param=" count where they start a word (at the start or after a blank), "\\" only
// at the start: a MySQL user or password may hold them. The host part of the host forms may end
// in "/PORT". A path with "/" or "\" is used as it stands; a bare file name lives in the
// "database" folder of the application directory.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/CloudState.h"
#include "db/Connection.h"

namespace ovag {

// The credentials of agenda databases on Firebird, unless a job names others.
inline constexpr const char* kDefaultFirebirdUser = "SYSDBA";
inline constexpr const char* kDefaultFirebirdPassword = "dbkeyword";

// How a descriptor reaches its database.
enum class TProtocol : short {
    FirebirdLocal = 0,  // a local file, or "host:path" on a Firebird server
    FirebirdUnc = 1,    // "\\host\path"
    FirebirdAt = 2,     // "host@path"
    MySql = 3,          // "host£schema#user=pwd/pPORT" (or an enciphered path text)
    MySqlCloud = 4,     // a cloud configuration number
};

struct TRecDatabase {
    std::string fgdb;  // Firebird path, or MySQL database name / cloud description
    std::string host;  // empty: a local database
    std::string user;
    std::string pwd;
    std::string role;  // MySQL: the port as text (see port())
    std::string pwdfile;
    std::string vista;
    bool local = false;
    TProtocol protoc = TProtocol::FirebirdLocal;
    bool login = false;
    bool loginfile = false;
    bool inactive = false;
    std::string filtro_db;
    std::string schema_db;
    std::string descrizione_db;
    std::string id_configurazione;
    std::string server_ftp, user_ftp, pwd_ftp, port_ftp, bucket_ftp;

    bool isMySql() const { return protoc == TProtocol::MySql || protoc == TProtocol::MySqlCloud; }
    // The MySQL port: `role`, 3306 when empty. Raises ConversionError when not a number.
    int port() const;
};

// Raised where a path text cannot be resolved: a cloud configuration the cloud service did not
// give (unreachable, no reply, credentials refused, unknown configuration).
class DatabasePathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fills `rec` from the path text. A cloud configuration number is asked of the cloud service
// ("configurazioni_cloud/show.json", credentials added; the client may prompt). When the
// service refuses the credentials (code 11) the user is told, the credentials are cleared and
// the request is sent once more, which prompts for new ones. The configuration received is
// applied with ApplicaConfigCloud and the account object kept in AccountCloud. Raises
// DatabasePathError when no configuration was obtained. `cloud` is the client that asks.
void LeggiRecDatabase(const std::string& path, TRecDatabase& rec, TCloudState& cloud);

// Applies the cloud service's reply to a configuration request to `rec`: "dati" ->
// "ConfigurazioniCloud" through ApplicaConfigCloud, and "dati" -> "AccountCloud" kept in
// AccountCloud when none is kept yet. Raises DatabasePathError, naming `what`, when there is no
// reply, the reply is not a success (codice 1) or it holds no configuration.
void ApplicaRispostaConfigurazione(const std::optional<CloudJson>& reply, const std::string& what,
                                   TRecDatabase& rec, TCloudState& cloud);

// The path text as it may be shown or logged: the password of the MySQL form
// ("host£schema#user=password/pPORT") and the hex of the enciphered form ("param=HEX", which
// deciphers with the key every copy of this program holds) are replaced by "***".
std::string maskedDatabasePath(const std::string& path);

// A message about the database `path` (an error's text) as it may be logged: the path masked
// as above wherever it appears, and every appearance of its password, of the hex of its
// enciphered form and of `password` (a password given beside the path) replaced by "***".
std::string maskedDatabaseMessage(std::string text, const std::string& path,
                                  const std::string& password = "");

// Splits a host form. Kinds: 0 "host:path", 1 "\\host\path", 2 "host@path", 3 no host,
// 4 "host£rest". A "/PORT" ending of the host goes to `port`.
void SeparaHost(const std::string& text, std::string& host, std::string& port, std::string& path,
                int& kind);

// The Firebird database string: host prefix by kind, then the path (a bare file name is looked
// up in the "database" folder of the application directory `applicationDirectory`).
std::string PercorsoDatabase(const std::string& host, const std::string& path, int kind,
                             const std::string& applicationDirectory);

// Configures `connection` (its parameters cleared first) from the descriptor; does not connect.
// Fills user, password and description of the descriptor where they are empty or derived.
// Raises ConversionError for a MySQL port that is not a number. Bare Firebird file names are
// looked up in `applicationDirectory` (see PercorsoDatabase).
void CreaConnessione(TRecDatabase& rec, bool shortDescription, int dialect,
                     db::Connection& connection, const std::string& applicationDirectory);
std::unique_ptr<db::Connection> CreaConnessione(TRecDatabase& rec, bool shortDescription,
                                                int dialect,
                                                const std::string& applicationDirectory);

// Applies a cloud configuration (JSON, in the hex cipher form) to the descriptor. Does nothing
// for an empty text; a failure leaves the descriptor as far as it got.
void ApplicaConfigCloud(const std::string& hexConfig, TRecDatabase& rec);

// The column key of the MySQL appointment text, read from OVAgGoogle.ini in the application
// directory `directory` ([Database] ColumnKey, in the hex cipher form). Statements take it as a
// bound parameter, never in their text.
// Raises ColumnKeyMissing when none is configured or it does not decipher: encrypting with an
// empty key would store texts nobody can read back. Callers read it once per database they
// serve, so a key configured while the service runs is used from the next pass on.
class ColumnKeyMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
std::string ChiaveColonna(const std::string& directory);

}  // namespace ovag
