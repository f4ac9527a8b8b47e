/*
 * Tests how the Google sync engine reads, repairs and saves an agenda's settings row, each test
 * run once per database engine given as the parameter. Every test gets a temporary directory, a
 * fixed CET/CEST time zone, dot time separators and a fresh database with three agenda tables and
 * a settings table. TearDown undoes the zone and the format settings. load replaces the settings
 * row and reads it through leggiImpostazioni, while env wires the engine to the temporary
 * directory for logging, a headless interaction, no host windows and a cloud state. The last test
 * reads login tokens by computer name without any database.
 */
#include <gtest/gtest.h>

#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "db/Connection.h"
#include "platform/Host.h"
#include "platform/TimeZone.h"
#include "settings/DiagnosticLog.h"
#include "settings/GoogleTokens.h"
#include "settings/HeadlessInteraction.h"
#include "support/AgendaDatabase.h"
#include "support/TempDir.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

using test::Engine;

class SyncSettingsTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(GetParam());
        // The fixed rule makes local times independent of the machine's own zone; TearDown clears
        // the override with nullopt.
        platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
        // The process format settings are copied before forceDotTimeSeparator changes them, so
        // TearDown can restore them; tests expect times such as "9.00.00".
        saved = processFormatSettings();
        forceDotTimeSeparator();
        database = std::make_unique<test::TestDatabase>(GetParam());
        connection = database->connect();
        // One table per agenda named in agendas(): Studio uses AG1, Sala B uses AG2 and Casa uses
        // AG3.
        for (const char* t : {"AG1", "AG2", "AG3"}) test::createAgendaTable(*connection, t);
        test::createSettingsTable(*connection, {});
    }
    void TearDown() override {
        // The connection is released before the database it was opened on.
        connection.reset();
        database.reset();
        platform::setTimeZoneOverride(std::nullopt);
        processFormatSettings() = saved;
    }
    // Loads `text` as the only settings row and reads it with a fresh engine.
    bool load(const std::string& text, TSyncGoogle& engine) {
        test::replaceSettings(*connection, {text});
        return engine.leggiImpostazioni({test::databasePathText(*database), "", ""});
    }
    EngineEnvironment env() {
        EngineEnvironment e;
        e.applicationDirectory = dir.dir();
        e.computerName = "PC-TEST";
        e.localNow = &DateTime::now;
        e.utcNow = &DateTime::nowUtc;
        // The directory is captured by value, so the log callback holds no reference to the
        // fixture.
        e.log = [where = dir.dir()](const std::string& text) { ScriviLog(where, text); };
        e.interaction = &nobody;
        e.hostWindows = &noWindows;
        e.cloud = &cloud;
        return e;
    }
    static std::string agendas(const std::string& more = "") {
        return test::settingsTextFor({{"Studio", "AG1"}, {"Sala B", "AG2"}, {"Casa", "AG3"}}, more);
    }
    // days() is fractional, so the difference times 24 gives hours; for example, 1.0 day apart
    // gives 24.0.
    static double hoursBetween(DateTime a, DateTime b) { return (a.days() - b.days()) * 24.0; }

    // dir is declared first because nobody and cloud are built from it, and members initialize in
    // declaration order.
    test::TempDir dir;
    HeadlessInteraction nobody{[this](const std::string& text) { ScriviLog(dir.dir(), text); }};
    platform::NoHostWindows noWindows;
    TCloudState cloud{dir.dir()};
    FormatSettings saved;
    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> connection;
};

