// What a pass leaves the service to watch until the next one: each database it served, how it
// reached it, and each agenda's table and Google calendar with the sync token the pass's read
// ended with. The service waits for the tables' change signals and asks Google, with the
// tokens, whether anything changed since; either starts a pass of that database.
#pragma once

#include <string>
#include <vector>

#include "db/Connection.h"
#include "sync/DatabaseList.h"

namespace ovag {

struct WatchedAgenda {
    std::string table;       // the agenda table
    std::string calendarId;  // its Google calendar
    std::string syncToken;   // where the pass's read ended; "" when it read none
    bool signals = false;    // the table signals its changes (db/ChangeSignals.h)
};

struct WatchedDatabase {
    DatabaseEntry entry;          // as the pass was given it (its agendas: all)
    db::ConnectionParams params;  // how the pass reached it
    std::vector<WatchedAgenda> agendas;
};

// A calendar to ask Google about between passes, and what the answer was.
struct PolledCalendar {
    std::string calendarId;
    std::string syncToken;
    enum class Answer { NotAsked, Unchanged, Changed, Failed } answer = Answer::NotAsked;
};

// Whether the installation's change signals are on ([Database] WatchChanges in
// OVAgGoogle.ini; "0" turns them off): passes then give agenda tables their triggers.
bool changeWatchAllowed(const std::string& applicationDirectory);

}  // namespace ovag
