// The indexes this service keeps on an agenda table: one led by ENTRYID and one led by DATA, the
// two ways a pass finds a row (by its Google event, by its slot). Without them every such
// lookup reads the whole table, and a pass over an agenda of ten thousand appointments costs a
// hundred times one of a thousand. Why adding them is safe for the host application, see
// docs/decisions.md.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace ovag {
namespace db {
class Connection;
}

// Creates the indexes the table lacks (an existing index led by the same column will do,
// whoever made it). Returns one line for each index that could not be made (the table is in
// use by a schema change, the user may not alter it, a key too long): the pass goes on without
// it, only slower.
std::vector<std::string> ensureAgendaIndexes(db::Connection& database, const std::string& table);

// The first column of every active index on the table, upper-cased.
std::set<std::string> indexedLeadingColumns(db::Connection& database, const std::string& table);

// Whether the administrator lets the service add them: "[Database] AgendaIndexes" in
// OVAgGoogle.ini, on unless "0".
bool agendaIndexesAllowed(const std::string& applicationDirectory);

}  // namespace ovag
