// The engine's jobs: the two-way pass, and the check, creation and removal of the agendas'
// Google calendars.
#include <exception>

#include "db/Connection.h"
#include "db/GoogleTableVerify.h"
#include "db/LoginCloud.h"
#include "settings/DiagnosticLog.h"
#include "sync/GoogleRequest.h"
#include "sync/ImpostazioniAgenda.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

// Sent to every window of class TKELT_AGENDA after a database has been served, once per database.
constexpr unsigned kAgendaWindowMessage = 3584;  // 0xE00: the agenda window reloads

// One database of the job's list. An entry without a path is dropped, and an empty user or
// password takes the defaults.
struct DatabaseEntry {
    std::string path, user, password;
};

// The entries of the database list document, in order. `dequote` strips enclosing double
// quotes from each value. A document that is not a list is logged and gives no entries.
std::vector<DatabaseEntry> databaseEntries(const std::string& json, bool dequote) {
    std::vector<DatabaseEntry> entries;
    // With exceptions off, malformed text parses to a discarded value, which is not an object. It
    // therefore takes the logged branch below instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    // find is only called on an object. Otherwise end() stands for "not found", so the test below
    // never touches a missing member.
    const auto list = doc.is_object() ? doc.find("database") : doc.end();
    if (!doc.is_object() || list == doc.end() || !list->is_array()) {
        // Not the text itself: its paths may hold database passwords.
        ScriviLog("Elenco dei database non valido (" + std::to_string(json.size()) +
                  " caratteri): nessun database sincronizzato");
        return entries;
    }
    for (const auto& item : *list) {
        const auto value = [&](const char* key) {
            const std::string v = textOf(item, key);
            return dequote ? dequoted(v) : v;
        };
        DatabaseEntry e{value("path"), value("user"), value("password")};
        // An entry without a path is skipped without a log line and is not counted as failed.
        if (e.path.empty()) continue;
        if (e.user.empty()) e.user = kDefaultDbUser;
        if (e.password.empty()) e.password = kDefaultDbPassword;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

// A failed login touches no database. Each database ends counted once, as served or as failed,
// unless a stop returns first and leaves the rest uncounted.
void TSyncGoogle::Sincronizza(const std::string& JSON, bool OnlyCopy) {
    if (!Login()) {
        FSummary.loginFailed = true;
        return;
    }
    for (const DatabaseEntry& entry : databaseEntries(JSON, true)) {
        if (stopRequested()) return;
        bool served = false;
        try {
            // The `continue` skips the counting below, so a database whose settings cannot be read
            // is counted as failed only here.
            if (!leggiImpostazioni(entry.path, entry.user, entry.password)) {
                ++FSummary.databasesFailed;
                continue;
            }
            served = syncDatabase(OnlyCopy);
        } catch (const std::exception& e) {
            // One broken database must not stop the others; its last-sync time stays where it
            // was, so its changes are read again next time.
            ScriviLog("Errore nella sincronizzazione del database " +
                      maskedDatabasePath(entry.path) + ": " + e.what());
        }
        // Only a database whose pass returned true is counted and has its agenda windows reloaded.
        // A false return or an exception counts it as failed.
        if (served) {
            ++FSummary.databases;
            FHostWindows->sendToWindowClass("TKELT_AGENDA", kAgendaWindowMessage);
        } else {
            ++FSummary.databasesFailed;
        }
    }
}

bool TSyncGoogle::syncDatabase(bool OnlyCopy) {
    // Without creation, an agenda with no id, or with an id missing from Google's listing, is only
    // marked excluded here.
    controllaAgendeRemote(false);
    if (FListingFailed) {
        ScriviLog("Elenco dei calendari Google non disponibile: database non sincronizzato");
        return false;
    }
    for (const auto& c : FCalendarList) {
        if (c->FEscludiFromSync) continue;
        if (stopRequested()) return false;
        // A missing column key skips only that agenda. Any other exception leaves the database and
        // is caught in Sincronizza.
        if (!DBAgenda->isFirebird()) {
            try {
                ChiaveColonna();
            } catch (const ColumnKeyMissing& e) {
                ScriviLog("Agenda " + c->NomeAgenda() + " non sincronizzata: " + e.what());
                continue;
            }
        }
        syncAgenda(*c, OnlyCopy);
    }
    // A stop returns before LastSync2 advances, so the changes of this pass are read again next
    // time.
    if (stopRequested()) return false;
    if (FForceDate) ScriviChiave("ForceDate", "", "LoginGoogle");
    if (FForceOralegale && ScriviForceOralegale) ScriviChiave("oralegale2015", "0", "Force");
    // LSync records the job's start as LastSync2. This happens only after every included agenda
    // ran without a stop.
    SalvaImpostazioni(true, false);
    return true;
}

// The order is: read Google's events, read the local appointments, check duplicates, push local
// changes to Google, apply Google's events locally, then take a new sync token.
void TSyncGoogle::syncAgenda(TCalendar& C, bool OnlyCopy) {
    ++FSummary.agendas;
    FCalendarList.setCurCalendar(&C);
    if (FForceOralegale) CancellaAppGoogleDaData(DateTime::fromDate(2015, 3, 29));
    bool googleRead = true;
    // With OnlyCopy Google is not read and googleRead stays true, so a new token is still asked
    // for below.
    if (!OnlyCopy) googleRead = ListaAppuntamenti("", "");
    ListaAppuntamentiOrvanta();
    if (!OnlyCopy) ControllaDoppioAppuntamenti();

    for (std::size_t i = 0; i < FCalendarOrvanta.Count() && !stopRequested(); ++i) {
        TEvent& e = *FCalendarOrvanta.Item(i);
        // A status that is not a number gives -1, because stoi's exceptions are swallowed. For
        // example "2" gives 2, and "" gives -1.
        int tipo = -1;
        try {
            tipo = std::stoi(e.status);
        } catch (const std::exception&) {
        }
        AggiornaGoogle(e, tipo);
    }
    FCalendarOrvanta.Clear();

    // Google's events reach the agenda rows and the online bookings only in a full pass.
    if (!OnlyCopy) {
        for (const auto& g : C) {
            if (stopRequested()) break;
            AggiornaOrvanta(*g);
            AggiornaPrenotazioneOnLine(*g, C.NomeAgenda(), 0);
        }
    }
    C.Clear();
    // A stop leaves before the new token and the save, so the old token stays stored.
    if (stopRequested()) return;
    // A failed read keeps the old token: asking a fresh one now would skip Google's unread
    // changes for good.
    if (googleRead) {
        std::string result;
        richiediNuovoSyncToken(result);
    }
    // LSync is false here: per-agenda values are saved, while LastSync2 is written only by
    // syncDatabase once all agendas are done.
    SalvaImpostazioni(false, false);
}

// This job has no stop check. A database whose settings cannot be read is skipped without being
// counted, unlike in Sincronizza.
void TSyncGoogle::SincronizzaCreaAgende(const std::string& JSON, bool deleteag) {
    if (!Login()) {
        FSummary.loginFailed = true;
        return;
    }
    for (const DatabaseEntry& entry : databaseEntries(JSON, true)) {
        try {
            if (!leggiImpostazioni(entry.path, entry.user, entry.password)) continue;
            if (deleteag) {
                cancellaAgendeRemote();
            } else {
                controllaAgendeRemote(true);
            }
            // LSync is false, so LastSync2 is left as it was by calendar checks and creation.
            SalvaImpostazioni(false, false);
            ++FSummary.databases;
        } catch (const std::exception& e) {
            ScriviLog("Errore nella verifica delle agende del database " +
                      maskedDatabasePath(entry.path) + ": " + e.what());
            ++FSummary.databasesFailed;
        }
    }
}

void TSyncGoogle::controllaAgendeRemote(bool creafile) {
    // Google's calendars are listed once per call, and each agenda's id is looked up in that
    // listing.
    const std::unique_ptr<TCalendarList> g = ListaAgendeGoogle();
    for (const auto& c : FCalendarList) {
        if (c->FEscludiFromSync) continue;
        if (c->Fid.empty()) {
            if (creafile) {
                if (!CreaCalendario(*c))
                    ScriviLog("Controllo Agende Remote - Errore creazione agenda " + c->Fsummary);
            } else {
                c->FEscludiFromSync = true;
            }
        } else if (g->IndexOfId(c->Fid) < 0) {
            c->FEscludiFromSync = true;
            if (creafile) {
                if (CreaCalendario(*c)) {
                    c->FEscludiFromSync = false;
                } else {
                    ScriviLog("Controllo Agende Remote - agenda non trovata su Google: " +
                              c->Fsummary + " id: " + c->Fid);
                }
            }
        }
        // The trigger is checked for every agenda that was included when the loop reached it, even
        // one just excluded above.
        if (DBAgenda) TTableAgVerify::VerificaTrigger(*DBAgenda, c->TabAgenda());
    }
}

// Runs over every agenda, excluded ones too. A failed removal is logged and the local unlinking
// below goes on.
void TSyncGoogle::cancellaAgendeRemote() {
    const std::unique_ptr<TCalendarList> g = ListaAgendeGoogle();
    for (const auto& c : FCalendarList) {
        if (!c->Fid.empty() && g->IndexOfId(c->Fid) >= 0) {
            try {
                GoogleRequest(FGoogle, FAccessToken)
                    .del("calendar/v3/users/me/calendarList/" + pathId(c->Fid));
            } catch (const std::exception& e) {
                ScriviLog("Rimozione del calendario " + c->Fid + " non riuscita: " + e.what());
            }
        }
        // Without a loaded settings document, the token and Googleid keys stay.
        if (IniDocument* doc = AgendaSettingsStore::instance().document()) {
            doc->deleteKey("nextSyncToken", c->Fid);
            doc->deleteKey("Googleid", c->Fsummary);
            AgendaSettingsStore::instance().setModified(true);
        }
        // Every row of the agenda loses its event id, so nothing stays linked to the removed
        // calendar.
        if (DBAgenda) DBAgenda->execute("Update " + c->TabAgenda() + " set ENTRYID = null");
    }
    // A zero start makes the save below clear LastSync2, so the next pass is a first pass that
    // reads by date.
    FInitSync = DateTime();
    SalvaImpostazioni(true, false);
}

}  // namespace ovag
