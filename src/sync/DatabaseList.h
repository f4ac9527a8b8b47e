// The databases one job serves, as typed entries from the service settings to the engine, and
// the list document ({"database": [{"path", "user", "password"}, …]}) that a host may hand to
// the engine instead.
#pragma once

#include <string>
#include <vector>

namespace ovag {

struct DatabaseEntry {
    // The path text (see db/LoginCloud.h for its forms).
    std::string path;
    // The credentials of a Firebird database; empty: the agenda databases' defaults
    // (kDefaultFirebirdUser / kDefaultFirebirdPassword). The MySQL forms carry their own.
    std::string user;
    std::string password;
    // The agenda tables to serve (any case); empty: every agenda of the database. A pass of
    // some agendas only (one started by their changes) leaves the database's last-sync time
    // where it was: the other agendas' changes since then are still to be read.
    std::vector<std::string> agendas = {};

    bool serves(const std::string& table) const;
};
using DatabaseList = std::vector<DatabaseEntry>;

// One entry per path, in order, with the default credentials.
DatabaseList databaseListOf(const std::vector<std::string>& paths);

// The entries of a list document, in order; enclosing double quotes are stripped from every
// value and entries without a path are left out. A text that is not such a document gives
// nothing and sets `problem` to a line for the log (its size only: paths may hold passwords).
DatabaseList parseDatabaseList(const std::string& json, std::string& problem);

// The list document of `list`.
std::string databaseListDocument(const DatabaseList& list);

}  // namespace ovag