// With no LastSync2 stored, the window is a first sync starting a day before now, and the defaults
// apply: the built-in secret, a 30-minute interval, start time 9.00.00 and sync method 1.
TEST_P(SyncSettingsTest, FirstSyncWithoutLastSync) {
    TSyncGoogle engine(env());
    ASSERT_TRUE(load(agendas(), engine));
    const SyncWindow& w = engine.databaseSettings().window;
    EXPECT_TRUE(w.firstSync);
    EXPECT_NEAR(hoursBetween(w.initSync, w.lastSync), 24.0, 1e-6);
    // 0.05 hours allows three minutes between reading the settings and taking now.
    EXPECT_NEAR(hoursBetween(DateTime::nowUtc(), w.initSync), 0.0, 0.05);
    EXPECT_EQ(engine.ReadDateSync().rfind("Prima sincronizzazione: dal ", 0), 0u);
    EXPECT_EQ(engine.authorization().ClientSecret(), kBuiltInClientSecret);
    EXPECT_EQ(engine.Intervallo(), 30);
    EXPECT_EQ(engine.databaseSettings().oraIniziale, "9.00.00");
    EXPECT_EQ(engine.DefaulSyncMethod(), 1);
    ASSERT_EQ(engine.CalendarList().Count(), 3u);
    // Index 1 is the second agenda listed, Sala B, so the calendar order follows the [Agenda]
    // section.
    TCalendar* c = engine.CalendarList().GetCalendar(1);
    EXPECT_EQ(c->Fsummary, "Sala B");
    EXPECT_EQ(c->NomeAgenda(), "Sala B");
    EXPECT_EQ(c->TabAgenda(), "AG2");
    EXPECT_EQ(c->FtimeZone, "Europe/Rome");
    EXPECT_FALSE(c->FEscludiFromSync);
}

TEST_P(SyncSettingsTest, LastSyncTimes) {
    const DateTime now = DateTime::nowUtc();
    struct Case {
        std::string lastSync;
        bool firstSync;
        const char* readPrefix;
        double hoursBeforeInit;  // < 0: FLastSync equals the stored value
    } cases[] = {
        {dateTimeToText(now.addDays(-730)), true, "Prossima sincronizzazione: dal ", 24},
        {dateTimeToText(now.addDays(2)), false, "Prossima sincronizzazione: dal ", 0},
        {"bad text", true, "Prima sincronizzazione: dal ", 0},
        {"03/06/2026 10:15:00", false, "Prossima", -1},  // written with ":" also reads
    };
    // A stamp two years old falls back to a first sync with a 24-hour window. One two days ahead
    // is kept with initSync equal to lastSync. Unreadable text counts as no stamp. A stamp written
    // with colons parses as 3 June 2026 10:15.
    for (const auto& c : cases) {
        // A fresh engine for each case, so no state carries over between cases.
        TSyncGoogle engine(env());
        ASSERT_TRUE(load(agendas() + "[LoginGoogle]\r\nLastSync2=" + c.lastSync + "\r\n", engine));
        const SyncWindow& w = engine.databaseSettings().window;
        EXPECT_EQ(w.firstSync, c.firstSync) << c.lastSync;
        EXPECT_EQ(engine.ReadDateSync().rfind(c.readPrefix, 0), 0u) << engine.ReadDateSync();
        if (c.hoursBeforeInit >= 0) {
            EXPECT_NEAR(hoursBetween(w.initSync, w.lastSync), c.hoursBeforeInit, 1e-3)
                << c.lastSync;
        } else {
            EXPECT_EQ(w.lastSync, DateTime::fromParts({2026, 6, 3, 10, 15, 0, 0}));
        }
    }
}

// defaultCheck holds one digit per listed agenda, and 1 means included. A shorter string leaves
// later agendas excluded: for example, "11" excludes only Casa.
TEST_P(SyncSettingsTest, InclusionFlags) {
    struct Case {
        const char* check;
        bool excluded[3];
    } cases[] = {
        {"101", {false, true, false}}, {"11", {false, false, true}}, {"0", {true, true, true}}};
    for (const auto& c : cases) {
        TSyncGoogle engine(env());
        ASSERT_TRUE(load(agendas(std::string("[LoginGoogle]\r\ndefaultCheck=") + c.check + "\r\n"),
                         engine));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(engine.CalendarList().GetCalendar(i)->FEscludiFromSync, c.excluded[i])
                << c.check << " agenda " << i;
    }
    TSyncGoogle engine(env());
    // An empty defaultCheck value makes the whole read fail.
    EXPECT_FALSE(load(agendas("[LoginGoogle]\r\ndefaultCheck=\r\n"), engine));
}

