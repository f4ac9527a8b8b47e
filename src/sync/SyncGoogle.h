// The sync engine: one object serves one job over a list of databases. It owns the calendar
// list of the database being served, the local events of the agenda being synchronised, the
// connection to the database and its settings query.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/DateTime.h"
#include "platform/HostWindows.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "platform/Interaction.h"
#include "settings/HeadlessInteraction.h"
#include "sync/PassSummary.h"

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
    // Reads the Google configuration of the installation (GoogleConfigError when malformed).
    // Without an interaction port the engine has no user (the headless port).
    explicit TSyncGoogle(Interaction* interaction = nullptr);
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

    // --- Google authorisation.
    // Makes sure a usable access token is held: the stored one while fresh, else renewed with
    // the refresh token, else the stored authorisation code exchanged for tokens.
    bool Login();
    // True while the access token is fresh (until 200 s before its lifetime ends); otherwise
    // renews it.
    bool ControlloValiditaAccesstoken();
    // Asks the user for a new authorisation code (browser flow); true when one was stored.
    bool getAuthCode();
    // The copy-and-paste flow; true when a code was stored.
    bool getManualAuthCode();
    // The code carried by an authorisation redirect ("…code=XYZ&…"), or "cancel".
    static std::string codeFromRedirect(const std::string& redirect);

    // --- Google calendars.
    // The account's calendars that can be bound to agendas; empty on any failure.
    std::unique_ptr<TCalendarList> ListaAgendeGoogle();
    // Records the id of the account's primary calendar as Utente in SyncGoogle.ini.
    void ScriviIdPrimary();
    // Creates a Google calendar for the agenda of `Cal` and binds it.
    bool CreaCalendario(TCalendar& Cal);
    std::unique_ptr<TCalendar> CreaCalendario(const std::string& nome,
                                              const std::string& NomeTabella);

    // --- Jobs.
    // The two-way pass over the databases of the list document; with OnlyCopy only local
    // changes go to Google.
    void Sincronizza(const std::string& JSON, bool OnlyCopy);
    // Checks and creates (or, with deleteag, removes) the Google calendars of the agendas.
    void SincronizzaCreaAgende(const std::string& JSON, bool deleteag);
    void controllaAgendeRemote(bool creafile);
    void cancellaAgendeRemote();
    const PassSummary& summary() const { return FSummary; }
    // Asks a running job to stop at its next safe point (between appointments).
    void setStopFlag(const std::atomic<bool>* stop) { FStop = stop; }
    void setHostWindows(platform::HostWindows* windows) {
        FHostWindows = windows ? windows : &noWindows_;
    }

    // --- Google events.
    // Reads the Google events of the current calendar (changes since its sync token; from a
    // date on a first pass, a forced date or a given `strdate`) into the current calendar.
    // False when a page could not be read.
    bool ListaAppuntamenti(const std::string& nextPageToken, const std::string& strdate);

    // --- Local side and writes.
    // The local changes and logged deletions of the current agenda, into FCalendarOrvanta.
    void ListaAppuntamentiOrvanta();
    // Pairs local and Google changes of the same appointment; the later one wins.
    void ControllaDoppioAppuntamenti();
    // Sends one local change to Google: Tipo 0 insert, 1 change, 2 deletion.
    bool AggiornaGoogle(TEvent& A, int Tipo);
    // Writes one Google event into the agenda table.
    bool AggiornaOrvanta(TEvent& A);
    // The online-booking hook: changes nothing.
    bool AggiornaPrenotazioneOnLine(TEvent& A, const std::string& Agenda, int Conflict);
    // Deletes the calendar's Google events from `d` on and makes the local ones new again.
    void CancellaAppGoogleDaData(DateTime d);
    // Obtains a fresh sync token for the current calendar.
    void richiediNuovoSyncToken(std::string& result);

    // --- Property writes (each token write goes straight to SyncGoogle.ini).
    void setAccessToken(const std::string& value);
    void setAccessTokenExpire(const std::string& value);
    void setAuthorizationCode(const std::string& value);
    void setRefreshToken(const std::string& value);
    void setTokenType(const std::string& value);
    void setNextPageToken(const std::string& value);

    const GoogleConfig& googleConfig() const { return FGoogle; }
    Interaction& interaction() { return *FInteraction; }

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
    // The computer's local clock; tests pin it.
    std::function<DateTime()> localClock = &DateTime::now;

  private:
    void closeDatabase();
    // The code exchange; returns the HTTP status and the reply.
    int exchangeCode(std::string& reply);

    bool stopRequested() const { return FStop && FStop->load(); }
    // One database of a job: false when it was skipped (the log says why).
    bool syncDatabase(bool OnlyCopy);
    void syncAgenda(TCalendar& C, bool OnlyCopy);

    GoogleConfig FGoogle;
    HeadlessInteraction headless_;
    Interaction* FInteraction;
    platform::NoHostWindows noWindows_;
    platform::HostWindows* FHostWindows = &noWindows_;
    const std::atomic<bool>* FStop = nullptr;
    bool FListingFailed = false;
    PassSummary FSummary;
};

}  // namespace ovag
