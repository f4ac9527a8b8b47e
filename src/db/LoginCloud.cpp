/*
 * Turns the database path texts of the settings into TRecDatabase records and those records into
 * db::Connection parameters. LeggiRecDatabase tells the forms apart: the MySQL form
 * "host£schema#user=password/pPORT", an enciphered "… id=… param=HEX" text that is deciphered and
 * read again, a cloud configuration "schema id=N" fetched over REST, and otherwise a Firebird path
 * split by SeparaHost. CreaConnessione then fills the connection from the record and from the
 * service ini. TCloudState carries the cloud credentials and account across calls. The masking
 * functions keep passwords and enciphered text out of shown paths and messages.
 */
#include "db/LoginCloud.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/Aeslib.h"
#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/HexCipher.h"
#include "base/IniDocument.h"
#include "base/Text.h"
#include "cloud/CloudCredentials.h"
#include "cloud/CloudRest.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

constexpr std::string_view kPound = "\xC2\xA3";  // "£" in UTF-8

// Splits `first` at the first `marker`: the rest goes to `second`.
void splitAtFirst(std::string& first, std::string& second, std::string_view marker) {
    // When `marker` is absent both strings stay as they were, so a `second` filled earlier keeps
    // its value. For example, the port from SeparaHost survives when no "/p" follows.
    const std::size_t at = first.find(marker);
    if (at == std::string::npos) return;
    second = first.substr(at + marker.size());
    first.erase(at);
}

constexpr const char* kConfigurationPath = "configurazioni_cloud/show.json";

bool isHexDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "host£…": the MySQL form. It is recognised before the others: its user and password are
// free text, and "id=" or "param=" inside them must never make it something else.
bool isMySqlForm(const std::string& path) {
    const std::size_t pound = path.find(kPound);
    // The "£" must come after at least one host character, and a UNC-style double backslash
    // anywhere rules the form out.
    return pound != std::string::npos && pound > 0 && path.find("\\\\") == std::string::npos;
}

// The parts after the host of "host£schema#user=password/pPORT" ("/pPORT" wins over a port
// given with the host).
struct MySqlParts {
    std::string schema, user, password, port;
};
// Trace of "srv/3307£ag#bob=se=cret/p3308". SeparaHost gives port "3307" and the text
// "ag#bob=se=cret/p3308". Splitting at "#" gives schema "ag", at the first "=" gives user "bob",
// and at "/p" gives password "se=cret" and port "3308". The user cannot hold "=", but the password
// can. The host found here is dropped.
MySqlParts mySqlParts(const std::string& path) {
    MySqlParts parts;
    std::string host;
    int kind = 0;
    SeparaHost(path, host, parts.port, parts.schema, kind);  // "host/PORT£…"
    splitAtFirst(parts.schema, parts.user, "#");
    splitAtFirst(parts.user, parts.password, "=");
    splitAtFirst(parts.password, parts.port, "/p");
    return parts;
}

// "… id=… param=HEX": the hex of an enciphered path text; nothing for another form.
std::optional<std::string> encipheredPathHex(const std::string& path) {
    const std::size_t param = path.rfind("param=");
    // An "id=" must appear somewhere before the last "param=". A text with "param=" but no earlier
    // "id=" is not this form.
    if (param == std::string::npos || path.find("id=") > param) return std::nullopt;
    std::string hex = path.substr(param + 6);
    // Everything after "param=" must be hex digits, so a trailing space or an empty tail rejects
    // the form.
    if (!isHexDigits(hex)) return std::nullopt;
    return hex;
}

// "schema  id=N": the number of a cloud configuration; nothing for another form.
std::optional<std::string> cloudConfigurationId(const std::string& path) {
    const std::size_t at = path.rfind("id=");
    // The last "id=" must open the text or follow a space or tab. For example, "agenda  id=12 "
    // yields "12", while "paid=3" yields nothing.
    if (at == std::string::npos || (at > 0 && path[at - 1] != ' ' && path[at - 1] != '\t'))
        return std::nullopt;
    std::string id = path.substr(at + 3);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return id;
}

