/*
 * Makes sure an agenda table has an index led by ENTRYID and one led by DATA. It first lists the
 * leading column of each active index from the Firebird or MySQL catalog, then creates only the
 * missing indexes under names derived from the table. Every failure becomes a message line instead
 * of an exception. agendaIndexesAllowed lets the service settings turn the whole step off.
 */
#include "sync/AgendaIndexes.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "base/Text.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/SqlText.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

// leadingColumn is matched against the upper-cased leading columns found in the catalog. columns
// is the column list put into the create statement, and kind goes into the index name.
struct WantedIndex {
    const char* leadingColumn;
    const char* columns;
    const char* kind;
};
constexpr WantedIndex kWanted[] = {{"ENTRYID", "ENTRYID", "ID"}, {"DATA", "DATA, ORA", "SLOT"}};

}  // namespace

std::set<std::string> indexedLeadingColumns(db::Connection& database, const std::string& table) {
    db::Query q(database);
    if (database.isFirebird()) {
        q.setSql(
            "select s.RDB$FIELD_NAME as COL from RDB$INDICES i join RDB$INDEX_SEGMENTS s on "
            "s.RDB$INDEX_NAME = i.RDB$INDEX_NAME where i.RDB$RELATION_NAME = :TABLE_NAME and "
            "s.RDB$FIELD_POSITION = 0 and (i.RDB$INDEX_INACTIVE is null or i.RDB$INDEX_INACTIVE "
            "= 0)");
        // The catalog holds an unquoted name as the database folded it.
        q.setText("TABLE_NAME", isPlainSqlIdentifier(table) ? upperAscii(table) : table);
    } else {
        // On MySQL the table is looked up in the connection's current schema. SEQ_IN_INDEX counts
        // from 1, where Firebird's RDB$FIELD_POSITION counts from 0.
        q.setSql(
            "select COLUMN_NAME as COL from information_schema.STATISTICS where TABLE_SCHEMA = "
            "DATABASE() and TABLE_NAME = :TABLE_NAME and SEQ_IN_INDEX = 1");
        q.setText("TABLE_NAME", table);
    }
    q.open();
    std::set<std::string> out;
    for (; !q.eof(); q.next()) out.insert(upperAscii(q.text("COL")));
    return out;
}

namespace {

// A name of our own, short enough for Firebird 3 (31 characters), the same for a table every
// time: OVAG_ID_… or OVAG_SLOT_… and a hash of the table's name.
std::string indexName(const char* kind, const std::string& table) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    // The name is upper-cased before hashing, so table names that differ only in case get the same
    // index name. With eight hex digits, the longest result is OVAG_SLOT_ plus the hash, 18
    // characters.
    for (unsigned char c : upperAscii(table)) h = (h ^ c) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", h);
    return std::string("OVAG_") + kind + "_" + hex;
}

}  // namespace

std::vector<std::string> ensureAgendaIndexes(db::Connection& database, const std::string& table) {
    std::vector<std::string> problems;
    std::set<std::string> present;
    try {
        present = indexedLeadingColumns(database, table);
    } catch (const std::exception& e) {
        problems.push_back("indici dell'agenda " + table + " non leggibili: " + e.what());
        // When the catalog cannot be read, no index is attempted and this is the only line
        // returned.
        return problems;
    }
    for (const WantedIndex& w : kWanted) {
        if (present.contains(w.leadingColumn)) continue;
        try {
            database.execute("create index " + indexName(w.kind, table) + " on " +
                             sqlIdentifier(database, table) + " (" + w.columns + ")");
        } catch (const std::exception& e) {
            // A failed creation is recorded and the loop goes on to the next wanted index, so one
            // failure does not stop the other.
            problems.push_back("indice su " + std::string(w.columns) + " dell'agenda " + table +
                               " non creato: " + e.what());
        }
    }
    return problems;
}

bool agendaIndexesAllowed(const std::string& applicationDirectory) {
    // Only the exact text "0" turns the indexes off; any other value, including a missing key,
    // leaves them on.
    return serviceIni(applicationDirectory).read("Database", "AgendaIndexes") != "0";
}

}  // namespace ovag
