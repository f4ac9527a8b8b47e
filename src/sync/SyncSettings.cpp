#include "sync/SyncSettings.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "db/SqlText.h"
#include "settings/ServiceIni.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

constexpr const char* kSettingsQuery = "Select * From IMPOSTAZIONI";

// Today's local date one calendar year back (29 February becomes 28 February).
DateTime oneYearBefore(DateTime today) {
    const DateParts d = today.parts();
    const int year = d.year - 1;
    return DateTime::fromDate(year, d.month, std::min(d.day, daysInMonth(year, d.month)));
}

// Stamps are whole seconds: a pass begun in the second in which the last complete one began
// would stamp rows with a time not after the last-sync time, and a row stamped with its
// event's id whose insert then failed would not be read again (see GooglePush). Such a pass
// (one asked for by hand just after the timer's) begins in the next second instead. A clock
// set back needs no more: the last-sync time is then taken as now (readWindow). A clock that
// does not move on within that time, or a stop, is not waited for: the pass then stamps a new
// appointment's rows once its event is made.
DateTime startAfter(DateTime lastSync, DateTime now, const EngineEnvironment& env) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(1100);
    while (DateTime::compareToSecond(now, lastSync) <= 0 && !env.stopRequested() &&
           Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = env.utcNow().wholeSecond();
    }
    return now;
}

// The sync window and the line telling from when this pass reads.
void readWindow(const AgendaSettings& settings, DateTime now, DateTime today,
                DatabaseSettings& out) {
    SyncWindow& w = out.window;
    try {
        std::string t = settings.LeggiChiave("LastSync2", "LoginGoogle", "");
        if (t.empty()) {
            w.lastSync = now.addDays(-1);
            out.readSync = "Prima sincronizzazione: dal " + dateTimeToText(UTCToLocal(w.lastSync));
            w.firstSync = true;
        } else {
            replaceAll(t, ":", ".");
            w.lastSync = textToDateTime(t);
            if (w.lastSync < oneYearBefore(today)) {
                w.lastSync = now.addDays(-1);
                w.firstSync = true;
            } else {
                w.firstSync = false;
            }
            out.readSync =
                "Prossima sincronizzazione: dal " + dateTimeToText(UTCToLocal(w.lastSync));
        }
    } catch (const std::exception&) {
        w.lastSync = now;
        out.readSync = "Prima sincronizzazione: dal " + dateTimeToText(UTCToLocal(now));
        w.firstSync = true;
    }
    if (w.lastSync.days() == 0 || w.lastSync > now) w.lastSync = now;
}

}  // namespace

std::unique_ptr<db::Connection> creaDatabase(const DatabaseEntry& entry,
                                             const EngineEnvironment& env) {
    TRecDatabase rec;
    LeggiRecDatabase(entry.path, rec, *env.cloud);
    if (!rec.isMySql()) {
        if (!entry.user.empty()) rec.user = entry.user;
        if (!entry.password.empty()) rec.pwd = entry.password;
    }
    auto connection = CreaConnessione(rec, false, 3, env.applicationDirectory);
    // What the engine writes needs no pass after it: the tables' change signals pass over it.
    connection->params().serviceSession = true;
    return connection;
}

bool textInCodePage(db::Connection& database) {
    if (!database.isFirebird()) return false;
    database.connect();
    return database.characterSet() == "WIN1252";
}

bool apriImpostazioni(db::Connection& database, AgendaSettings& settings,
                      const EngineEnvironment& env) {
    db::Query q(database, kSettingsQuery);
    q.open();
    std::string text = q.eof() ? "" : q.text("IMPOSTAZIONI");
    if (q.recordCount() > 1) {
        // Exactly the first row must remain. Deleting and inserting again in one transaction:
        // a failure in between must not leave the table without its settings.
        const db::Row first = q.currentRow();
        database.runInTransaction([&] {
            database.execute("Delete from IMPOSTAZIONI");
            db::insertRow(database, "IMPOSTAZIONI", first);
        });
    }
    if (text.empty()) env.log("Impossibile leggere le impostazioni dell'agenda");
    settings.load(text);
    return !text.empty();
}

