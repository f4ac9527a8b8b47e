// Which agenda tables changed since a pass last read them, whatever their rows' time stamps
// say, so that a pass need not visit the rows of an agenda nobody changed. The change triggers
// of each agenda table (db/ChangeSignals.h) leave the marks:
// - Firebird: a row in OVAG_CHANGE_MARKS for every transaction of the host that changed the
//   table, made when it commits, keyed by the transaction's number (workstations saving at
//   once never wait on each other). A pass clears exactly the marks it saw: one committed
//   meanwhile stays.
// - MySQL: the table's count of changes in OVAG_CHANGES; a pass keeps the count it read
//   (CHANGES_READ), and a count that moved since says the table changed.
// The marks are read before the rows: whatever they hold, the rows show.
//
// Firebird runs a statement with the triggers its table had when the statement was prepared:
// a workstation connected before the trigger was made changes rows unmarked until it
// connects again. So its marks are trusted only once a pass has read the rows in full while no
// connection older than the trigger was open (the service sees them all only as SYSDBA, the
// database's owner or RDB$ADMIN: otherwise never). MySQL prepares such a statement again. On
// both, the first pass of each day reads the rows in full all the same (TSyncGoogle), for what
// was changed with a trigger off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/Connection.h"

namespace ovag::db {

inline constexpr const char* kChangeMarksTable = "OVAG_CHANGE_MARKS";

// What the marks of an agenda table say as a pass begins.
struct ChangeMarks {
    bool trusted = false;   // every change since the marks were settled last is marked
    bool trustNow = false;  // a pass that reads the rows in full now may trust them after it
    // Firebird: the marks (the host's transactions, the service's own); MySQL: the count read,
    // when it moved since the one kept.
    std::vector<std::int64_t> seen;
    std::int64_t count = 0;  // MySQL: the table's count of changes, as read

    // Whether the agenda's rows need not be visited: trusted, and nothing marked.
    bool unchanged() const { return trusted && seen.empty(); }
};

// Firebird: makes OVAG_CHANGE_MARKS where missing.
void ensureChangeMarksTable(Connection& connection);
// Records that `table`'s trigger was made (again) now: its marks are not trusted until a pass
// has read its rows in full (Firebird: with no connection opened before this open). Run after
// the trigger was committed.
void recordTriggerMade(Connection& connection, const std::string& table);

// Marks `table` for the next pass to read its rows in full (what this system changed in them
// outside a pass, unmarked: every row unlinked). Nothing where it has no marks yet.
void markForFullRead(Connection& connection, const std::string& table);

// Firebird: removes the marks of every table but `kept` (agendas no pass serves any more,
// whose triggers would fill the table). A table served again starts over, untrusted.
void forgetMarksExcept(Connection& connection, const std::vector<std::string>& kept);

// Reads the marks of `table`. Run before its rows are read.
ChangeMarks readChangeMarks(Connection& connection, const std::string& table);
// After a pass read the rows of `table` in full: with `clean` (every change arrived) what the
// marks said is settled; otherwise the table stays marked, so that the next pass reads it in
// full again. With `marks.trustNow` the marks are trusted from now on.
void settleChangeMarks(Connection& connection, const std::string& table, const ChangeMarks& marks,
                       bool clean);

}  // namespace ovag::db
