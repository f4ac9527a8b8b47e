// The schema of a cloud configuration: its connection from the configuration's entry, and
// whether it holds tables yet, on the real MariaDB of the test servers.
#include <gtest/gtest.h>

#include "db/CloudSchema.h"
#include "db/DatabaseError.h"
#include "support/TestDatabases.h"

namespace ovag::test {
namespace {

TEST(CloudSchema, TheConnectionOfAConfigurationsEntry) {
    const db::ConnectionParams p =
        db::cloudSchemaParams({{"server_db", "db.example.it"}, {"port_db", "3307"},
                               {"schema_name_db", "studio"}, {"user_db", "u"}, {"pwd_db", "p"}});
    EXPECT_EQ(p.driver, db::kMySql);
    EXPECT_EQ(p.server, "db.example.it");
    EXPECT_EQ(p.port, 3307);
    EXPECT_EQ(p.database, "studio");
    EXPECT_EQ(p.user, "u");
    EXPECT_EQ(p.password, "p");
    for (const CloudJson& port : {CloudJson(nullptr), CloudJson("tremila"), CloudJson("")})
        EXPECT_EQ(db::cloudSchemaParams({{"port_db", port}}).port, 3306) << port.dump();
    EXPECT_EQ(db::cloudSchemaParams({{"port_db", 3310}}).port, 3310);
}

TEST(CloudSchema, CountsTheSchemasOwnTablesOnly) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    TestDatabase schema(Engine::MariaDb);
    EXPECT_EQ(db::schemaTableCount(schema.params()), 0);  // the server's own schemas not counted
    schema.connect()->execute("create table AG1 (ID integer)");
    EXPECT_EQ(db::schemaTableCount(schema.params()), 1);
    db::ConnectionParams wrong = schema.params();
    wrong.password += "-sbagliata";
    EXPECT_THROW(db::schemaTableCount(wrong), db::DatabaseError);
}

}  // namespace
}  // namespace ovag::test
