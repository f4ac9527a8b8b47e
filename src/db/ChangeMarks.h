// Firebird: which agenda tables changed since a pass last read them, whatever their rows' time
// stamps say. The change trigger of each agenda table (db/ChangeSignals.h) marks every
// transaction of the host that changed it, a row in OVAG_CHANGE_MARKS made when it commits; a
// pass that finds no mark of an agenda need not visit its rows. A mark is a row of the
// changing transaction's own (its number as the key), so workstations saving at once never
// wait on each other, and a pass clears exactly the marks it saw: one committed meanwhile
// stays.
//
// Firebird runs a statement with the triggers its table had when the statement was prepared:
// a workstation connected before the trigger was made changes rows unmarked until it
// connects again. So the marks are trusted only once a pass has read the rows in full while
// no connection older than the trigger was open (the service sees them all only as SYSDBA,
// the database's owner or RDB$ADMIN: otherwise never). The first pass of each day reads the
// rows in full all the same, for what was changed with the trigger off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/Connection.h"

namespace ovag::db {

inline constexpr const char* kChangeMarksTable = "OVAG_CHANGE_MARKS";

// What the marks of an agenda table say as a pass begins.
struct ChangeMarks {
    bool trusted = false;            // every change since the marks were cleared last is marked
    bool trustNow = false;           // no connection older than the trigger is open
    std::vector<std::int64_t> seen;  // the marks: the host's transactions, the service's own

    // Whether the agenda's rows need not be visited: trusted, and nothing marked.
    bool unchanged() const { return trusted && seen.empty(); }
};

// Makes OVAG_CHANGE_MARKS where missing.
void ensureChangeMarksTable(Connection& connection);
// Records that `table`'s trigger was made (again) now: its marks are not trusted until a pass
// finds no connection older than this. Run after the trigger was committed.
void recordTriggerMade(Connection& connection, const std::string& table);

// Reads the marks of `table`. Run before its rows are read.
ChangeMarks readChangeMarks(Connection& connection, const std::string& table);
// After a pass read the rows of `table` in full: with `clean` (every change arrived) the marks
// seen go; otherwise the service marks the table itself, so that the next pass reads it in
// full again. With `marks.trustNow` the marks are trusted from now on.
void settleChangeMarks(Connection& connection, const std::string& table, const ChangeMarks& marks,
                       bool clean);

}  // namespace ovag::db
