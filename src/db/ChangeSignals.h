// How an agenda table tells the service that it changed, so that a pass follows in seconds
// instead of at the next timer tick. A trigger of ours on each agenda table:
// - Firebird: posts an event named after the table (changeEventName) when the changing
//   transaction commits; the service waits for it on an attachment of its own
//   (db/FirebirdEvents.h).
// - MySQL (no events): counts the table's changes in OVAG_CHANGES, one row per agenda table,
//   which the service reads every few seconds (changeCounts): one small table for the whole
//   database, and a count cannot be missed the way a time stamp from a computer whose clock is
//   behind can.
// Neither signals what the service's own session writes (ConnectionParams::serviceSession):
// those changes need no pass after them.
//
// On Firebird the same trigger also marks each transaction that changed the table
// (db/ChangeMarks.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/Connection.h"

namespace ovag::db {

inline constexpr const char* kChangesTable = "OVAG_CHANGES";
// Every change trigger's name begins so (the deletion log's check passes over them).
inline constexpr const char* kChangeTriggerPrefix = "OVAGCHANGE";

// What marks the service's own session, run when it opens.
inline constexpr const char* kMarkServiceSessionFirebird =
    "SELECT RDB$SET_CONTEXT('USER_SESSION', 'OVAG_SERVICE', '1') FROM RDB$DATABASE";
inline constexpr const char* kMarkServiceSessionMySql = "SET @ovag_service = 1";

// Whether `triggerName` is one of the change triggers (any case).
bool isChangeTrigger(const std::string& triggerName);

// The Firebird event `table`'s change trigger posts: the prefix and the table's name in upper
// case, or a digest of it where that would be longer than a Firebird 3 name (31 characters).
std::string changeEventName(const std::string& table);

// Gives `table` its change trigger(s) where missing (MySQL: and OVAG_CHANGES). Run after the
// deletion log's trigger: the log's check takes any other trigger of the table as its own.
// Returns what could not be made ("" when the table signals its changes).
std::string ensureChangeSignal(Connection& connection, const std::string& table);

// The statements, as sent (MySQL: one trigger per kind of change, with its name).
std::string changeTriggerStatementFirebird(const Connection& connection, const std::string& table);
std::vector<std::pair<std::string, std::string>> changeTriggersMySql(const Connection& connection,
                                                                     const std::string& table);

// Firebird: whether `table`'s change trigger marks the transactions that change it (an
// earlier one only signalled; ensureChangeSignal makes it mark).
bool changeMarksInPlace(Connection& connection, const std::string& table);
// MySQL: how many changes each agenda table has signalled, by its name in upper case; a table
// that never signalled is absent. Raises DatabaseError when OVAG_CHANGES cannot be read.
std::map<std::string, std::int64_t> changeCounts(Connection& connection);

}  // namespace ovag::db
