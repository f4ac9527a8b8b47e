#include "db/ChangeMarks.h"

#include "base/Text.h"
#include "db/Query.h"

namespace ovag::db {
namespace {

// The service's own rows beside the host's marks (transaction numbers are positive).
constexpr std::int64_t kReadInFull = 0;    // a pass left changes unsent
constexpr std::int64_t kTriggerMade = -1;  // MADE: when the trigger was made (the server's clock)
constexpr std::int64_t kTrusted = -2;      // every change since is marked

std::string agendaKey(const std::string& table) {
    return upperAscii(table);
}

void putRow(Connection& connection, const std::string& table, std::int64_t txn) {
    Query q(connection, std::string("UPDATE OR INSERT INTO ") + kChangeMarksTable +
                            " (AGENDA, TXN, MADE) VALUES (:AGENDA, :TXN, CURRENT_TIMESTAMP) "
                            "MATCHING (AGENDA, TXN)");
    q.setText("AGENDA", agendaKey(table));
    q.setInteger("TXN", txn);
    q.execSql();
}

// Whether this connection sees every other connection to the database.
bool seesEveryConnection(Connection& connection) {
    Query q(connection,
            "SELECT TRIM(CURRENT_USER) AS U, TRIM(CURRENT_ROLE) AS R, TRIM(RDB$OWNER_NAME) AS O "
            "FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RDB$DATABASE'");
    q.open();
    if (q.eof()) return false;
    const std::string user = upperAscii(q.text("U"));
    return user == "SYSDBA" || upperAscii(q.text("R")) == "RDB$ADMIN" ||
           user == upperAscii(q.text("O"));
}

// Whether no connection but this one was opened before `made` was recorded.
bool noConnectionOlderThanTrigger(Connection& connection, const std::string& table) {
    if (!seesEveryConnection(connection)) return false;
    Query q(connection, std::string("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS A, ") +
                            kChangeMarksTable +
                            " M WHERE M.AGENDA = :AGENDA AND M.TXN = :MADE AND "
                            "A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0 "
                            "AND A.MON$TIMESTAMP <= M.MADE");
    q.setText("AGENDA", agendaKey(table));
    q.setInteger("MADE", kTriggerMade);
    q.open();
    return q.value("N").asInteger() == 0;
}

}  // namespace

void ensureChangeMarksTable(Connection& connection) {
    Query q(connection,
            "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME");
    q.setText("NAME", kChangeMarksTable);
    q.open();
    if (!q.eof()) return;
    connection.execute(std::string("CREATE TABLE ") + kChangeMarksTable +
                       " (AGENDA VARCHAR(64) NOT NULL, TXN BIGINT NOT NULL, MADE TIMESTAMP, "
                       "CONSTRAINT OVAG_CHANGE_MARKS_PK PRIMARY KEY (AGENDA, TXN))");
}

void recordTriggerMade(Connection& connection, const std::string& table) {
    connection.runInTransaction([&] {
        Query q(connection, std::string("DELETE FROM ") + kChangeMarksTable +
                                " WHERE AGENDA = :AGENDA AND TXN = :TRUSTED");
        q.setText("AGENDA", agendaKey(table));
        q.setInteger("TRUSTED", kTrusted);
        q.execSql();
        putRow(connection, table, kTriggerMade);
    });
}

ChangeMarks readChangeMarks(Connection& connection, const std::string& table) {
    ChangeMarks out;
    bool made = false;
    Query q(connection,
            std::string("SELECT TXN FROM ") + kChangeMarksTable + " WHERE AGENDA = :AGENDA");
    q.setText("AGENDA", agendaKey(table));
    q.openEach([&] {
        const std::int64_t txn = q.value("TXN").asInteger();
        if (txn == kTrusted)
            out.trusted = true;
        else if (txn == kTriggerMade)
            made = true;
        else
            out.seen.push_back(txn);
    });
    // Without the time the trigger was made nothing can be trusted: from now on, then.
    if (!made) recordTriggerMade(connection, table);
    out.trustNow = !out.trusted && made && noConnectionOlderThanTrigger(connection, table);
    return out;
}

void settleChangeMarks(Connection& connection, const std::string& table, const ChangeMarks& marks,
                       bool clean) {
    connection.runInTransaction([&] {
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
        if (marks.trustNow) putRow(connection, table, kTrusted);
    });
}

}  // namespace ovag::db