bool leggiImpostazioni(db::Connection& database, AgendaSettings& settings,
                       const EngineEnvironment& env, DatabaseSettings& out,
                       TCalendarList& calendars) {
    // To the whole second, as LastSync2 stores it: rows stamped with the start of the job must
    // not count as changed again by the next pass, which reads from the stored text.
    const DateTime now = env.utcNow().wholeSecond();
    out = DatabaseSettings();
    calendars.Clear();

    out.clientSecret = settings.LeggiChiave("ClientSecret", "LoginGoogle", "");
    readWindow(settings, now, env.localNow().datePart(), out);
    // A first pass reads by date, and so does the next one should it not end complete.
    out.window.initSync = out.window.firstSync ? now : startAfter(out.window.lastSync, now, env);

    out.defaulSyncMethod = textToInt(settings.LeggiChiave("DefaulSyncMethod", "LoginGoogle", "1"));
    out.defaultCheck = settings.LeggiChiave("defaultCheck", "LoginGoogle", std::string(56, '1'));
    if (out.defaultCheck.empty()) return false;
    out.window.forceDate = settings.LeggiChiave("ForceDate", "LoginGoogle", "") == "1";
    if (env.localNow() < DateTime::fromDate(2015, 3, 30))
        out.window.forceOralegale = settings.LeggiChiave("oralegale2015", "Force", "1") == "1";
    out.intervallo = textToInt(settings.LeggiChiave("intervallo", "Orari", "30"));
    out.oraIniziale = settings.LeggiChiave("Ora Iniziale", "Orari", "9.00.00");
    out.oraFinale = settings.LeggiChiave("Ora Finale", "Orari", "20.00.00");

    std::size_t p = 0;
    for (const auto& [name, table] : settings.sectionValues("Agenda")) {
        if (!isPlainSqlIdentifier(table)) {
            // The table's name goes into every statement on the agenda as it stands: one that
            // could end the name or add SQL of its own is never used.
            env.log("Agenda " + name + " esclusa: il nome di tabella \"" + table +
                    "\" non è un nome SQL semplice");
            ++p;
            continue;
        }
        auto c = std::make_unique<TCalendar>();
        c->Fsummary = name;
        c->setNomeAgenda(name);
        c->setTabAgenda(table);
        c->FtimeZone = "Europe/Rome";
        c->FEscludiFromSync = !(p < out.defaultCheck.size() && out.defaultCheck[p] == '1');
        calendars.Add(std::move(c));
        ++p;
    }

    const auto ids = settings.sectionValues("Googleid");
    if (!ids.empty()) {
        for (const auto& c : calendars) {
            c->Fid.clear();
            for (const auto& [name, id] : ids) {
                if (sameTextIgnoringCase(name, c->Fsummary)) {
                    c->Fid = id;
                    break;
                }
            }
            if (c->Fid.find("%40") != std::string::npos) {
                replaceAll(c->Fid, "%40", "@");
                settings.ScriviChiave(c->Fsummary, c->Fid, "Googleid");
                SalvaImpostazioni(database, settings, out.window, false, false);
            }
            c->setNextSyncToken(settings.LeggiChiave(c->Fid, "nextSyncToken", ""));
        }
    }
    return true;
}

void SalvaImpostazioni(db::Connection& database, AgendaSettings& settings, SyncWindow& window,
                       bool LSync, bool Force) {
    if (!settings.loaded()) return;
    if (!Force) {
        if (!settings.modified()) return;
        if (LSync) {
            if (window.initSync.days() != 0) {
                window.lastSync = window.initSync;
                settings.ScriviChiave("LastSync2", dateTimeToText(window.initSync), "LoginGoogle");
            } else {
                settings.ScriviChiave("LastSync2", "", "LoginGoogle");
            }
        }
    }
    // The table holds exactly one row (apriImpostazioni sees to it): that row is updated.
    db::Query q(database, "update IMPOSTAZIONI set IMPOSTAZIONI = :IMPOSTAZIONI");
    q.setText("IMPOSTAZIONI", settings.text());
    q.execSql();
}

}  // namespace ovag