// The cloud configuration `id` of the path text `path`, applied to `rec`.
void leggiConfigurazioneCloud(const std::string& path, const std::string& id, TRecDatabase& rec,
                              TCloudState& cloud) {
    CloudJson body = CloudJson::object();
    body["id_configurazione"] = id;
    std::optional<CloudJson> reply;
    ChiamataRest(cloud, kConfigurationPath, body, true, reply);
    // Code 11 makes the service refuse the stored login. The user is told, the stored user and
    // password are cleared, and the same request is sent once more.
    if (reply && codiceRisposta(*reply) == 11) {
        cloud.interaction().showMessage("Accesso al cloud con " + cloud.UtenteCloud +
                                        " non riuscito.\r\r"
                                        "Ritentare l'accesso al cloud reinserendo le credenziali");
        cloud.UtenteCloud.clear();
        cloud.PasswordCloud.clear();
        std::optional<CloudJson> again;
        ChiamataRest(cloud, kConfigurationPath, body, true, again);
        // The credentials are saved only when the second request succeeds with code 1 and the path
        // text begins with "con".
        if (again && codiceRisposta(*again) == 1 && path.starts_with("con"))
            SalvaCredenzialiCloud(cloud);
        // The second reply replaces the first even when it is absent, so the error raised below
        // describes the retry.
        reply = std::move(again);
    }
    ApplicaRispostaConfigurazione(
        reply, "The cloud configuration " + id + " of \"" + maskedDatabasePath(path) + "\"", rec,
        cloud);
}

}  // namespace

void ApplicaRispostaConfigurazione(const std::optional<CloudJson>& reply, const std::string& what,
                                   TRecDatabase& rec, TCloudState& cloud) {
    // Raises DatabasePathError in three cases: no reply, a code other than 1, or a reply without a
    // "dati.ConfigurazioniCloud" object. `what` names the source in each message.
    if (!reply)
        throw DatabasePathError(what + " was not obtained from the cloud service " +
                                cloud.UrlCloud +
                                " (unreachable, no login given, or a reply without data)");
    if (codiceRisposta(*reply) != 1)
        throw DatabasePathError(what + " was refused by the cloud service (codice " +
                                std::to_string(codiceRisposta(*reply)) +
                                "): " + messaggioRisposta(*reply));
    const auto dati = reply->find("dati");
    const CloudJson* configuration = nullptr;
    if (dati != reply->end() && dati->is_object()) {
        const auto it = dati->find("ConfigurazioniCloud");
        if (it != dati->end() && it->is_object()) configuration = &*it;
    }
    if (!configuration) throw DatabasePathError(what + ": the cloud service sent no configuration");
    // The hex cipher carries Windows-1252 only: every other character goes as a JSON escape, so
    // that a description or a password outside it arrives unchanged.
    std::string hex;
    // The configuration is dumped compactly with every non-ASCII character escaped, and invalid
    // UTF-8 is replaced rather than raised. It is then enciphered so that ApplicaConfigCloud,
    // which takes the hex form, can read it back.
    CriptaHex(configuration->dump(-1, ' ', true, CloudJson::error_handler_t::replace), hex);
    ApplicaConfigCloud(hex, rec);
    // `dati` is known to exist here, since a configuration was found inside it. An account already
    // held is kept: only the first one received is stored.
    if (const auto account = dati->find("AccountCloud");
        !cloud.AccountCloud && account != dati->end())
        cloud.AccountCloud = *account;
}