// Google ids bind to agendas by name regardless of case, so "studio" binds Studio, and "%40" is
// decoded to "@". Sync tokens are keyed by calendar id. Sala B has no id, so its id stays empty.
TEST_P(SyncSettingsTest, GoogleIdsAndTokensAreBoundAndRepaired) {
    TSyncGoogle engine(env());
    ASSERT_TRUE(load(agendas("[Googleid]\r\nstudio=abc%40group.calendar.google.com\r\n"
                             "Casa=casa@group.calendar.google.com\r\n\r\n"
                             "[nextSyncToken]\r\ncasa@group.calendar.google.com=TOKEN1\r\n"),
                     engine));
    EXPECT_EQ(engine.CalendarList().GetCalendar(0)->Fid, "abc@group.calendar.google.com");
    EXPECT_EQ(engine.CalendarList().GetCalendar(1)->Fid, "");
    EXPECT_EQ(engine.CalendarList().GetCalendar(2)->nextSyncToken(), "TOKEN1");
    // The repaired id was saved at once.
    const std::string stored = test::settingsTexts(*connection).at(0);
    EXPECT_NE(stored.find("Studio=abc@group.calendar.google.com"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("%40"), std::string::npos);
    EXPECT_TRUE(engine.agendaSettings().modified());
}

// Rows after the first are deleted, and the remaining text is stored under ID 1.
TEST_P(SyncSettingsTest, SeveralSettingsRowsAreReducedToTheFirst) {
    test::replaceSettings(*connection, {agendas(), "[Agenda]\r\nX=AG2\r\n", "third"});
    TSyncGoogle engine(env());
    ASSERT_TRUE(engine.leggiImpostazioni({test::databasePathText(*database), "", ""}));
    EXPECT_EQ(test::settingsTexts(*connection), std::vector<std::string>{agendas()});
    EXPECT_EQ(test::countRows(*connection, "select * from IMPOSTAZIONI where ID = 1"), 1);
}

// Uses the free functions instead of the engine, so one settings object can be changed between
// saves.
TEST_P(SyncSettingsTest, SaveWritesOnlyWhenSomethingChanged) {
    const std::string text = agendas("[LoginGoogle]\r\nLastSync2=01/01/2026\r\n");
    test::replaceSettings(*connection, {text});
    const EngineEnvironment e = env();
    AgendaSettings settings;
    DatabaseSettings read;
    TCalendarList calendars;
    ASSERT_TRUE(apriImpostazioni(*connection, settings, e));
    ASSERT_TRUE(leggiImpostazioni(*connection, settings, e, read, calendars));
    SyncWindow& w = read.window;
    // The two trailing flags are passed as true and false in every save here.
    SalvaImpostazioni(*connection, settings, w, true, false);  // nothing written since loading
    EXPECT_EQ(test::settingsTexts(*connection).at(0), text);

    // Writing a key marks the settings modified; the next save then also rewrites LastSync2 from
    // initSync and sets lastSync to it.
    settings.ScriviChiave("intervallo", "15", "Orari");
    SalvaImpostazioni(*connection, settings, w, true, false);
    EXPECT_EQ(test::settingsTexts(*connection).at(0),
              "[Agenda]\r\nStudio=AG1\r\nSala B=AG2\r\nCasa=AG3\r\n\r\n"
              "[LoginGoogle]\r\nLastSync2=" +
                  dateTimeToText(w.initSync) + "\r\n\r\n[Orari]\r\nintervallo=15\r\n\r\n");
    EXPECT_EQ(w.lastSync, w.initSync);

    w.initSync = DateTime();  // the calendars were removed: no last sync any more
    SalvaImpostazioni(*connection, settings, w, true, false);
    EXPECT_EQ(test::settingsTexts(*connection).at(0).find("LastSync2"), std::string::npos);
}

TEST_P(SyncSettingsTest, EmptySettingsTextIsLoggedAndSkipped) {
    TSyncGoogle engine(env());
    EXPECT_FALSE(load("", engine));
    // The failure goes to the log file in the temporary directory, which env set as the
    // application directory.
    EXPECT_NE(readWholeFile(logFileName(dir.dir()))
                  .value_or("")
                  .find("Impossibile leggere le impostazioni dell'agenda"),
              std::string::npos);
}

// Table names that are not plain identifiers are dropped from the calendar list and logged. AG_3$,
// with an underscore and a dollar sign, is kept, while a name made only of digits is refused.
TEST_P(SyncSettingsTest, AgendasWhoseTableNameIsNotPlainTakeNoPart) {
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"Unione", "AG1 union select * from IMPOSTAZIONI"},
        {"Commento", "AG1 /* nota */"},
        {"Virgolette", "AG1`; DROP TABLE AG2"},
        {"Cifre", "123"},
    };
    std::vector<std::pair<std::string, std::string>> listed = {{"Studio", "AG1"}};
    listed.insert(listed.end(), hostile.begin(), hostile.end());
    listed.push_back({"Casa", "AG_3$"});
    TSyncGoogle engine(env());
    // Casa is the sixth agenda listed: its place in defaultCheck is the sixth, not the second.
    ASSERT_TRUE(
        load(test::settingsTextFor(listed, "[LoginGoogle]\r\ndefaultCheck=101111\r\n"), engine));
    std::vector<std::string> tables;
    for (const auto& c : engine.CalendarList()) tables.push_back(c->TabAgenda());
    EXPECT_EQ(tables, (std::vector<std::string>{"AG1", "AG_3$"}));
    // After the dropping, GetCalendar(1) is Casa, and it is included because the sixth digit is 1.
    EXPECT_FALSE(engine.CalendarList().GetCalendar(1)->FEscludiFromSync);
    const std::string log = readWholeFile(logFileName(dir.dir())).value_or("");
    for (const auto& [name, table] : hostile)
        EXPECT_NE(log.find("Agenda " + name + " esclusa: il nome di tabella \"" + table + "\""),
                  std::string::npos)
            << log;
}

