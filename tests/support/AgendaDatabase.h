// A realistic agenda database for tests: agenda tables with the columns the host application
// uses, the IMPOSTAZIONI settings table, and helpers that change appointments the way the host
// application does.
#pragma once

#include <string>
#include <vector>

#include "TestDatabases.h"
#include "base/DateTime.h"
#include "db/Connection.h"

namespace ovag::test {

// The database path text that names a test database, as the service's file list holds it:
// a file path, "localhost:/path" for the Firebird server, or the MySQL
// "host£schema#user=password/pPORT" form.
std::string databasePathText(const TestDatabase& database);

// Creates an agenda table.
void createAgendaTable(db::Connection& connection, const std::string& table);
// Creates IMPOSTAZIONI (ID, IMPOSTAZIONI text) with one row per given text.
void createSettingsTable(db::Connection& connection, const std::vector<std::string>& texts);
// Replaces the rows of IMPOSTAZIONI with one row per given text.
void replaceSettings(db::Connection& connection, const std::vector<std::string>& texts);
// The IMPOSTAZIONI texts, row by row.
std::vector<std::string> settingsTexts(db::Connection& connection);

// A settings text with the given agendas (name = table) in order.
std::string settingsTextFor(const std::vector<std::pair<std::string, std::string>>& agendas,
                            const std::string& extraSections = "");

// The agendas as the host application writes them. APPUNT is stored in clear on Firebird;
// MySQL databases hold it enciphered with the column key `columnKey`.
struct Appointment {
    DateTime data;  // date
    DateTime ora;   // time of day
    std::string appunt;
    std::string note;
    int tempo = 0;
    std::string entryId;
    std::string op;
    std::string stato;
    DateTime lastModification;  // UTC; 0 = now
};
void insertAppointment(db::Connection& connection, const std::string& table, const Appointment& a,
                       const std::string& columnKey = "");
void deleteAppointment(db::Connection& connection, const std::string& table, DateTime data,
                       DateTime ora);
int countRows(db::Connection& connection, const std::string& sql);

}  // namespace ovag::test
