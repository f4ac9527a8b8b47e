// The sync engine: one object serves one job over a list of databases. It orchestrates the
// units that do the work — Google authorisation (GoogleAuthorization), the account's calendars
// (GoogleCalendars), reading a calendar's events (GoogleEventReader), the database's settings
// (SyncSettings), the agenda table (AgendaTable), pairing (Pairing), pushing to Google
// (GooglePush) and writing Google's changes locally (LocalWriter) — and hands each the
// calendar and events it works on. It owns the database being served, its settings text and
// one calendar per agenda.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "db/ChangeMarks.h"
#include "sync/AgendaSettings.h"
#include "sync/ChangeList.h"
#include "sync/DatabaseList.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleAuthorization.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "sync/PassSummary.h"
#include "sync/SyncSettings.h"
#include "sync/SyncState.h"
#include "sync/WatchedDatabases.h"

namespace ovag {
namespace db {
class Connection;
}
class AgendaTable;

class TSyncGoogle {
  public:
    // Reads the Google configuration of the environment's application directory
    // (GoogleConfigError when malformed).
    explicit TSyncGoogle(EngineEnvironment env);
    ~TSyncGoogle();
    TSyncGoogle(const TSyncGoogle&) = delete;
    TSyncGoogle& operator=(const TSyncGoogle&) = delete;

    // --- Jobs.
    // The two-way pass over the databases; with OnlyCopy only local changes go to Google.
    void Sincronizza(const DatabaseList& databases, bool OnlyCopy);
    // The same over a list document (a bad document is logged and serves nothing).
    void Sincronizza(const std::string& JSON, bool OnlyCopy);
    // Between passes: asks Google whether each of `calendars` changed since its token, and
    // sets each one's answer (Failed for all when no login).
    void pollGoogle(std::vector<PolledCalendar>& calendars);
    // Checks and creates (or, with deleteag, removes) the Google calendars of the agendas.
    void SincronizzaCreaAgende(const DatabaseList& databases, bool deleteag);
    void SincronizzaCreaAgende(const std::string& JSON, bool deleteag);
    // Binds the agenda `nameAgenda` of each database to the Google calendar the user picks in
    // the association dialog, or removes its binding (SyncAssocia.cpp).
    void doAssocia(const DatabaseList& databases, const std::string& nameAgenda);
    void doAssocia(const std::string& JSON, const std::string& nameAgenda);
    // Of the database being served: marks agendas whose calendar is missing as left out
    // (creafile: creates their calendars) and checks the deletion log and triggers.
    void controllaAgendeRemote(bool creafile);
    // Removes the agendas' calendars from the account and unlinks every row.
    void cancellaAgendeRemote();
    // Deletes the Google events of `cal` from `d` on and offers the local rows again as new
    // (the 2015 daylight-saving repair).
    void CancellaAppGoogleDaData(TCalendar& cal, DateTime d);
    // Asks a running job to stop at its next safe point (between appointments).

    // --- The database being served.
    // Opens the database of `entry`, loads its settings and one calendar per agenda; true when
    // the database is open and its agendas are loaded. Failing to open the database raises.
    bool leggiImpostazioni(const DatabaseEntry& entry);
    // Writes the settings back (see SyncSettings.h).
    void SalvaImpostazioni(bool LSync, bool Force);

    // --- Google.
    bool Login();
    GoogleAuthorization& authorization() { return FAuth; }
    // The account's calendars that can be bound to agendas; empty on any failure.
    std::unique_ptr<TCalendarList> ListaAgendeGoogle();
    // Creates the Google calendar of the agenda of `Cal`, binds it in the settings and unlinks
    // the agenda's rows.
    bool CreaCalendario(TCalendar& Cal);
    std::unique_ptr<TCalendar> CreaCalendario(const std::string& nome,
                                              const std::string& NomeTabella);

    // --- What the engine holds (read-only).
    const PassSummary& summary() const { return FSummary; }
    // After Sincronizza: the databases it served, to watch until the next pass.
    const std::vector<WatchedDatabase>& watched() const { return FWatched; }
    TCalendarList& CalendarList() { return FCalendarList; }
    const DatabaseSettings& databaseSettings() const { return FDatabaseSettings; }
    const std::string& ReadDateSync() const { return FDatabaseSettings.readSync; }
    const std::string& DefaultCheck() const { return FDatabaseSettings.defaultCheck; }
    int Intervallo() const { return FDatabaseSettings.intervallo; }
    int DefaulSyncMethod() const { return FDatabaseSettings.defaulSyncMethod; }
    // Changing the method marks the settings modified; no key is written.
    void setDefaulSyncMethod(int value);
    const AgendaSettings& agendaSettings() const { return FSettings; }
    db::Connection* database() const { return FDatabase.get(); }
    const GoogleConfig& googleConfig() const { return FGoogle; }
    const EngineEnvironment& environment() const { return FEnv; }