// Sets `kind` as follows: 1 for "\\host\rest", 0 for "host:path", 2 for "host@path", 4 for
// "host£rest", and 3 for a local path. A "/PORT" after the host is split into `port`.
void SeparaHost(const std::string& text, std::string& host, std::string& port, std::string& path,
                int& kind) {
    host.clear();
    port.clear();
    path.clear();
    std::string rest;
    if (text.starts_with("\\\\")) {
        kind = 1;
        const std::string tail = text.substr(std::min<std::size_t>(2, text.size()));
        const std::size_t bs = tail.find('\\');
        // A UNC text without a backslash after the host leaves host, port and path all empty.
        if (bs == std::string::npos) return;
        host = tail.substr(0, bs);
        rest = tail.substr(bs + 1);
    } else {
        const std::size_t a = text.find(':');
        const std::size_t b = text.find('@');
        const std::size_t c = text.find(kPound);
        const bool noB = b == std::string::npos, noC = c == std::string::npos;
        // A colon at index 1 is a drive letter, as in "C:\db\a.fdb". With no "@" and no "£", that
        // text is local.
        if ((a == std::string::npos || a == 1) && noB && noC) {
            kind = 3;
            path = text;
            return;
        }
        std::size_t sep;
        std::size_t sepLength = 1;
        if (noB && noC) {
            kind = 0;
            sep = a;
        } else if (!noC && c > 0) {
            kind = 4;
            sep = c;
            sepLength = kPound.size();
        } else {
            kind = 2;
            sep = b;
        }
        if (sep == std::string::npos) {  // "£" at index 0 and no "@"
            kind = 3;
            path = text;
            return;
        }
        host = text.substr(0, sep);
        rest = text.substr(sep + sepLength);
    }
    // For example, "srv/3050:C:\a.fdb" gives host "srv", port "3050" and path "C:\a.fdb".
    splitAtFirst(host, port, "/");
    path = rest;
}

std::string maskedDatabasePath(const std::string& path) {
    // The enciphered form deciphers with the key every copy of this program holds.
    if (isMySqlForm(path)) {
        const std::size_t pound = path.find(kPound);
        const std::size_t hash = path.find('#', pound);
        // The password starts after the first "=" that follows the "#" after "£". Without a "#" or
        // that "=", the text is shown as it is.
        const std::size_t eq = hash == std::string::npos ? hash : path.find('=', hash);
        if (eq == std::string::npos) return path;
        // The port is shown only as the digits that end the text: anything else after "/p"
        // may be the rest of the password.
        const std::size_t port = path.rfind("/p");
        const bool portShown =
            port != std::string::npos && port > eq &&
            std::all_of(path.begin() + static_cast<std::ptrdiff_t>(port) + 2, path.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; });
        return path.substr(0, eq + 1) + "***" + (portShown ? path.substr(port) : "");
    }
    if (const auto hex = encipheredPathHex(path))
        return path.substr(0, path.size() - hex->size()) + "***";
    return path;
}

std::string maskedDatabaseMessage(std::string text, const std::string& path,
                                  const std::string& password) {
    // Collects every form a secret may take in a message: the given password and the hex of an
    // enciphered path. They also include that hex's deciphered text with its MySQL password, and
    // the password of a plain MySQL path.
    std::vector<std::string> secrets{password};
    if (const auto hex = isMySqlForm(path) ? std::nullopt : encipheredPathHex(path)) {
        secrets.push_back(*hex);
        std::string plain;
        DecriptaHex(*hex, plain);
        secrets.push_back(plain);
        if (isMySqlForm(plain)) secrets.push_back(mySqlParts(plain).password);
    }
    if (isMySqlForm(path)) secrets.push_back(mySqlParts(path).password);
    const std::string masked = maskedDatabasePath(path);
    // The whole path is replaced first. Masking a password inside it beforehand would alter the
    // text, so the full path would no longer be found and replaced by its masked form.
    if (masked != path) replaceAll(text, path, masked);
    for (const std::string& secret : secrets)
        if (!secret.empty()) replaceAll(text, secret, "***");
    return text;
}

std::string PercorsoDatabase(const std::string& host, const std::string& path, int kind,
                             const std::string& applicationDirectory) {
    std::string result;
    if (!host.empty()) {
        switch (kind) {
            case 1:
                result = "\\\\" + host + "\\";
                break;
            case 0:
                result = host + ":";
                break;
            case 2:
                result = host + "@";
                break;
            default:
                result = host;
                break;
        }
    }
    // A path with any slash or backslash is used as given. A bare file name goes under "database/"
    // of the application directory. That directory is joined without a separator, so it must end
    // in one: "/opt/ov/" and "a.fdb" give "/opt/ov/database/a.fdb".
    if (path.find('\\') != std::string::npos || path.find('/') != std::string::npos) {
        result += path;
    } else {
        result += applicationDirectory + "database/" + path;
    }
    return result;
}

