/*
 * Looks a table up in the database catalog, with one query for each engine.
 */
#include "db/Catalog.h"

#include "base/Text.h"
#include "db/Query.h"

namespace ovag::db {

bool tableExists(Connection& connection, const std::string& name) {
    Query q(connection);
    if (connection.isFirebird()) {
        q.setSql("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME");
    } else {
        q.setSql(
            "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
            "AND UPPER(TABLE_NAME) = :NAME");
    }
    // The name is upper-cased for both engines, so "orders" is looked for as "ORDERS"; on MySQL
    // the stored name is upper-cased as well.
    q.setText("NAME", upperAscii(name));
    q.open();
    return !q.eof();
}

}  // namespace ovag::db
