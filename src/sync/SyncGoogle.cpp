#include "sync/SyncGoogle.h"

#include <exception>

#include "base/FormatSettings.h"
#include "db/ChangeSignals.h"
#include "db/Connection.h"
#include "db/GoogleTableVerify.h"
#include "db/LoginCloud.h"
#include "sync/AgendaIndexes.h"
#include "sync/AgendaTable.h"
#include "sync/ApplyGoogle.h"
#include "sync/DeletionGuard.h"
#include "sync/GoogleCalendars.h"
#include "sync/GoogleEvents.h"
#include "sync/OccurrenceRange.h"
#include "sync/Pairing.h"
#include "sync/PushToGoogle.h"
#include "sync/RowDigest.h"

namespace ovag {
namespace {

constexpr unsigned kAgendaWindowMessage = 3584;  // 0xE00: the agenda window reloads
constexpr std::size_t kWritesPerTransaction = 2500;
constexpr std::size_t kChangesPerBatch = 100;
// The tray's progress text begins with it.
const std::string kProgressHint = "Sincronia con Google - Attendere...\r\n";

}  // namespace

TSyncGoogle::TSyncGoogle(EngineEnvironment env)
    : FEnv(std::move(env)),
      FGoogle(GoogleConfig::load(FEnv.applicationDirectory)),
      FAuth(FEnv, FGoogle) {}

TSyncGoogle::~TSyncGoogle() {
    closeDatabase();
}

void TSyncGoogle::closeDatabase() {
    FDatabase.reset();
    FSettings.release();
}

void TSyncGoogle::setDefaulSyncMethod(int value) {
    if (value != FDatabaseSettings.defaulSyncMethod) FSettings.setModified(true);
    FDatabaseSettings.defaulSyncMethod = value;
}

// --- The database being served.

bool TSyncGoogle::leggiImpostazioni(const DatabaseEntry& entry) {
    closeDatabase();
    FDatabase = creaDatabase(entry, FEnv);
    FDatabase->params().dryRun = FEnv.dryRun();
    FCodePageText = textInCodePage(*FDatabase);
    if (!apriImpostazioni(*FDatabase, FSettings, FEnv)) return false;
    const bool loaded =
        ovag::leggiImpostazioni(*FDatabase, FSettings, FEnv, FDatabaseSettings, FCalendarList);
    FAuth.setClientSecret(FDatabaseSettings.clientSecret);
    return loaded;
}

void TSyncGoogle::SalvaImpostazioni(bool LSync, bool Force) {
    // A dry run stores nothing: no sync token, no LastSync2.
    if (FDatabase && !FEnv.dryRun())
        ovag::SalvaImpostazioni(*FDatabase, FSettings, FDatabaseSettings.window, LSync, Force);
}

// --- Google.

bool TSyncGoogle::Login() {
    return FAuth.Login([this] { SalvaImpostazioni(false, false); });
}

std::unique_ptr<TCalendarList> TSyncGoogle::listCalendars() {
    return GoogleCalendars(FEnv, FGoogle, FAuth.AccessToken(), FAuth.renewal()).list(FSettings);
}

std::unique_ptr<TCalendarList> TSyncGoogle::ListaAgendeGoogle() {
    auto list = listCalendars();
    return list ? std::move(list) : std::make_unique<TCalendarList>();
}

bool TSyncGoogle::CreaCalendario(TCalendar& Cal) {
    if (!GoogleCalendars(FEnv, FGoogle, FAuth.AccessToken(), FAuth.renewal()).create(Cal))
        return false;
    FSettings.ScriviChiave(Cal.Fsummary, Cal.Fid, "Googleid");
    if (FDatabase) {
        try {
            TTableAgVerify().VerificaVersione(*FDatabase, true);
        } catch (const std::exception&) {
            // The deletion log is checked again by every pass.
        }
        AgendaTable(*FDatabase, Cal.TabAgenda(), "", FCodePageText).unlinkAll();
    }
    return true;
}

std::unique_ptr<TCalendar> TSyncGoogle::CreaCalendario(const std::string& nome,
                                                       const std::string& NomeTabella) {
    auto cal = GoogleCalendars(FEnv, FGoogle, FAuth.AccessToken(), FAuth.renewal())
                   .create(nome, NomeTabella);
    if (!cal) return nullptr;
    FSettings.ScriviChiave(cal->Fsummary, cal->Fid, "Googleid");
    if (FDatabase) AgendaTable(*FDatabase, NomeTabella, "", FCodePageText).unlinkAll();
    return cal;
}

// --- Jobs.

DatabaseList TSyncGoogle::databasesOf(const std::string& JSON) {
    std::string problem;
    DatabaseList list = parseDatabaseList(JSON, problem);
    if (!problem.empty()) FEnv.log(problem);
    return list;
}

bool TSyncGoogle::loggedIn() {
    if (Login()) return true;
    FSummary.loginFailed = true;
    return false;
}

void TSyncGoogle::Sincronizza(const std::string& JSON, bool OnlyCopy) {
    Sincronizza(databasesOf(JSON), OnlyCopy);
}

void TSyncGoogle::Sincronizza(const DatabaseList& databases, bool OnlyCopy) {
    if (!loggedIn()) return;
    for (const DatabaseEntry& entry : databases) {
        if (stopRequested()) return;
        bool served = false;
        try {
            if (!leggiImpostazioni(entry)) {
                ++FSummary.databasesFailed;
                continue;
            }
            served = syncDatabase(entry, OnlyCopy);
        } catch (const std::exception& e) {
            // One broken database must not stop the others; its last-sync time stays where it
            // was, so its changes are read again next time.
            FEnv.log("Errore nella sincronizzazione del database " +
                     maskedDatabasePath(entry.path) + ": " +
                     maskedDatabaseMessage(e.what(), entry.path, entry.password));
        }
        if (served) {
            ++FSummary.databases;
            FEnv.hostWindows->sendToWindowClass("TKELT_AGENDA", kAgendaWindowMessage);
        } else {
            ++FSummary.databasesFailed;
        }
    }
}

bool TSyncGoogle::syncDatabase(const DatabaseEntry& entry, bool OnlyCopy) {
    controllaAgendeRemote(false);
    if (FListingFailed) {
        FEnv.log("Elenco dei calendari Google non disponibile: database non sincronizzato");
        return false;
    }
    // MySQL keeps the appointment text enciphered: without the column key nothing can be read
    // or written, and each agenda says so.
    std::string columnKey, keyProblem;
    if (!FDatabase->isFirebird()) {
        try {
            columnKey = ChiaveColonna(FEnv.applicationDirectory);
        } catch (const ColumnKeyMissing& e) {
            keyProblem = e.what();
        }
    }
    // The last-sync time moves only when every change of every agenda arrived: otherwise the
    // next pass reads the local changes from the same time again and offers what is missing.
    bool complete = true;
    const bool addIndexes = agendaIndexesAllowed(FEnv.applicationDirectory);
    // What the last pass agreed on is kept in the database (a dry run makes nothing).
    std::string stateProblem;
    FStateKept = SyncState::ensureTable(*FDatabase, !FEnv.dryRun(), stateProblem);
    if (!stateProblem.empty())
        FEnv.logOnceADay("Tabella " + std::string(SyncState::kTable) +
                         " non creata: le modifiche sono riconosciute solo dall'ora di modifica (" +
                         stateProblem + ")");
    // The tables tell the service of their changes until the next pass (a dry run makes
    // nothing). Not a Firebird file opened without a server: waiting for its events would hold
    // it open, and Firebird gives such a file to one process at a time (the desktop tool, a
    // `once`, the host's tools could not open it while the daemon runs).
    // The triggers are made all the same: their marks spare the pass from visiting the rows of
    // an agenda that did not change (see db/ChangeMarks.h).
    const bool triggers = changeWatchAllowed(FEnv.applicationDirectory) && !FEnv.dryRun();
    const bool watchable = !FDatabase->isFirebird() || !FDatabase->params().server.empty();
    WatchedDatabase watched{entry, FDatabase->params(), {}};
    watched.entry.agendas.clear();
    std::vector<std::string> marked;  // the agendas whose change marks were read
    for (const auto& c : FCalendarList) {
        if (c->FEscludiFromSync || !entry.serves(c->TabAgenda())) continue;
        if (stopRequested()) return false;
        if (!keyProblem.empty()) {
            FEnv.log("Agenda " + c->NomeAgenda() + " non sincronizzata: " + keyProblem);
            complete = false;
            continue;
        }
        if (addIndexes)
            for (const std::string& problem : ensureAgendaIndexes(*FDatabase, c->TabAgenda()))
                FEnv.logOnceADay(problem);
        AgendaTable table(*FDatabase, c->TabAgenda(), columnKey, FCodePageText);
        // Made before the agenda is read: a change after the read is signalled.
        const bool signalled = triggers && changeSignal(c->TabAgenda());
        const bool marking = signalled && FStateKept;
        if (marking) marked.push_back(c->TabAgenda());
        complete = syncAgenda(*c, table, OnlyCopy, marking) && complete;
        watched.agendas.push_back(
            {c->TabAgenda(), c->Fid, c->nextSyncToken(), signalled && watchable});
    }
    if (stopRequested()) return false;
    FWatched.push_back(std::move(watched));
    // A pass of some agendas only leaves what belongs to the whole database as it was.
    const bool whole = entry.agendas.empty();
    // The marks of agendas no longer served would pile up: a pass of every agenda drops them.
    if (whole && triggers && FStateKept && FDatabase->isFirebird()) {
        try {
            db::forgetMarksExcept(*FDatabase, marked);
        } catch (const std::exception& e) {
            FEnv.logOnceADay("Segni delle modifiche delle agende non servite non cancellati (" +
                             std::string(e.what()) + ")");
        }
    }
    SyncWindow& window = FDatabaseSettings.window;
    if (window.forceDate && whole) FSettings.ScriviChiave("ForceDate", "", "LoginGoogle");
    if (window.forceOralegale && window.oralegaleDone && whole)
        FSettings.ScriviChiave("oralegale2015", "0", "Force");
    if (!complete)
        FEnv.log(
            "Sincronizzazione incompleta: le modifiche non arrivate saranno riproposte al "
            "prossimo passaggio");
    SalvaImpostazioni(complete && whole, false);
    return true;
}

bool TSyncGoogle::changeSignal(const std::string& table) {
    const std::string problem = db::ensureChangeSignal(*FDatabase, table);
    if (problem.empty()) return true;
    FEnv.logOnceADay("Agenda " + table +
                     ": le modifiche non sono segnalate al servizio, passano al prossimo "
                     "passaggio periodico (" +
                     problem + ")");
    return false;
}

std::optional<db::ChangeMarks> TSyncGoogle::changeMarks(const std::string& table) {
    try {
        return db::readChangeMarks(*FDatabase, table);
    } catch (const std::exception& e) {
        FEnv.logOnceADay("Agenda " + table +
                         ": segni delle modifiche non letti, righe lette tutte (" +
                         std::string(e.what()) + ")");
        return std::nullopt;
    }
}

void TSyncGoogle::settleChangeMarks(const std::string& table, const db::ChangeMarks& marks,
                                    bool clean) {
    try {
        db::settleChangeMarks(*FDatabase, table, marks, clean);
    } catch (const std::exception& e) {
        // The marks stay: the next pass reads the rows in full.
        FEnv.logOnceADay("Agenda " + table + ": segni delle modifiche non aggiornati (" +
                         std::string(e.what()) + ")");
    }
}

bool TSyncGoogle::readLocalSide(const std::string& agenda, AgendaTable& table, SyncState* state,
                                const std::optional<db::ChangeMarks>& marks, ChangeList& local) {
    const SyncWindow& window = FDatabaseSettings.window;
    const auto add = [&](std::unique_ptr<TEvent> e) { local.add(*e); };
    // The first pass of a day visits the rows whatever the marks say: a change made with the
    // trigger off (a restore, a repair with the triggers disabled) is read then.
    const bool dayBegun = window.lastSync.datePart() != window.initSync.datePart();
    if (marks && marks->unchanged() && !dayBegun && !window.readsByDate()) {
        table.readLoggedDeletions(add);
        return false;
    }
    table.readLocalChanges(add, window, FDatabaseSettings.intervallo, state);
    if (state && !window.readsByDate()) addGoneRows(agenda, table, *state, local);
    return true;
}

void TSyncGoogle::pollGoogle(std::vector<PolledCalendar>& calendars) {
    if (!loggedIn()) {
        for (PolledCalendar& c : calendars) c.answer = PolledCalendar::Answer::Failed;
        return;
    }
    GoogleEventReader reader(FEnv, FGoogle, FAuth.AccessToken(), FSettings, FAuth.renewal());
    for (PolledCalendar& c : calendars) {
        if (stopRequested()) return;
        TCalendar cal;
        cal.Fid = c.calendarId;
        c.answer = c.syncToken.empty() ? PolledCalendar::Answer::NotAsked
                                       : reader.changedSince(cal, c.syncToken);
    }
}

bool TSyncGoogle::syncAgenda(TCalendar& C, AgendaTable& table, bool OnlyCopy, bool marking) {
    ++FSummary.agendas;
    FCalendarList.setCurCalendar(&C);
    const SyncWindow& window = FDatabaseSettings.window;
    const int slot = FDatabaseSettings.intervallo;
    if (window.forceOralegale) {
        if (FEnv.plan)
            FEnv.plan->note(C.NomeAgenda(),
                            "the 2015 daylight-saving repair would delete the calendar's events "
                            "from 29/03/2015 and send the agenda's again");
        else
            CancellaAppGoogleDaData(C, DateTime::fromDate(2015, 3, 29));
    }

    GoogleEventReader reader(FEnv, FGoogle, FAuth.AccessToken(), FSettings, FAuth.renewal());
    const OccurrenceRange range =
        OccurrenceRange::around(FEnv.localNow(), FGoogle.recurrenceHorizonDays);
    reader.setOccurrenceRange(range);
    const DateTime occurrencesReadTo = reader.occurrencesReadTo(C);
    // A calendar whose occurrences were never read was read as series and single events:
    // its token serves only that query. It is read once in full, occurrences and all.
    if (!OnlyCopy && occurrencesReadTo == DateTime() && !window.readsByDate())
        reader.setSyncToken(C, "");
    const std::string tokenBefore = C.nextSyncToken();
    // Each side's changes are held as their keys, the events written out as they are read:
    // the pass needs no memory for the size of a mass import (see ChangeList).
    ChangeList google;  // Google's changes for the calendar
    reader.spoolInto(&google);
    bool googleRead = true;
    if (!OnlyCopy) {
        googleRead = reader.ListaAppuntamenti(C, window, slot, "", "");
        // The days that came inside the horizon since the last pass: their occurrences.
        if (googleRead && occurrencesReadTo != DateTime() && occurrencesReadTo < range.to)
            googleRead = reader.readOccurrences(C, occurrencesReadTo, range.to, slot);
    }
    ChangeList local;  // the agenda's local changes and logged deletions
    const std::string& agenda = C.NomeAgenda();
    std::optional<SyncState> state = keptState(C, table);
    relinkSeriesRows(agenda, table, reader.seriesMet(), state ? &*state : nullptr);
    // The marks are read before the rows: a change they hold is in what the rows say.
    std::optional<db::ChangeMarks> marks;
    if (marking && state) marks = changeMarks(table.name());
    const bool rowsRead = readLocalSide(agenda, table, state ? &*state : nullptr, marks, local);
    if (state && !window.readsByDate() && !OnlyCopy) dropEchoes(google, table, *state);
    PairedChanges paired;  // the changes the pairing met, as it left them
    std::unordered_set<const TEvent*> googleWon;
    if (!OnlyCopy) {
        pairChanges(
            local, google, paired, FSummary,
            [&](TEvent& g) { AggiornaPrenotazioneOnLine(g, agenda, 1); },
            [&](const TEvent& l, const TEvent& g, bool agendaWins) {
                FEnv.settled(agenda, l, g, agendaWins);
                if (!agendaWins) googleWon.insert(&g);
            },
            [&](TEvent& l, const TEvent& g) {
                // Both sides end up as the agenda has it: what Google holds alike is not sent
                // (a title longer than the agenda keeps stays whole).
                const RowDigest mine = RowDigest::of(l);
                l.changed = mine.differingFrom(table.digestAsStored(g, mine));
            });
    }

    // An event preferred by the pairing and then dropped by it (a later local deletion of the
    // same appointment) is freed: its address may come back for another event read.
    if (!googleWon.empty()) {
        std::unordered_set<const TEvent*> kept;
        for (const auto& g : paired.google) kept.insert(g.get());
        std::erase_if(googleWon, [&](const TEvent* g) { return !kept.contains(g); });
    }

    // Deleting most of an agenda at once, on either side, waits for a confirmation.
    const HeldDeletions held = holdMassDeletions(agenda, local, google, table);
    AgendaProgress progress{FEnv.progress, agenda, 0,
                            static_cast<int>(local.size() + (OnlyCopy ? 0 : google.size()))};
    progress.step();
    SyncState* kept = state ? &*state : nullptr;
    const int failuresBefore = FSummary.failures;
    const bool allSent =
        sendLocalChanges(C, table, local, held.local, progress, kept) && !held.local;
    bool rowsLeftToRead = false;
    const bool allWritten = (OnlyCopy || writeGoogleChanges(agenda, google, table, held.google,
                                                            progress, kept, googleWon,
                                                            rowsLeftToRead)) &&
                            !held.google;
    google.clear();
    C.Clear();
    if (stopRequested()) return false;
    // What the marks said is settled once the rows were read: their marks go when every
    // change arrived; otherwise (a change held back, failed or refused: a refused one is
    // offered again for a day; a row left to be read again) the agenda stays marked for the
    // next pass to read it in full.
    if (marks && (rowsRead || rowsLeftToRead))
        settleChangeMarks(table.name(), *marks,
                          allSent && FSummary.failures == failuresBefore && !rowsLeftToRead);
    // The calendar keeps the token its read ended with: a fresh one asked for now would pass
    // over what Google changed while this agenda was served. The next read brings back this
    // pass's own writes too; they are recognised by what the rows already hold. Google's
    // changes that could not be written are read again from the token before the read.
    if (!allWritten) reader.setSyncToken(C, tokenBefore);
    if (googleRead && allWritten && !OnlyCopy && !FEnv.dryRun())
        reader.setOccurrencesReadTo(C, range.to);
    SalvaImpostazioni(false, false);
    return googleRead && allSent && allWritten;
}

std::optional<SyncState> TSyncGoogle::keptState(const TCalendar& C, AgendaTable& table) {
    if (!FStateKept) return std::nullopt;
    std::optional<SyncState> state(std::in_place, *FDatabase, C.TabAgenda());
    if (!state->empty()) return state;
    // The first pass since the state began: the linked rows not changed since the last sync
    // are what both sides agree on; the others are changes, sent as before. A dry run records
    // nothing, so it goes by time stamps.
    if (FEnv.dryRun()) return std::nullopt;
    if (const int n = table.keepSyncedRows(*state, FDatabaseSettings.window.lastSync); n > 0)
        FEnv.log("Agenda " + C.NomeAgenda() + ": stato di sincronizzazione registrato per " +
                 std::to_string(n) + " appuntamenti collegati a Google");
    return state;
}

void TSyncGoogle::relinkSeriesRows(const std::string& agenda, AgendaTable& table,
                                   const std::set<std::string>& series, SyncState* state) {
    if (series.empty() || FEnv.dryRun()) return;
    int relinked = 0;
    table.inTransaction([&] {
        for (const std::string& id : series) relinked += table.relinkSeriesRows(id, state);
    });
    if (relinked > 0)
        FEnv.log("Agenda " + agenda + ": " + std::to_string(relinked) +
                 " appuntamenti collegati a una serie ricorrente di Google ora collegati alla "
                 "propria occorrenza");
}

void TSyncGoogle::addGoneRows(const std::string& agenda, const AgendaTable& table,
                              const SyncState& state, ChangeList& local) {
    const std::vector<std::string> gone = state.goneRows(table.name());
    if (gone.empty()) return;
    FEnv.log("Agenda " + agenda + ": " + std::to_string(gone.size()) +
             " appuntamenti collegati a Google non sono più nell'agenda e LOG_GOOGLE non ne "
             "registra la cancellazione (trigger assente o disattivato?): cancellati anche su "
             "Google");
    for (const std::string& id : gone) {
        TEvent e;
        e.change = ChangeKind::Deletion;
        e.id = id;
        local.add(e);
    }
}

void TSyncGoogle::dropEchoes(ChangeList& google, const AgendaTable& table, SyncState& state) {
    const auto echo = [&](std::size_t i, const KeptState& kept) {
        const std::unique_ptr<TEvent> g = google.read(i);
        return (!kept.etag.empty() && kept.etag == std::string_view(g->etag)) ||
               table.digestAsStored(*g, kept.digest) == kept.digest;
    };
    std::size_t live = 0;
    for (std::size_t i = 0; i < google.positions(); ++i)
        live += !google.removed(i) && !google.cancelled(i);
    if (live <= SyncState::kIdsOneByOne) {
        for (std::size_t i = 0; i < google.positions(); ++i) {
            if (google.removed(i) || google.cancelled(i)) continue;
            if (const KeptState* kept = state.find(std::string(google.id(i)));
                kept && echo(i, *kept))
                google.remove(i);
        }
        return;
    }
    // Many events (the echoes of a pass that sent thousands): one read of the agenda's kept
    // state, each appointment compared as it comes and none of them held.
    state.forEachKept([&](const std::string& id, const KeptState& kept) {
        if (const std::optional<std::size_t> i = google.withId(id);
            i && !google.cancelled(*i) && echo(*i, kept))
            google.remove(*i);
    });
}

bool TSyncGoogle::sendLocalChanges(const TCalendar& C, AgendaTable& table, const ChangeList& local,
                                   bool holdDeletions, AgendaProgress& progress, SyncState* state) {
    const std::string& agenda = C.NomeAgenda();
    bool allSent = true;
    GooglePush push(FEnv, FGoogle, FAuth, table, C.Fid, FDatabaseSettings.window, FSummary, state);
    // Local changes go a hundred at a time: the ids of the batch's new appointments are
    // written in one transaction before the first of them leaves, and the records of what
    // arrived in one transaction after the last, instead of two commits for each.
    push.deferRecords();
    std::size_t i = 0;  // the tray's count of local changes sent
    const std::size_t count = local.size();
    std::vector<TEvent*> batch;
    const auto sendBatch = [&] {
        std::vector<TEvent*> ready;
        table.inTransaction([&] {
            for (TEvent* e : batch)
                if (e->change != ChangeKind::Insert || !e->id.empty() || push.reserve(*e))
                    ready.push_back(e);
        });
        progress.done += static_cast<int>(batch.size() - ready.size());  // nothing left to send
        for (TEvent* e : ready) {
            if (stopRequested()) break;
            FEnv.interaction->showProgress(kProgressHint + C.Fsummary + " App " +
                                           std::to_string(++i) + "/" + std::to_string(count));
            const StepResult r = push.AggiornaGoogle(*e, e->change);
            if (!r.ok && r.again) allSent = false;
            progress.step();
        }
        push.flush();
        batch.clear();
    };
    local.forEachBatch(kChangesPerBatch, [&](const std::vector<TEvent*>& events) {
        for (TEvent* e : events) {
            if (stopRequested()) return false;
            const bool heldBack = holdDeletions && e->change == ChangeKind::Deletion;
            if (FEnv.plan) {
                // A dry run sends nothing: the change goes into the plan.
                FEnv.plan->toGoogle(agenda, *e, heldBack);
                continue;
            }
            if (heldBack) continue;  // stays logged
            batch.push_back(e);
        }
        // The events given live until this returns: the batch is sent now.
        if (!batch.empty()) sendBatch();
        return !stopRequested();
    });
    return allSent;
}

bool TSyncGoogle::writeGoogleChanges(const std::string& agenda, const ChangeList& google,
                                     AgendaTable& table, bool holdCancelled,
                                     AgendaProgress& progress, SyncState* state,
                                     const std::unordered_set<const TEvent*>& googleWon,
                                     bool& rowsLeftToRead) {
    bool allWritten = true;
    LocalWriter writer(FEnv, table, agenda, FDatabaseSettings.defaulSyncMethod, FSummary, state);
    // Google's changes go in a few thousand to a transaction: one commit (one flush to disk
    // of every page written) for each of them, or for a few hundred, would cost more than
    // the writes, and more the larger the agenda (each commit writes the index pages its
    // writes touched, scattered over an index that grows with the agenda). A batch lost to a
    // crash or a failed commit is read again from the calendar's token, which moves only
    // after it. In a dry run the writer decides as for real on a database that takes no
    // write; what it counted is what a pass would do.
    std::size_t i = 0;  // the tray's count of Google's changes written
    const std::size_t count = google.size();
    google.forEachBatch(kWritesPerTransaction, [&](const std::vector<TEvent*>& events) {
        FDatabase->runInTransaction([&] {
            for (TEvent* g : events) {
                if (stopRequested()) return;
                FEnv.interaction->showProgress(kProgressHint + "Google App " + std::to_string(++i) +
                                               "/" + std::to_string(count));
                if (holdCancelled && g->status == "cancelled") {  // read next pass
                    if (FEnv.plan) FEnv.plan->add(agenda, PassPlan::Action::HeldBack, *g);
                    continue;
                }
                const PassSummary before = FSummary;
                if (!writer.AggiornaOrvanta(*g, googleWon.contains(g))) allWritten = false;
                if (FEnv.plan) FEnv.plan->fromGoogle(agenda, *g, before, FSummary);
                AggiornaPrenotazioneOnLine(*g, agenda, 0);
                progress.step();
            }
        });
        return !stopRequested();
    });
    rowsLeftToRead = writer.rowsLeftToRead();
    return allWritten;
}

TSyncGoogle::HeldDeletions TSyncGoogle::holdMassDeletions(const std::string& agenda,
                                                          const ChangeList& local,
                                                          const ChangeList& google,
                                                          AgendaTable& table) {
    const DeletionGuard guard(FEnv.applicationDirectory);
    // Which agendas wait for a confirmation, as confirm-deletions and status read it (`what`
    // empty: none here). Only a record: a file that cannot be written must not stop the
    // pass, which holds back or applies the deletions all the same; a dry run records nothing.
    const auto record = [&](const std::string& what) {
        if (FEnv.dryRun()) return;
        try {
            guard.recordHeld(agenda, what);
        } catch (const std::exception& e) {
            FEnv.log("Cancellazioni trattenute dell'agenda " + agenda +
                     " non registrate in OVAgGoogle.ini: " + e.what());
        }
    };
    int localDeletions = 0, cancellations = 0;
    for (std::size_t i = 0; i < local.positions(); ++i)
        localDeletions += !local.removed(i) && local.deletion(i);
    for (std::size_t i = 0; i < google.positions(); ++i)
        cancellations += !google.removed(i) && google.cancelled(i);
    // Most passes delete a few appointments at most: nothing more to count or ask.
    if (!guard.aboveMinimum(localDeletions) && !guard.aboveMinimum(cancellations)) {
        if ((localDeletions > 0 || cancellations > 0) && guard.confirmed(agenda) && !FEnv.dryRun())
            guard.useUp(agenda);
        record("");
        return {};
    }
    // Only cancellations that would delete a row count (not the echoes of deletions made here).
    int googleDeletions = 0;
    for (std::size_t i = 0; i < google.positions(); ++i)
        if (!google.removed(i) && google.cancelled(i) &&
            table.linkedEntryId(std::string(google.id(i))))
            ++googleDeletions;
    if (guard.confirmed(agenda)) {
        // A confirmation lets this pass apply what it finds, and is used up by it.
        if (!FEnv.dryRun()) guard.useUp(agenda);
        record("");
        return {};
    }
    const int appointments = table.countAppointments();
    HeldDeletions held;
    held.local = guard.needsConfirmation(localDeletions, appointments + localDeletions);
    held.google = guard.needsConfirmation(googleDeletions, appointments);
    const std::string howToConfirm =
        " (per confermarle: OVAgGoogleSvc confirm-deletions \"" + agenda + "\")";
    if (held.local)
        FEnv.log("Cancellazioni dell'agenda " + agenda +
                 " non inviate a Google: " + std::to_string(localDeletions) + " appuntamenti su " +
                 std::to_string(appointments + localDeletions) + howToConfirm);
    if (held.google)
        FEnv.log("Cancellazioni di Google non applicate all'agenda " + agenda + ": " +
                 std::to_string(googleDeletions) + " appuntamenti su " +
                 std::to_string(appointments) + howToConfirm);
    std::string what;
    if (held.local)
        what = std::to_string(localDeletions) + " of " +
               std::to_string(appointments + localDeletions) + " appointments deleted here";
    if (held.google)
        what += (what.empty() ? "" : ", ") + std::to_string(googleDeletions) + " of " +
                std::to_string(appointments) + " appointments deleted on Google";
    record(what);
    return held;
}

void TSyncGoogle::AggiornaPrenotazioneOnLine(TEvent&, const std::string&, int) {}

void TSyncGoogle::CancellaAppGoogleDaData(TCalendar& cal, DateTime d) {
    if (!FDatabase) return;
    SyncWindow& window = FDatabaseSettings.window;
    GoogleEventReader reader(FEnv, FGoogle, FAuth.AccessToken(), FSettings, FAuth.renewal());
    reader.ListaAppuntamenti(cal, window, FDatabaseSettings.intervallo, "", dateToText(d));
    // Deleting the events needs no column key: only ENTRYID and LOG_GOOGLE are touched.
    AgendaTable table(*FDatabase, cal.TabAgenda(), "", FCodePageText);
    GooglePush push(FEnv, FGoogle, FAuth, table, cal.Fid, window, FSummary);
    for (const auto& e : cal) push.AggiornaGoogle(*e, ChangeKind::Deletion);
    cal.Clear();
    table.unlinkFrom2015(window.lastSync.addMinutes(1));
    reader.richiediNuovoSyncToken(cal);
    window.oralegaleDone = true;
}

void TSyncGoogle::SincronizzaCreaAgende(const std::string& JSON, bool deleteag) {
    SincronizzaCreaAgende(databasesOf(JSON), deleteag);
}

void TSyncGoogle::SincronizzaCreaAgende(const DatabaseList& databases, bool deleteag) {
    if (!loggedIn()) return;
    for (const DatabaseEntry& entry : databases) {
        try {
            if (!leggiImpostazioni(entry)) continue;
            if (deleteag) {
                cancellaAgendeRemote();
            } else {
                controllaAgendeRemote(true);
            }
            SalvaImpostazioni(false, false);
            ++FSummary.databases;
        } catch (const std::exception& e) {
            FEnv.log("Errore nella verifica delle agende del database " +
                     maskedDatabasePath(entry.path) + ": " +
                     maskedDatabaseMessage(e.what(), entry.path, entry.password));
            ++FSummary.databasesFailed;
        }
    }
}

void TSyncGoogle::controllaAgendeRemote(bool creafile) {
    const std::unique_ptr<TCalendarList> listed = listCalendars();
    FListingFailed = !listed;
    const TCalendarList none;
    const TCalendarList& g = listed ? *listed : none;
    std::vector<std::string> tables;  // whose deletion-log trigger is checked
    for (const auto& c : FCalendarList) {
        if (c->FEscludiFromSync) continue;
        // Each side converts its own times, but a calendar in another zone than the agenda's
        // shows the appointments at other hours on the phone: worth a line.
        if (const int i = c->Fid.empty() ? -1 : g.IndexOfId(c->Fid);
            i >= 0 && !FEnv.agendaZone.empty()) {
            const std::string& zone = (*std::next(g.begin(), i))->FtimeZone;
            if (!zone.empty() && zone != FEnv.agendaZone)
                FEnv.log("Il calendario Google dell'agenda " + c->NomeAgenda() +
                         " usa il fuso orario " + zone + ", l'agenda " + FEnv.agendaZone);
        }
        if (c->Fid.empty()) {
            if (creafile) {
                if (!CreaCalendario(*c))
                    FEnv.log("Controllo Agende Remote - Errore creazione agenda " + c->Fsummary);
            } else {
                c->FEscludiFromSync = true;
            }
        } else if (g.IndexOfId(c->Fid) < 0) {
            c->FEscludiFromSync = true;
            if (creafile) {
                if (CreaCalendario(*c)) {
                    c->FEscludiFromSync = false;
                } else {
                    FEnv.log("Controllo Agende Remote - agenda non trovata su Google: " +
                             c->Fsummary + " id: " + c->Fid);
                }
            }
        }
        tables.push_back(c->TabAgenda());
    }
    // The check creates a missing deletion log or trigger: a dry run only reads.
    if (FDatabase && !FEnv.dryRun()) TTableAgVerify::VerificaTrigger(*FDatabase, tables);
}

void TSyncGoogle::cancellaAgendeRemote() {
    const std::unique_ptr<TCalendarList> g = ListaAgendeGoogle();
    const GoogleCalendars calendars(FEnv, FGoogle, FAuth.AccessToken(), FAuth.renewal());
    for (const auto& c : FCalendarList) {
        if (!c->Fid.empty() && g->IndexOfId(c->Fid) >= 0) calendars.remove(c->Fid);
        if (FSettings.loaded()) {
            FSettings.ScriviChiave(c->Fid, "", "nextSyncToken");
            FSettings.ScriviChiave(c->Fid, "", kOccurrencesSection);
            FSettings.ScriviChiave(c->Fsummary, "", "Googleid");
            FSettings.setModified(true);
        }
        if (FDatabase) AgendaTable(*FDatabase, c->TabAgenda(), "", FCodePageText).unlinkAll();
    }
    FDatabaseSettings.window.initSync = DateTime();
    SalvaImpostazioni(true, false);
}

}  // namespace ovag