void LeggiRecDatabase(const std::string& path, TRecDatabase& rec, TCloudState& cloud) {
    // The MySQL form is read before the enciphered and cloud forms, since its free-text user and
    // password may contain "id=" or "param=".
    if (!isMySqlForm(path)) {
        if (const auto hex = encipheredPathHex(path)) {
            rec.protoc = TProtocol::MySql;
            std::string plain;
            DecriptaHex(*hex, plain);
            LeggiRecDatabase(plain, rec, cloud);
            return;
        }
        if (const auto id = cloudConfigurationId(path)) {
            rec.protoc = TProtocol::MySqlCloud;
            leggiConfigurazioneCloud(path, *id, rec, cloud);
            return;
        }
    }
    int kind = 0;
    // The port part of the host lands in rec.role, which TRecDatabase::port reads.
    SeparaHost(path, rec.host, rec.role, rec.fgdb, kind);
    rec.protoc = kind == 1   ? TProtocol::FirebirdUnc
                 : kind == 2 ? TProtocol::FirebirdAt
                 : kind == 4 ? TProtocol::MySql
                             : TProtocol::FirebirdLocal;
    rec.local = rec.host.empty();
    if (!rec.isMySql()) {
        rec.user = kDefaultFirebirdUser;
        rec.pwd = kDefaultFirebirdPassword;
        return;
    }
    // For MySQL the schema replaces the text SeparaHost left in fgdb and is copied to schema_db.
    const MySqlParts parts = mySqlParts(path);
    rec.fgdb = parts.schema;
    rec.user = parts.user;
    rec.pwd = parts.password;
    rec.role = parts.port;
    rec.schema_db = rec.fgdb;
}

void CreaConnessione(TRecDatabase& rec, bool shortDescription, int dialect,
                     db::Connection& connection, const std::string& applicationDirectory) {
    // Parameters left from an earlier record on a reused connection are cleared before any is set.
    connection.clearParameters();
    db::ConnectionParams& p = connection.params();
    if (rec.isMySql()) {
        p.driver = std::string(db::kMySql);
        p.user = rec.user;
        p.password = rec.pwd;
        p.server = rec.host;
        p.database = rec.schema_db.empty() ? rec.fgdb : rec.schema_db;
        p.port = rec.port();
        // For MySQL, a description already set (for example, by a cloud configuration) is kept.
        // Firebird always gets a new one.
        if (rec.descrizione_db.empty())
            rec.descrizione_db = shortDescription ? rec.fgdb : rec.fgdb + " " + p.server;
    } else {
        if (rec.user.empty()) rec.user = kDefaultFirebirdUser;
        if (rec.pwd.empty()) rec.pwd = kDefaultFirebirdPassword;
        p.driver = std::string(db::kFirebird);
        p.user = rec.user;
        p.password = rec.pwd;
        // Any dialect other than 3 becomes 1.
        p.sqlDialect = dialect == 3 ? 3 : 1;
        p.database =
            PercorsoDatabase("", rec.fgdb, static_cast<int>(rec.protoc), applicationDirectory);
        if (!rec.host.empty()) {
            p.server = rec.host;
            p.extraParams.push_back("Protocol=TCPIP");
        }
        if (shortDescription) {
            const std::size_t slash = rec.fgdb.find_last_of("/\\");
            // For example, fgdb "C:\dati\agenda.fdb" gives the short description "agenda.fdb".
            rec.descrizione_db = slash == std::string::npos ? rec.fgdb : rec.fgdb.substr(slash + 1);
        } else {
            rec.descrizione_db = PercorsoDatabase(rec.host, rec.fgdb, static_cast<int>(rec.protoc),
                                                  applicationDirectory);
        }
    }
    p.autoReconnect = true;
    // How this installation's server connections are protected ("[Database]" in OVAgGoogle.ini).
    const IniFile ini = serviceIni(applicationDirectory);
    if (rec.isMySql()) {
        // Each ini value is applied only when set, so the Connection's own defaults stand
        // otherwise.
        if (const std::string tls = ini.read("Database", "MySqlTls"); !tls.empty())
            p.mySqlTls = db::mySqlTlsFromText(tls);
        if (const std::string ca = ini.read("Database", "MySqlCa"); !ca.empty()) p.tlsCaFile = ca;
    } else {
        // Wire encryption is configured only for a remote Firebird server.
        if (!p.server.empty()) p.firebirdWireCrypt = ini.read("Database", "FirebirdWireCrypt");
        // A database without a character set holds Windows-1252, unless the installation says
        // its databases hold UTF-8.
        const std::string codePage = upperAscii(ini.read("Database", "CodePage"));
        // "utf8" and "utf-8" in any case count as UTF-8. Any other value, or none, gives WIN1252.
        p.firebirdNoneCharset = codePage == "UTF8" || codePage == "UTF-8" ? "UTF8" : "WIN1252";
    }
}

