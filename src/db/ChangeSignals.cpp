/*
 * Builds and installs each agenda table's change triggers, and reads the counts they leave.
 * ensureChangeSignal picks the path by dialect. On Firebird it makes the marks table, then one
 * trigger, but only when changeMarksInPlace finds none that writes marks. On MySQL it makes
 * OVAG_CHANGES, then each of the three triggers that triggerExists does not find.
 * recordTriggerMade follows only when a trigger was made, so those marks start untrusted.
 */
#include "db/ChangeSignals.h"

#include <cstdio>

#include "base/IniDocument.h"
#include "base/Text.h"
#include "db/Catalog.h"
#include "db/ChangeMarks.h"
#include "db/Query.h"
#include "db/SqlText.h"

namespace ovag::db {
namespace {

// Firebird 3 names hold 31 characters at most.
constexpr std::size_t kFirebirdNameLength = 31;

// FNV-1a: a short stable digest of a long table name.
std::string digestOf(const std::string& text) {
    // Eight upper-case hex digits of a 32-bit hash: the same table name gives the same event name
    // on every run, so the trigger made before is found again.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08X", h);
    return out;
}

// Firebird stores unquoted names in upper case, hence the upper-casing; on MySQL the name is
// matched as built.
bool triggerExists(Connection& connection, const std::string& name) {
    Query q(connection);
    if (connection.isFirebird()) {
        q.setSql("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :NAME");
        q.setText("NAME", upperAscii(name));
    } else {
        q.setSql(
            "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
            "DATABASE() AND TRIGGER_NAME = :NAME");
        q.setText("NAME", name);
    }
    q.open();
    return !q.eof();
}

// MySQL only. A missing OVAG_CHANGES is made whole and nothing more is needed; an existing one
// gets CHANGES_READ only when it lacks the column, NULL for the agendas already counted.
void ensureChangesTable(Connection& connection) {
    if (!tableExists(connection, kChangesTable)) {
        connection.execute(std::string("CREATE TABLE ") + kChangesTable +
                           " (AGENDA VARCHAR(64) NOT NULL, CHANGES BIGINT NOT NULL DEFAULT 0, "
                           "CHANGES_READ BIGINT NULL, CONSTRAINT OVAG_CHANGES_PK PRIMARY KEY "
                           "(AGENDA))");
        return;
    }
    // Made before passes kept what they read of the count (db/ChangeMarks.h).
    Query column(connection,
                 "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                 "DATABASE() AND TABLE_NAME = :NAME AND COLUMN_NAME = 'CHANGES_READ'");
    column.setText("NAME", kChangesTable);
    column.open();
    if (column.eof())
        connection.execute(std::string("ALTER TABLE ") + kChangesTable +
                           " ADD COLUMN CHANGES_READ BIGINT NULL");
}

}  // namespace

bool isChangeTrigger(const std::string& triggerName) {
    return upperAscii(trimmedBlanks(triggerName)).starts_with(kChangeTriggerPrefix);
}

std::string changeEventName(const std::string& table) {
    const std::string upper = upperAscii(trimmedBlanks(table));
    std::string name = kChangeTriggerPrefix + upper;
    // Example: Appuntamenti gives OVAGCHANGEAPPUNTAMENTI, 22 characters. A name over 21
    // characters, or one that cannot stand unquoted, takes the 8-digit digest instead, giving 18
    // characters.
    if (name.size() > kFirebirdNameLength || !isPlainSqlIdentifier(upper))
        name = kChangeTriggerPrefix + digestOf(upper);
    return name;
}

std::string changeTriggerStatementFirebird(const Connection& connection, const std::string& table) {
    const std::string name = changeEventName(table);
    const std::string agenda = quotedSqlLiteral(connection, upperAscii(table));
    // The trigger fires per row, so the NOT EXISTS on this transaction's own mark keeps a
    // statement that changes many rows to one mark per transaction and agenda.
    const std::string mine = std::string(" FROM ") + kChangeMarksTable +
                             " WHERE AGENDA = " + agenda + " AND TXN = CURRENT_TRANSACTION";
    // Both the event and the mark are skipped in a session carrying OVAG_SERVICE; CREATE OR ALTER
    // lets this text replace an earlier trigger of the same name.
    return "CREATE OR ALTER TRIGGER " + name + " FOR " + sqlIdentifier(connection, table) +
           " ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000 AS BEGIN IF "
           "(RDB$GET_CONTEXT('USER_SESSION', 'OVAG_SERVICE') IS NULL) THEN BEGIN POST_EVENT " +
           quotedSqlLiteral(connection, name) + "; IF (NOT EXISTS(SELECT 1" + mine +
           ")) THEN INSERT INTO " + kChangeMarksTable + " (AGENDA, TXN) VALUES (" + agenda +
           ", CURRENT_TRANSACTION); END END";
}

std::vector<std::pair<std::string, std::string>> changeTriggersMySql(const Connection& connection,
                                                                     const std::string& table) {
    const std::string agenda = quotedSqlLiteral(connection, upperAscii(table));
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        // Example: table Agenda gives OVAGCHANGE_I_Agenda, OVAGCHANGE_U_Agenda and
        // OVAGCHANGE_D_Agenda. The name keeps the table's case, while the AGENDA value is upper
        // case, as changeCounts reports it. The first change inserts the row with 1; later ones
        // add 1 on the duplicate key.
        const std::string name = std::string(kChangeTriggerPrefix) + "_" + event[0] + "_" + table;
        out.emplace_back(name, "CREATE TRIGGER " + sqlIdentifier(connection, name) + " AFTER " +
                                   event + " ON " + sqlIdentifier(connection, table) +
                                   " FOR EACH ROW BEGIN IF @ovag_service IS NULL THEN INSERT "
                                   "INTO " +
                                   kChangesTable + " (AGENDA, CHANGES) VALUES (" + agenda +
                                   ", 1) ON DUPLICATE KEY UPDATE CHANGES = CHANGES + 1; END IF; "
                                   "END");
    }
    return out;
}

std::string ensureChangeSignal(Connection& connection, const std::string& table) {
    // Any failure comes back as its message instead of raising; an empty string means every step
    // succeeded.
    try {
        if (connection.isFirebird()) {
            ensureChangeMarksTable(connection);
            // False both when there is no trigger and when the existing one writes no marks;
            // either way the statement makes or replaces it.
            if (!changeMarksInPlace(connection, table)) {
                connection.executeScript({changeTriggerStatementFirebird(connection, table)});
                recordTriggerMade(connection, table);
            }
            return {};
        }
        ensureChangesTable(connection);
        bool made = false;
        // Each trigger is checked on its own, so a table missing one gets just that one, and made
        // is true only if something was created.
        for (const auto& [name, statement] : changeTriggersMySql(connection, table)) {
            if (triggerExists(connection, name)) continue;
            connection.executeScript({statement});
            made = true;
        }
        if (made) recordTriggerMade(connection, table);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool changeMarksInPlace(Connection& connection, const std::string& table) {
    // The name alone cannot tell an earlier, signal-only trigger from the marking one, so the
    // trigger's source must also name the marks table.
    Query q(connection, std::string("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE "
                                    "RDB$TRIGGER_NAME = :NAME AND RDB$TRIGGER_SOURCE "
                                    "CONTAINING '") +
                            kChangeMarksTable + "'");
    q.setText("NAME", changeEventName(table));
    q.open();
    return !q.eof();
}

std::map<std::string, std::int64_t> changeCounts(Connection& connection) {
    std::map<std::string, std::int64_t> out;
    Query q(connection, std::string("SELECT AGENDA, CHANGES FROM ") + kChangesTable);
    q.open();
    // Keys are folded to upper case, matching the AGENDA values the triggers write.
    for (; !q.eof(); q.next()) out[upperAscii(q.text("AGENDA"))] = q.value("CHANGES").asInteger();
    return out;
}

}  // namespace ovag::db