  private:
    bool stopRequested() const { return FEnv.stopRequested(); }
    // The entries of a list document (a bad document is logged and gives none).
    DatabaseList databasesOf(const std::string& JSON);
    // Login, counted in the summary when it fails.
    bool loggedIn();
    void closeDatabase();
    // One database of a job (the agendas `entry` names): false when it was skipped (the log
    // says why).
    bool syncDatabase(const DatabaseEntry& entry, bool OnlyCopy);
    // Gives the agenda table its change signal (logged once a day when it cannot); whether it
    // has one.
    bool changeSignal(const std::string& table);
    // One agenda: true when every change of both sides arrived. `marking`: its table's
    // trigger marks its changes (db/ChangeMarks.h).
    bool syncAgenda(TCalendar& C, AgendaTable& table, bool OnlyCopy, bool marking);
    // The marks of the agenda table `table` (db/ChangeMarks.h); none when they cannot be read
    // (logged once a day), and the rows are read in full.
    std::optional<db::ChangeMarks> changeMarks(const std::string& table);
    // After the rows were read: see db::settleChangeMarks (a failure is logged once a day).
    void settleChangeMarks(const std::string& table, const db::ChangeMarks& marks, bool clean);
    // The agenda's local changes into `local`. When `marks` (as the pass began) say nothing
    // changed, its rows are not visited, only the logged deletions are read; the first pass of
    // a day visits them all the same. Whether the rows were visited.
    bool readLocalSide(const std::string& agenda, AgendaTable& table, SyncState* state,
                       const std::optional<db::ChangeMarks>& marks, ChangeList& local);
    // An agenda's progress line: its changes sent and written so far, of all it has.
    struct AgendaProgress {
        const std::function<void(const std::string&, int, int)>& report;
        const std::string& agenda;
        int done = 0;
        int total = 0;
        void step() {
            if (report) report(agenda, done++, total);
        }
    };
    // The agenda's local changes to Google, a batch at a time (a dry run puts them in its
    // plan); held-back deletions stay logged. True when every one sent arrived.
    bool sendLocalChanges(const TCalendar& C, AgendaTable& table, const ChangeList& local,
                          bool holdDeletions, AgendaProgress& progress, SyncState* state);
    // Google's changes read for the agenda, written into it a transaction of a few thousand at
    // a time; cancellations held back are read again next pass. True when every one was written.
    // `googleWon`: the events the pairing preferred to a local change of the same appointment.
    // `rowsLeftToRead`: a write left a row for the next pass to read (LocalWriter).
    bool writeGoogleChanges(const std::string& agenda, const ChangeList& google, AgendaTable& table,
                            bool holdCancelled, AgendaProgress& progress, SyncState* state,
                            const std::unordered_set<const TEvent*>& googleWon,
                            bool& rowsLeftToRead);
    // The agenda's kept state, begun from its rows when it has none; nothing when the database
    // keeps none (the pass then goes by time stamps).
    std::optional<SyncState> keptState(const TCalendar& C, AgendaTable& table);
    // Linked appointments gone from the agenda with nothing in the deletion log, as deletions.
    // Rows linked to a recurring series' own id become the occurrence at their date and time
    // (see AgendaTable::relinkSeriesRows); logged when any did.
    void relinkSeriesRows(const std::string& agenda, AgendaTable& table,
                          const std::set<std::string>& series, SyncState* state);
    void addGoneRows(const std::string& agenda, const AgendaTable& table, const SyncState& state,
                     ChangeList& local);
    // Drops from Google's changes those the agenda already holds: the echoes of this
    // system's own writes (the etag kept), and changes to what the agenda does not hold.
    void dropEchoes(ChangeList& google, const AgendaTable& table, SyncState& state);
    // The database's calendars on Google, or nothing when they could not be listed.
    std::unique_ptr<TCalendarList> listCalendars();
    // Which deletions of an agenda's pass wait for the administrator's confirmation (logged).
    struct HeldDeletions {
        bool local = false;
        bool google = false;
    };
    HeldDeletions holdMassDeletions(const std::string& agenda, const ChangeList& local,
                                    const ChangeList& google, AgendaTable& table);
    // The online-booking hook: changes nothing.
    void AggiornaPrenotazioneOnLine(TEvent& A, const std::string& Agenda, int Conflict);

    EngineEnvironment FEnv;
    GoogleConfig FGoogle;
    GoogleAuthorization FAuth;
    AgendaSettings FSettings;
    std::unique_ptr<db::Connection> FDatabase;
    bool FCodePageText = false;  // FDatabase keeps its text in Windows-1252
    DatabaseSettings FDatabaseSettings;
    TCalendarList FCalendarList;
    bool FListingFailed = false;
    bool FStateKept = false;  // the database being served keeps the sync state
    PassSummary FSummary;
    std::vector<WatchedDatabase> FWatched;
};

}  // namespace ovag
