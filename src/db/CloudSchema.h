// The MySQL schema of a cloud configuration, and whether it holds anything yet: an account
// just registered has an empty one, with nothing for the host application to open.
#pragma once

#include "cloud/CloudState.h"
#include "db/Connection.h"

namespace ovag::db {

// The connection to the schema a cloud configuration names (an entry of
// "ConfigurazioniCloud": server_db, port_db — 3306 when absent or unreadable —,
// schema_name_db, user_db, pwd_db).
ConnectionParams cloudSchemaParams(const CloudJson& entry);

// The tables of the schema itself (the server's system schemas do not count). Raises
// DatabaseError when the schema cannot be reached.
long schemaTableCount(const ConnectionParams& params);

}  // namespace ovag::db
