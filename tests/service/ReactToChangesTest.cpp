// The service following changes between its timer's passes, on real agenda databases and the
// fake Google: a change in an agenda table (a Firebird event, a MySQL change count) and a change
// Google's poll finds each start a pass of that database only, and a burst of changes makes
// one pass.
#include <gtest/gtest.h>

#include <QTimer>
#include <mutex>

#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "base/HexCipher.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "service/EngineJob.h"
#include "service/OVAgGoogle.h"
#include "service/ServiceState.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "sync/AgendaSettings.h"

namespace ovag::service {
namespace {

using json = nlohmann::json;
using test::Engine;
constexpr int kHungMs = 60000;

// The daemon's own jobs, each request of a pass kept (the polls only counted).
class RecordedEngineJobs : public SyncJobFactory {
  public:
    std::unique_ptr<SyncJob> create() override {
        return std::make_unique<Job>(*this, engines_.create());
    }
    std::vector<SyncJobRequest> passes() const {
        std::lock_guard lock(mutex_);
        return passes_;
    }
    int polls() const {
        std::lock_guard lock(mutex_);
        return polls_;
    }

  private:
    class Job : public SyncJob {
      public:
        Job(RecordedEngineJobs& owner, std::unique_ptr<SyncJob> job)
            : owner_(owner), job_(std::move(job)) {}
        void run(const SyncJobRequest& request, const std::atomic<bool>& stop) override {
            {
                std::lock_guard lock(owner_.mutex_);
                if (request.poll)
                    ++owner_.polls_;
                else
                    owner_.passes_.push_back(request);
            }
            job_->run(request, stop);
        }
        std::string summary() const override { return job_->summary(); }
        std::string problem() const override { return job_->problem(); }
        std::vector<WatchedDatabase> watched() const override { return job_->watched(); }

      private:
        RecordedEngineJobs& owner_;
        std::unique_ptr<SyncJob> job_;
    };

    EngineJobFactory engines_;
    mutable std::mutex mutex_;
    std::vector<SyncJobRequest> passes_;
    int polls_ = 0;
};

// One agenda database: agenda AG1 bound to a calendar of its own.
struct Agenda {
    Agenda(Engine engine, fakegoogle::FakeGoogleServer& google, const std::string& name)
        : database(engine), db(database.connect()) {
        test::createAgendaTable(*db, "AG1");
        calendarId = google.calendars().addCalendar(google.options().account, name);
        test::createSettingsTable(
            *db, {test::settingsTextFor({{name, "AG1"}}, "[Googleid]\r\n" + name + "=" +
                                                             calendarId + "\r\n")});
    }
    std::string path() const { return test::databasePathText(database); }
    int rows() { return test::countRows(*db, "select * from AG1"); }

    test::TestDatabase database;
    std::unique_ptr<db::Connection> db;
    std::string calendarId;
};

class ReactToChangesTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(GetParam());
        test::ensureApplication();
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
        test::writeTokens(dir, test::acceptedCode(*google));
        changed = std::make_unique<Agenda>(GetParam(), *google, "Studio");
        other = std::make_unique<Agenda>(Engine::FirebirdEmbedded, *google, "Sala");
        if (GetParam() == Engine::MariaDb) {
            std::string hex;
            CriptaHex("chiave-di-prova", hex);
            serviceIni().write("Database", "ColumnKey", hex);
        }
        serviceIni().write("Database", "CheckSeconds", "1");
        TZazariSync settings;
        settings.setFileList(changed->path() + "\n" + other->path());
        settings.ScriviFile();
    }
    void TearDown() override {
        module.reset();
        changed.reset();
        other.reset();
        platform::setApplicationDirectory("");
    }

