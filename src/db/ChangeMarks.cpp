/*
 * Keeps, for each table, what the change trigger has recorded and whether the service may trust it
 * instead of reading the table in full. On Firebird the marks are rows of kChangeMarksTable keyed
 * by table and transaction, with negative numbers for the service's own rows. On MySQL a changes
 * count and the count last read sit in kChangesTable. settleChangeMarks takes back the marks
 * readChangeMarks returned, once a pass has used them.
 */
#include "db/ChangeMarks.h"

#include <optional>

#include "base/Text.h"
#include "db/Catalog.h"
#include "db/ChangeSignals.h"
#include "db/Query.h"
#include "db/SqlText.h"

namespace ovag::db {
namespace {

// The service's own rows beside the host's marks (transaction numbers are positive).
constexpr std::int64_t kReadInFull = 0;  // a pass left changes unsent
// The trigger was made; SINCE: the last connection opened before (the database numbers its
// connections in the order they are opened, so no clock is asked).
constexpr std::int64_t kTriggerMade = -1;
constexpr std::int64_t kTrusted = -2;  // every change since is marked

// Tables are keyed in upper case, so "Orders" and "ORDERS" share their marks.
std::string agendaKey(const std::string& table) {
    return upperAscii(table);
}

// MySQL: the count of changes a pass read, kept; none (NULL) reads the table in full.
void keepCountRead(Connection& connection, const std::string& table,
                   std::optional<std::int64_t> count) {
    // Inserts the row with CHANGES 0 when the table has none; otherwise it updates only
    // CHANGES_READ. The value is bound twice, as READ and READ2, because each placeholder gets its
    // own parameter.
    Query q(connection, std::string("INSERT INTO ") + kChangesTable +
                            " (AGENDA, CHANGES, CHANGES_READ) VALUES (:AGENDA, 0, :READ) ON "
                            "DUPLICATE KEY UPDATE CHANGES_READ = :READ2");
    q.setText("AGENDA", agendaKey(table));
    for (const char* name : {"READ", "READ2"}) {
        if (count)
            q.setInteger(name, *count);
        else
            q.setNull(name);
    }
    q.execSql();
}

ChangeMarks readCount(Connection& connection, const std::string& table) {
    ChangeMarks out;
    Query q(connection, std::string("SELECT CHANGES, CHANGES_READ FROM ") + kChangesTable +
                            " WHERE AGENDA = :AGENDA");
    q.setText("AGENDA", agendaKey(table));
    q.open();
    if (!q.eof()) {
        out.count = q.value("CHANGES").asInteger();
        out.trusted = !q.isNull("CHANGES_READ");
        // A read count that differs from CHANGES puts CHANGES into seen: CHANGES 7 and
        // CHANGES_READ 5 give seen {7}. Equal counts leave seen empty.
        if (out.trusted && q.value("CHANGES_READ").asInteger() != out.count)
            out.seen.push_back(out.count);
    }
    // On MySQL, any table not yet trusted becomes trusted at its next settle.
    out.trustNow = !out.trusted;
    return out;
}

void putRow(Connection& connection, const std::string& table, std::int64_t txn,
            std::optional<std::int64_t> since = std::nullopt) {
    // UPDATE OR INSERT matching (AGENDA, TXN) keeps one row per mark, so marking twice only
    // refreshes SINCE.
    Query q(connection, std::string("UPDATE OR INSERT INTO ") + kChangeMarksTable +
                            " (AGENDA, TXN, SINCE) VALUES (:AGENDA, :TXN, :SINCE) MATCHING "
                            "(AGENDA, TXN)");
    q.setText("AGENDA", agendaKey(table));
    q.setInteger("TXN", txn);
    if (since)
        q.setInteger("SINCE", *since);
    else
        q.setNull("SINCE");
    q.execSql();
}

// The number of the last connection opened to the database (as far as this one sees).
std::int64_t lastConnection(Connection& connection) {
    Query q(connection, "SELECT MAX(MON$ATTACHMENT_ID) AS N FROM MON$ATTACHMENTS");
    q.open();
    return q.value("N").asInteger();
}

// Whether this connection sees every other connection to the database.
bool seesEveryConnection(Connection& connection) {
    // This connection sees every attachment when its user is SYSDBA, its role is RDB$ADMIN, or its
    // user owns the database. Firebird's monitoring tables show other users only their own
    // attachments.
    Query q(connection,
            "SELECT TRIM(CURRENT_USER) AS U, TRIM(CURRENT_ROLE) AS R, TRIM(RDB$OWNER_NAME) AS O "
            "FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RDB$DATABASE'");
    q.open();
    if (q.eof()) return false;
    const std::string user = upperAscii(q.text("U"));
    return user == "SYSDBA" || upperAscii(q.text("R")) == "RDB$ADMIN" ||
           user == upperAscii(q.text("O"));
}

// Whether no connection but this one was opened before the trigger was made.
bool noConnectionOlderThanTrigger(Connection& connection, const std::string& table) {
    if (!seesEveryConnection(connection)) return false;
    // Counts user connections other than this one whose number is at most the SINCE of the trigger
    // row; those connections were opened before the trigger existed.
    Query q(connection, std::string("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS A, ") +
                            kChangeMarksTable +
                            " M WHERE M.AGENDA = :AGENDA AND M.TXN = :MADE AND "
                            "A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0 "
                            "AND A.MON$ATTACHMENT_ID <= M.SINCE");
    q.setText("AGENDA", agendaKey(table));
    q.setInteger("MADE", kTriggerMade);
    q.open();
    return q.value("N").asInteger() == 0;
}

}  // namespace

void ensureChangeMarksTable(Connection& connection) {
    if (tableExists(connection, kChangeMarksTable)) return;
    connection.execute(std::string("CREATE TABLE ") + kChangeMarksTable +
                       " (AGENDA VARCHAR(64) NOT NULL, TXN BIGINT NOT NULL, SINCE BIGINT, "
                       "CONSTRAINT OVAG_CHANGE_MARKS_PK PRIMARY KEY (AGENDA, TXN))");
}

void recordTriggerMade(Connection& connection, const std::string& table) {
    // On MySQL, recording a new trigger clears the read count, so the next read finds the table
    // untrusted.
    if (!connection.isFirebird()) return keepCountRead(connection, table, std::nullopt);
    // The trusted row is dropped and the trigger row written in one transaction, so trust starts
    // over from this trigger.
    connection.runInTransaction([&] {
        Query q(connection, std::string("DELETE FROM ") + kChangeMarksTable +
                                " WHERE AGENDA = :AGENDA AND TXN = :TRUSTED");
        q.setText("AGENDA", agendaKey(table));
        q.setInteger("TRUSTED", kTrusted);
        q.execSql();
        putRow(connection, table, kTriggerMade, lastConnection(connection));
    });
}

void markForFullRead(Connection& connection, const std::string& table) {
    // Acts only when the marks' table exists. Empty marks settled as not clean leave the
    // read-in-full row on Firebird and a NULL read count on MySQL.
    if (tableExists(connection, connection.isFirebird() ? kChangeMarksTable : kChangesTable))
        settleChangeMarks(connection, table, ChangeMarks{}, false);
}

void forgetMarksExcept(Connection& connection, const std::vector<std::string>& kept) {
    if (!connection.isFirebird()) return;
    std::string sql = std::string("DELETE FROM ") + kChangeMarksTable;
    // Each kept name is upper-cased and quoted by quotedSqlLiteral inside one NOT IN list. An
    // empty list leaves no WHERE, so every row is deleted.
    for (std::size_t i = 0; i < kept.size(); ++i)
        sql += (i == 0 ? " WHERE AGENDA NOT IN (" : ", ") +
               quotedSqlLiteral(connection, agendaKey(kept[i])) + (i + 1 == kept.size() ? ")" : "");
    connection.execute(sql);
}

ChangeMarks readChangeMarks(Connection& connection, const std::string& table) {
    if (!connection.isFirebird()) return readCount(connection, table);
    ChangeMarks out;
    bool made = false;
    Query q(connection,
            std::string("SELECT TXN FROM ") + kChangeMarksTable + " WHERE AGENDA = :AGENDA");
    q.setText("AGENDA", agendaKey(table));
    q.openEach([&] {
        const std::int64_t txn = q.value("TXN").asInteger();
        // Negative numbers are the service's own rows; every other number is a change mark and
        // goes to seen.
        if (txn == kTrusted)
            out.trusted = true;
        else if (txn == kTriggerMade)
            made = true;
        else
            out.seen.push_back(txn);
    });
    // Not knowing when the trigger was made, nothing can be trusted: from now on, then.
    if (!made) {
        recordTriggerMade(connection, table);
        out.trusted = false;
    }
    // Trust can start only for a trigger recorded on an earlier read, and only when no other
    // connection older than that trigger is still open.
    out.trustNow = !out.trusted && made && noConnectionOlderThanTrigger(connection, table);
    return out;
}

void settleChangeMarks(Connection& connection, const std::string& table, const ChangeMarks& marks,
                       bool clean) {
    // MySQL keeps the count read only after a clean pass; otherwise NULL forces a full read next
    // time.
    if (!connection.isFirebird())
        return keepCountRead(connection, table, clean ? std::optional(marks.count) : std::nullopt);
    connection.runInTransaction([&] {
        // A clean pass deletes exactly the marks it read, so marks added while it ran stay for the
        // next pass. Otherwise the read-in-full row is written.
        if (clean) {
            Query q(connection, std::string("DELETE FROM ") + kChangeMarksTable +
                                    " WHERE AGENDA = :AGENDA AND TXN = :TXN");
            for (const std::int64_t txn : marks.seen) {
                q.setText("AGENDA", agendaKey(table));
                q.setInteger("TXN", txn);
                q.execSql();
            }
        } else {
            putRow(connection, table, kReadInFull);
        }
        // trustNow adds the trusted row in the same transaction.
        if (marks.trustNow) putRow(connection, table, kTrusted);
    });
}

}  // namespace ovag::db
