// The sync engine: one object serves one job over a list of databases. It owns the calendar
// list of the database being served, the local events of the agenda being synchronised, the
// connection to the database and its settings query.
#pragma once

#include <memory>
#include <string>

#include "base/DateTime.h"
#include "sync/GoogleCalendar.h"

namespace ovag {
namespace db {
class Connection;
class Query;
}  // namespace db

// The built-in OAuth client secret, used when the settings name none.
inline constexpr const char* kBuiltInClientSecret = "Qm7TzR2wLpX9vKc4NaHd8YsE";
// Default credentials of an agenda database.
inline constexpr const char* kDefaultDbUser = "SYSDBA";
inline constexpr const char* kDefaultDbPassword = "dbkeyword";

class TSyncGoogle {
  public:
    TSyncGoogle();
    ~TSyncGoogle();
    TSyncGoogle(const TSyncGoogle&) = delete;
    TSyncGoogle& operator=(const TSyncGoogle&) = delete;

    // --- Settings of the computer and of the database being served.
    // Loads this computer's Google tokens from SyncGoogle.ini; false only when reading failed.
    bool leggiImpostazioniLogin();
    // Opens the database and loads its settings text into the settings store; true when a
    // non-empty text was found. Failing to open the database raises.
    bool apriImpostazioni(std::string FPath, std::string FDBUser, std::string FDBPwd);
    // apriImpostazioni, then the sync times, flags and one calendar per agenda; true when the
    // database is open and its agendas are loaded.
    bool leggiImpostazioni(std::string FPath, std::string FDBUser, std::string FDBPwd);
    // Writes the settings text back into IMPOSTAZIONI (unless nothing changed and not Force);
    // with LSync also records the job's start as the last-sync time.
    void SalvaImpostazioni(bool LSync, bool Force);
    // Opens the database named by `path` as DBAgenda with its settings query; false when the
    // query cannot be opened. Resolving the path raises.
    bool creaDatabase(const std::string& path, const std::string& user, const std::string& pwd);

    // --- Properties.
    const std::string& AccessToken() const { return FAccessToken; }
    const std::string& RefreshToken() const { return FRefreshToken; }
    const std::string& AuthorizationCode() const { return FAuthorizationCode; }
    const std::string& AccessTokenExpire() const { return FAccessTokenExpire; }
    const std::string& TokenType() const { return FTokenType; }
    const std::string& Utente() const { return FUtente; }
    const std::string& NextPageToken() const { return FNextPageToken; }
    TCalendarList& CalendarList() { return FCalendarList; }
    const std::string& ReadDateSync() const { return FReadSync; }
    const std::string& DefaultCheck() const { return FDefaultCheck; }
    int Intervallo() const { return Fintervallo; }
    int DefaulSyncMethod() const { return FDefaulSyncMethod; }
    // Changing the method marks the settings modified; no key is written.
    void setDefaulSyncMethod(int value);
    db::Connection* database() const { return DBAgenda.get(); }

    // --- State (named as the engine's steps use it).
    std::string FAccessToken, FAccessTokenExpire, FAccessTokenRequest, FRefreshToken,
        FAuthorizationCode, FNextPageToken;
    std::string FClientSecret = kBuiltInClientSecret;
    TCalendarList FCalendarList;
    TCalendar FCalendarOrvanta;
    std::unique_ptr<db::Connection> DBAgenda;
    std::unique_ptr<db::Query> IBImpostazioni;
    std::string FDefaultCheck;
    int FDefaulSyncMethod = 1;
    DateTime FLastSync, FInitSync;
    bool FFirstSync = false, FForceDate = false, FForceOralegale = false,
         ScriviForceOralegale = false;
    std::string FReadSync;
    int Fintervallo = 30;
    std::string FOraIniziale, FOraFinale;
    std::string FTokenType, FUtente;
    std::string PCName;

  private:
    void closeDatabase();
};

}  // namespace ovag
