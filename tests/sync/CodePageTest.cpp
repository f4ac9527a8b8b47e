// A Firebird agenda database declared without a character set holds the host application's
// Windows-1252 bytes: they reach Google as the accented text they are, and Google's text comes
// back as Windows-1252, what the code page lacks as "?".
#include "PassFixture.h"
#include "base/Encoding.h"

namespace ovag {
namespace {

using json = nlohmann::json;

class CodePageTest : public test::PassFixture {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(test::Engine::FirebirdEmbedded);
        database = std::make_unique<test::TestDatabase>(test::Engine::FirebirdEmbedded, "NONE");
        db = database->connect();
        test::createAgendaTable(*db, "AG1");
        calendarId = google->calendars().addCalendar(test::kAccount, "Studio");
        db->execute("CREATE TABLE IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI BLOB SUB_TYPE TEXT)");
        db::Query settings(*db, "insert into IMPOSTAZIONI (ID, IMPOSTAZIONI) values (1, :T)");
        settings.setValue(
            "T",
            db::Value::fromBytes(utf8ToCp1252(test::settingsTextFor(
                {{"Studio Caffè", "AG1"}}, "[Googleid]\r\nStudio Caffè=" + calendarId + "\r\n"))));
        settings.execSql();
        storeTokens(10);
        day = DateTime::today().addDays(3);
    }
    // The host application writes a row in its code page.
    void insertHostRow(int hour, const std::string& text, const std::string& note) {
        db::Query q(*db,
                    "insert into AG1 (DATA, ORA, APPUNT, NOTE, TEMPO, LASTMODIFICATIONTIME) values "
                    "(:D, :O, cast(:A as varchar(40) character set WIN1252), :N, 1, :L)");
        q.setDate("D", day);
        q.setTime("O", DateTime::fromTime(hour, 0));
        q.setText("A", text);
        q.setValue("N", db::Value::fromBytes(utf8ToCp1252(note)));
        q.setDateTime("L", DateTime::nowUtc());
        q.execSql();
    }
    // The bytes the database holds in a column of the row at `hour`.
    std::string bytesAt(int hour, const char* column) {
        db::Query q(*db, std::string("select cast(") + column +
                             " as blob sub_type binary) as V from AG1 where ORA = :O");
        q.setTime("O", DateTime::fromTime(hour, 0));
        q.open();
        return q.text("V");
    }
    std::string settingsBytes() {
        db::Query q(*db,
                    "select cast(IMPOSTAZIONI as blob sub_type binary) as IMPOSTAZIONI "
                    "from IMPOSTAZIONI");
        q.open();
        return q.text("IMPOSTAZIONI");
    }
};

TEST_F(CodePageTest, AccentedTextTravelsBothWays) {
    insertHostRow(9, "Caffè con Niccolò", "Perché sì\r\nalle 9");
    pass();
    ASSERT_EQ(googleEvents().size(), 1u) << log();
    EXPECT_EQ(googleEvents()[0]["summary"], "Caffè con Niccolò");
    EXPECT_EQ(googleEvents()[0]["description"], "Perché sì\\nalle 9");

    google->calendars().putEvent(calendarId, googleEvent("Città più bella 😀", 11));
    pass();
    EXPECT_EQ(bytesAt(11, "APPUNT"), "Citt\xE0 pi\xF9 bella ?");
    EXPECT_EQ(bytesAt(9, "APPUNT"), "Caff\xE8 con Niccol\xF2");  // untouched
    // The settings text stays in the code page, the accented agenda name with it.
    EXPECT_NE(settingsBytes().find("Studio Caff\xE8=AG1"), std::string::npos);
    EXPECT_EQ(settingsBytes().find("\xC3"), std::string::npos) << "no UTF-8 written";

    pass();  // what was written reads back the same: nothing goes either way
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(lastSummary.writtenLocally, 0) << lastSummary.text();
}

TEST_F(CodePageTest, AnInstallationCanSayItsDatabasesHoldUtf8) {
    serviceIni(dir.dir()).write("Database", "CodePage", "UTF8");
    db::Query q(*db, "update IMPOSTAZIONI set IMPOSTAZIONI = :T");
    q.setText("T", test::settingsTextFor({{"Studio", "AG1"}},
                                         "[Googleid]\r\nStudio=" + calendarId + "\r\n"));
    q.execSql();
    google->calendars().putEvent(calendarId, googleEvent("Città", 11));
    pass();
    EXPECT_EQ(bytesAt(11, "APPUNT"), "Citt\xC3\xA0");
}

}  // namespace
}  // namespace ovag
