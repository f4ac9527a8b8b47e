// What a database's catalog says about the service's own tables.
#pragma once

#include <string>

#include "db/Connection.h"

namespace ovag::db {

// Whether the table `name` (unquoted, as this system names its tables) exists: Firebird's
// RDB$RELATIONS, MySQL's information_schema of the connection's schema, compared in upper case.
bool tableExists(Connection& connection, const std::string& name);

}  // namespace ovag::db
