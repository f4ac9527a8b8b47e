/*
 * Turns a cloud configuration entry into MySQL connection parameters, and counts the tables of the
 * schema they name on a connection of its own.
 */
#include "db/CloudSchema.h"

#include <exception>

#include "db/Query.h"

namespace ovag::db {
namespace {

std::string text(const CloudJson& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    // A field given as a JSON number, such as port_db 3307, is dumped to the text "3307"; a
    // missing or null field gives an empty text.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

ConnectionParams cloudSchemaParams(const CloudJson& entry) {
    ConnectionParams params;
    params.driver = std::string(kMySql);
    params.user = text(entry, "user_db");
    params.password = text(entry, "pwd_db");
    params.server = text(entry, "server_db");
    params.database = text(entry, "schema_name_db");
    params.port = 3306;
    try {
        // std::stoi reads a leading number ("3307x" gives 3307) and throws on text without one;
        // the empty catch then keeps 3306.
        if (const std::string port = text(entry, "port_db"); !port.empty())
            params.port = std::stoi(port);
    } catch (const std::exception&) {
    }
    return params;
}

long schemaTableCount(const ConnectionParams& params) {
    Connection connection(params);
    connection.connect();
    Query count(connection,
                "select count(*) as N from information_schema.TABLES where "
                "TABLE_SCHEMA = database()");
    count.open();
    const long tables = count.eof() ? 0 : static_cast<long>(count.value("N").asInteger());
    connection.disconnect();
    return tables;
}

}  // namespace ovag::db
