// The settings of one agenda database: the settings text of its IMPOSTAZIONI table (opened,
// read into the sync window, the agendas and their options, written back), and opening the
// database itself from an entry of the job's list.
#pragma once

#include <memory>
#include <string>

#include "sync/AgendaSettings.h"
#include "sync/DatabaseList.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/SyncWindow.h"

namespace ovag {
namespace db {
class Connection;
}

// What the settings text of a database says about synchronising it.
struct DatabaseSettings {
    std::string clientSecret;  // [LoginGoogle] ClientSecret ("": the built-in one)
    SyncWindow window;
    std::string readSync;      // "Prima/Prossima sincronizzazione: dal …" (ReadDateSync)
    int defaulSyncMethod = 1;  // 1: Google cancellations delete rows; else rows are marked
    std::string defaultCheck;  // per agenda, in order: "1" takes part
    int intervallo = 30;       // minutes of one agenda slot
    std::string oraIniziale = "9.00.00", oraFinale = "20.00.00";
};

// The connection to the database of `entry` (its user and password for Firebird; the
// defaults when empty), a cloud configuration resolved by `env`'s cloud client. Raises when
// the path cannot be resolved (DatabasePathError) or is malformed; the connection opens with
// its first statement.
std::unique_ptr<db::Connection> creaDatabase(const DatabaseEntry& entry,
                                             const EngineEnvironment& env);

// Whether the text of `database` is in the host application's code page, Windows-1252: a
// Firebird database declared without a character set (NONE) keeps the bytes its writer gave,
// and its connection talks WIN1252 (OVAgGoogle.ini [Database] CodePage=UTF8 says such databases
// hold UTF-8 instead; see CreaConnessione). Connects. The connection converts every text; the
// engine needs to know only that what Windows-1252 lacks comes back as "?".
bool textInCodePage(db::Connection& database);

// Loads the settings text of `database` into `settings`, leaving exactly one row in the table;
// true when a non-empty text was found (an empty one is logged).
bool apriImpostazioni(db::Connection& database, AgendaSettings& settings,
                      const EngineEnvironment& env);

// Reads the loaded settings: the sync window (from LastSync2; `env`'s clock gives the start
// of the job, which waits, about a second at most, for a second after LastSync2's), the options,
// and one calendar per agenda into `calendars` (bound to its Google calendar and sync token). A
// Google id stored with "%40" is repaired and saved at once. False when the agendas' inclusion
// flags are empty.
bool leggiImpostazioni(db::Connection& database, AgendaSettings& settings,
                       const EngineEnvironment& env, DatabaseSettings& out,
                       TCalendarList& calendars);

// Writes the settings text back into IMPOSTAZIONI, unless nothing changed and not `Force`;
// with `LSync` the start of the job (window.initSync) is first recorded as LastSync2 and
// becomes window.lastSync (a zero start removes LastSync2).
void SalvaImpostazioni(db::Connection& database, AgendaSettings& settings, SyncWindow& window,
                       bool LSync, bool Force);

}  // namespace ovag