// A non-numeric interval is not reported as false; it throws.
TEST_P(SyncSettingsTest, NonNumericIntervalRaises) {
    TSyncGoogle engine(env());
    EXPECT_THROW(load(agendas("[Orari]\r\nintervallo=mezz'ora\r\n"), engine), std::exception);
}

// The name generator labels each instance with its engine's name in the test output.
INSTANTIATE_TEST_SUITE_P(Engines, SyncSettingsTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// Keys written for another computer name are not read, so ALTRO's access token stays empty.
// "ufficio-1" matches UFFICIO-1 regardless of case. After reading, the client secret set
// beforehand is replaced by the built-in one.
TEST(SyncLoginSettings, TokensOfThisComputer) {
    test::TempDir dir;
    const std::string where = dir.dir();
    ScriviChiaveIni(where, "AuthorizationCode", "4/code", "UFFICIO-1");
    ScriviChiaveIni(where, "RefreshToken", "1//ref", "ufficio-1");
    ScriviChiaveIni(where, "AccessToken", "other", "ALTRO");
    EngineEnvironment env;
    env.applicationDirectory = where;
    env.computerName = "UFFICIO-1";
    const GoogleConfig config;
    GoogleAuthorization auth(env, config);
    auth.setClientSecret("of a database");
    EXPECT_TRUE(auth.leggiImpostazioniLogin());
    EXPECT_EQ(auth.AuthorizationCode(), "4/code");
    EXPECT_EQ(auth.RefreshToken(), "1//ref");
    EXPECT_EQ(auth.AccessToken(), "");
    EXPECT_EQ(auth.ClientSecret(), kBuiltInClientSecret);
}

}  // namespace
}  // namespace ovag
