// Column keys that would end a MySQL string literal (a backslash escapes there, so doubling
// quotes is not enough) are bound as parameters: whole passes both ways on the real MariaDB
// encipher and decipher with exactly the key configured, and nothing else runs.
#include "PassFixture.h"

namespace ovag {
namespace {

using test::Engine;

class HostileColumnKeyTest : public test::PassFixture,
                             public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(Engine::MariaDb);
        createWorld(Engine::MariaDb);
        std::string hex;
        CriptaHex(GetParam(), hex);
        serviceIni(dir.dir()).write("Database", "ColumnKey", hex);
    }
    // Rows whose text deciphers to `text` with `key`, asked independently of the engine.
    int rowsHolding(const std::string& text, const std::string& key) {
        db::Query q(*db,
                    "select count(*) as N from AG1 where "
                    "CONVERT(AES_DECRYPT(UNHEX(APPUNT),:K) USING 'utf8mb4') = :T");
        q.setText("K", key);
        q.setText("T", text);
        q.open();
        return static_cast<int>(q.value("N").asInteger());
    }
};

TEST_P(HostileColumnKeyTest, TheKeyEnciphersAsItIsAndNeverBecomesSql) {
    const std::string key = GetParam();
    ASSERT_EQ(ChiaveColonna(dir.dir()), key);
    insertLocal(10, "Visita Rossi");
    pass();  // read and sent
    EXPECT_EQ(lastSummary.sentToGoogle, 1) << lastSummary.text();
    ASSERT_EQ(googleEvents().size(), 1u);
    EXPECT_EQ(googleEvents()[0]["summary"], "Visita Rossi");

    google->calendars().putEvent(calendarId, googleEvent("Dal telefono", 15));
    pass();  // a new row written
    renameOnGoogleLater("Visita Rossi spostata");
    pass();  // a linked row compared, then updated
    EXPECT_EQ(lastSummary.databasesFailed, 0) << log();
    EXPECT_EQ(lastSummary.failures, 0) << log();
    EXPECT_EQ(rowsHolding("Visita Rossi spostata", key), 1);
    EXPECT_EQ(rowsHolding("Dal telefono", key), 1);
    EXPECT_EQ(rowsHolding("Dal telefono", key + "x"), 0);  // the key really is the key
    EXPECT_EQ(test::countRows(*db, "select * from AG1"), 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, HostileColumnKeyTest,
                         ::testing::Values("x\\' OR 1=1 -- ", "k'ey\\", "\\",
                                           "'),'')); DROP TABLE AG1; -- ", "chiave di prova"));

}  // namespace
}  // namespace ovag