    // Runs the service, a minute of 6 s (a second of the watch's intervals: 100 ms), until
    // `afterFirstPass` has run and the service has been quiet for `quietMs` after the pass
    // it led to.
    // The changes are made once `watched` agenda tables are watched.
    void runService(const std::function<void()>& afterFirstPass, std::size_t watched,
                    int quietMs = 2500) {
        ServiceTiming timing = ServiceTiming::withMinute(6000);
        timing.quietMs = 1000;  // well above the spacing of a burst's changes, on a busy machine
        timing.burstMs = 4000;
        module = std::make_unique<TOVAgGoogle>(jobs, timing);
        module->ServiceCreate();
        int ended = 0;
        QObject context;
        QTimer ready;
        QObject::connect(&ready, &QTimer::timeout, &context, [&] {
            if (module->agendasWatched() < watched) return;
            ready.stop();
            afterFirstPass();
        });
        module->setPassEndedHandler([&] {
            if (jobs.passes().size() == static_cast<std::size_t>(ended)) return;  // a poll
            ended = static_cast<int>(jobs.passes().size());
            if (ended == 1) ready.start(10);
            if (ended == 2)
                QTimer::singleShot(quietMs, &context, [&] { module->RequestStop(); });
        });
        QTimer::singleShot(kHungMs, &context, [&] {
            ADD_FAILURE() << "no second pass";
            module->RequestStop();
        });
        module->ServiceExecute();
    }
    // A pass serving `agenda` alone.
    void expectPassOf(const SyncJobRequest& pass, const Agenda& agenda) {
        ASSERT_EQ(pass.databases.size(), 1u);
        EXPECT_EQ(pass.databases[0].path, agenda.path());
        EXPECT_EQ(pass.databases[0].agendas, std::vector<std::string>{"AG1"});
    }
    // An appointment made on the phone, in the changed agenda's calendar.
    void bookedOnThePhone() {
        google->calendars().putEvent(
            changed->calendarId,
            json{{"summary", "Dal telefono"},
                 {"start", {{"dateTime", "2027-03-02T09:00:00+01:00"}}},
                 {"end", {{"dateTime", "2027-03-02T09:30:00+01:00"}}}});
    }
    std::string columnKey() const {
        return GetParam() == Engine::MariaDb ? ChiaveColonna(dir.dir()) : "";
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
    std::unique_ptr<Agenda> changed, other;
    RecordedEngineJobs jobs;
    std::unique_ptr<TOVAgGoogle> module;
};

TEST_P(ReactToChangesTest, ABurstOfLocalChangesMakesOnePassOfThatDatabase) {
    serviceIni().write("Google", "PollSeconds", "0");
    QObject context;
    const DateTime day = DateTime::today().addDays(2);
    runService([&] {
        // Booked, then its title edited twice, a tenth of a second apart.
        test::Appointment a;
        a.data = day;
        a.ora = DateTime::fromTime(10, 0);
        a.appunt = "Rossi";
        test::insertAppointment(*changed->db, "AG1", a, columnKey());
        for (int i = 1; i <= 2; ++i)
            QTimer::singleShot(100 * i, &context, [&, i] {
                db::Query q(*changed->db, "update AG1 set APPUNT = " +
                                              std::string(GetParam() == Engine::MariaDb
                                                              ? "HEX(AES_ENCRYPT(:T, :K))"
                                                              : ":T") +
                                              ", LASTMODIFICATIONTIME = :LMT");
                q.setDateTime("LMT", DateTime::nowUtc());
                q.setText("T", "Rossi Mario " + std::to_string(i));
                if (GetParam() == Engine::MariaDb) q.setText("K", columnKey());
                q.execSql();
            });
    }, 1);
    const auto passes = jobs.passes();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_TRUE(passes[0].databases[0].agendas.empty());  // the timer's: every agenda
    expectPassOf(passes[1], *changed);
    const auto events = google->calendars().events(changed->calendarId);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("summary", ""), "Rossi Mario 2");
    EXPECT_TRUE(google->calendars().events(other->calendarId).empty());
    // `status` says what started it.
    EXPECT_EQ(ServiceState::read(dir.dir())->lastStartedBy, "a change in agenda AG1");
}

TEST_P(ReactToChangesTest, AChangeThePollFindsOnGoogleMakesAPassOfThatDatabase) {
    serviceIni().write("Google", "PollSeconds", "10");  // 1 s on this clock
    runService([&] {
        bookedOnThePhone();
    }, 0);
    const auto passes = jobs.passes();
    ASSERT_EQ(passes.size(), 2u);
    expectPassOf(passes[1], *changed);
    EXPECT_GE(jobs.polls(), 2);
    EXPECT_EQ(changed->rows(), 1);
    EXPECT_EQ(other->rows(), 0);
    EXPECT_EQ(ServiceState::read(dir.dir())->lastStartedBy, "a change on Google in agenda AG1");
}

INSTANTIATE_TEST_SUITE_P(Engines, ReactToChangesTest,
                         ::testing::Values(Engine::FirebirdServer, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// A Firebird file opened without a server is not held open between passes: another process
// (the desktop tool, a `once`) can open it while the daemon runs. Its local changes wait for
// the timer's pass (its trigger only marks them for that pass); Google's still come by the poll.
class FileWithoutServerTest : public ReactToChangesTest {};

TEST_P(FileWithoutServerTest, ItIsNotWatchedAndThePollStillServesIt) {
    serviceIni().write("Google", "PollSeconds", "10");
    int triggers = -1;
    std::size_t watched = 1;
    runService([&] {
        triggers = test::countRows(*changed->db,
                                   "select * from RDB$TRIGGERS where RDB$TRIGGER_NAME starting "
                                   "with 'OVAGCHANGE'");
        watched = module->agendasWatched();
        bookedOnThePhone();
    }, 0);
    EXPECT_EQ(triggers, 1);
    EXPECT_EQ(watched, 0u);
    const auto passes = jobs.passes();
    ASSERT_EQ(passes.size(), 2u);
    expectPassOf(passes[1], *changed);
    EXPECT_EQ(changed->rows(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, FileWithoutServerTest, ::testing::Values(Engine::FirebirdEmbedded),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag::service