std::unique_ptr<db::Connection> CreaConnessione(TRecDatabase& rec, bool shortDescription,
                                                int dialect,
                                                const std::string& applicationDirectory) {
    auto connection = std::make_unique<db::Connection>();
    CreaConnessione(rec, shortDescription, dialect, *connection, applicationDirectory);
    return connection;
}

void ApplicaConfigCloud(const std::string& hexConfig, TRecDatabase& rec) {
    // An empty hex, text that does not parse, or JSON that is not an object leaves `rec`
    // untouched. Parsing is done without exceptions.
    if (hexConfig.empty()) return;
    std::string plain;
    DecriptaHex(hexConfig, plain);
    const nlohmann::json config = nlohmann::json::parse(plain, nullptr, false);
    if (!config.is_object()) return;
    const auto text = [&](const char* key) {
        const auto it = config.find(key);
        if (it == config.end() || it->is_null()) return std::string();
        // A missing or null key reads as "". A non-string value is dumped, so the number 3306 for
        // "port_db" becomes "3306".
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    rec.descrizione_db = text("descrizione");
    rec.host = text("server_db");
    // The description, when present, also serves as fgdb; otherwise the schema name does.
    rec.fgdb = !text("descrizione").empty() ? text("descrizione") : text("schema_name_db");
    rec.user = text("user_db");
    rec.pwd = text("pwd_db");
    rec.role = text("port_db");
    rec.filtro_db = text("filtro_db");
    rec.schema_db = text("schema_name_db");
    rec.login = false;
    rec.local = rec.host.empty();
    rec.loginfile = true;
    rec.inactive = false;
    rec.server_ftp = text("server_ftp");
    rec.user_ftp = text("user_ftp");
    rec.pwd_ftp = text("pwd_ftp");
    rec.port_ftp = text("port_ftp");
    rec.bucket_ftp = text("bucket_ftp");
}

int TRecDatabase::port() const {
    // An empty role means no port was given, and the MySQL default 3306 is used.
    return role.empty() ? 3306 : textToInt(role);
}

std::string ChiaveColonna(const std::string& directory) {
    const IniFile ini = serviceIni(directory);
    const std::string hex = ini.read("Database", "ColumnKey");
    if (hex.empty())
        throw ColumnKeyMissing("No column key is configured: set [Database] ColumnKey in " +
                               ini.path() +
                               " (its hex form, from OVAgGoogleSvc config encipher-key)");
    std::string key;
    DecriptaHex(hex, key);
    // Raises ColumnKeyMissing both when the key is not set and when its hex deciphers to nothing.
    if (key.empty())
        throw ColumnKeyMissing("The column key [Database] ColumnKey in " + ini.path() +
                               " does not decipher: write it again in its hex form");
    return key;
}

}  // namespace ovag
