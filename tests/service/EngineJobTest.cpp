// The daemon's job (the engine wired to this process) on a real agenda database: the zone an
// installation names for its agendas is the one Google's times are converted into.
#include <gtest/gtest.h>

#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "base/FormatSettings.h"
#include "db/Query.h"
#include "platform/TimeZone.h"
#include "service/EngineJob.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"

namespace ovag::service {
namespace {

using json = nlohmann::json;

class EngineJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
        test::writeTokens(dir, test::acceptedCode(*google));
    }
    void TearDown() override {
        platform::setTimeZoneOverride(std::nullopt);
        platform::setApplicationDirectory("");
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
};

TEST_F(EngineJobTest, TheConfiguredAgendaZoneIsTheOneTimesAreWrittenIn) {
    test::TestDatabase database(test::Engine::FirebirdEmbedded);
    auto db = database.connect();
    test::createAgendaTable(*db, "AG1");
    const std::string calendarId =
        google->calendars().addCalendar(google->options().account, "Studio");
    test::createSettingsTable(
        *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                    "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
    // 14:00 UTC on a January day: 09:00 in New York (EST), 15:00 in Rome.
    google->calendars().putEvent(calendarId, json{{"summary", "Alle nove a New York"},
                                                  {"start", {{"dateTime", "2027-01-12T14:00:00Z"}}},
                                                  {"end", {{"dateTime", "2027-01-12T14:30:00Z"}}}});
    serviceIni().write("Database", "TimeZone", "America/New_York");
    TZazariSync settings;
    settings.setFileList(database.location());
    settings.ScriviFile();

    EngineJobFactory jobs;
    auto job = jobs.create();
    std::atomic<bool> stop{false};
    // Only the future is read on a first pass: the read starts from the event's day.
    job->run(SyncJobRequest{{{database.location(), "", ""}}}, stop);
    EXPECT_EQ(job->problem(), "") << job->summary();

    db::Query q(*db, "select DATA, ORA from AG1 where APPUNT = 'Alle nove a New York'");
    q.open();
    ASSERT_FALSE(q.eof()) << job->summary();
    EXPECT_EQ(q.dateTime("DATA").datePart(), DateTime::fromDate(2027, 1, 12));
    EXPECT_EQ(q.dateTime("ORA").timePart().wholeSecond(), DateTime::fromTime(9, 0));
}

}  // namespace
}  // namespace ovag::service
