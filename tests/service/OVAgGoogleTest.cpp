// The service module's scheduling, on a scaled clock: the real Qt event loop, timer and worker
// thread, real settings and token files in a temporary application directory, and a job that
// records what it was given.
#include "service/OVAgGoogle.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "ServiceTestSupport.h"
#include "base/FormatSettings.h"
#include "service/PassLock.h"
#include "settings/ZazariSync.h"

namespace ovag::service {
namespace {

using Clock = std::chrono::steady_clock;
using test::countContaining;
using test::logMessages;

// Longest any of these tests may take before it is called hung.
constexpr int kHungMs = 20000;

// Service settings listing `fileList` (no list when empty), with TimerSync when given.
void writeSettings(const std::string& fileList, std::optional<int> timerSync) {
    // A fresh TZazariSync is filled only with what is given and then written by ScriviFile, so an
    // empty list or no TimerSync leaves the file without that value; NoCodeDefaultInterval relies
    // on this to expect the default of 15 minutes.
    TZazariSync s;
    if (!fileList.empty()) s.setFileList(fileList);
    if (timerSync) s.setTimerSync(*timerSync);
    s.ScriviFile();
}

// Each test gets its own temporary application directory, its own recording jobs and a module that
// only createModule makes, kept in module_ so that TearDown decides when it ends.
class ServiceModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureApplication();
        platform::setApplicationDirectory(dir.dir());
    }
    void TearDown() override {
        module_.reset();  // its end waits for a worker still running in this directory
        platform::setApplicationDirectory("");
    }

    // An application directory in which every tick starts a pass: an authorisation code for
    // this computer, and settings listing `fileList` with TimerSync `minutes`.
    void readyForPasses(const std::string& fileList, int minutes) {
        // A non-empty authorisation code for this computer is what lets a tick go on to a pass;
        // the NoPassTick cases show that an empty code, a code for another computer or no tokens
        // file leave the tick without one.
        test::writeTokens(dir, "4/code");
        writeSettings(fileList, minutes);
    }

    // The module under test on `timing`, created as the service creates it. It lives until
    // TearDown, so it outlasts the test's locals that its job and handlers refer to.
    TOVAgGoogle& createModule(ServiceTiming timing = {}) {
        // The module gets `jobs` by reference, so every pass it starts is recorded there;
        // ServiceCreate follows at once, as the service calls it before any execute.
        module_ = std::make_unique<TOVAgGoogle>(jobs, timing);
        module_->ServiceCreate();
        return *module_;
    }

    // Runs the service until something calls RequestStop (or the hang guard does).
    TOVAgGoogle::ExecuteEnd execute() {
        // A local context object for the guard: once execute returns, guardContext is destroyed
        // and Qt drops the pending single shot, so a guard can never fire into a later test.
        QObject guardContext;
        // After kHungMs (20 s) the test fails and the stop is requested, so ServiceExecute still
        // returns and the remaining checks report what went wrong.
        QTimer::singleShot(kHungMs, &guardContext, [&] {
            ADD_FAILURE() << "the service did not stop in time";
            module_->RequestStop();
        });
        return module_->ServiceExecute();
    }

    // Polls on the main loop until `ready`, then runs `then`.
    void when(std::function<bool()> ready, std::function<void()> then) {
        // Parented to `polls`, so a poll whose condition never came true is destroyed with the
        // fixture; it checks `ready` every 2 ms on the main loop.
        auto* poll = new QTimer(&polls);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, then] {
            if (!ready()) return;
            // Stopping first makes `then` run only once; deleteLater rather than delete because
            // the timer is still inside its own timeout handler.
            poll->stop();
            poll->deleteLater();
            then();
        });
        poll->start(2);
    }

    test::TempDir dir;
    test::RecordingJobs jobs;
    QObject polls;  // owns the polls of `when`, so none outlives its test
    // Lets the job bodies, which run on the worker thread, run lambdas on the main loop, where the
    // module's timer and lock are read; postAndWait blocks the worker until the lambda has run.
    test::MainThreadTasks tasks;

  private:
    std::unique_ptr<TOVAgGoogle> module_;
};

TEST_F(ServiceModuleTest, FirstTickAfterFirstDelayThenIntervalFromEndOfPass) {
    readyForPasses("db1.fdb", 2);
    // The separator is set to ':' before the module exists; creating the module forces '.', which
    // the log check below then finds in the time of the first line.
    processFormatSettings().timeSeparator = ':';
    // TimerSync 2 at 40 ms per minute gives an interval of 2 × 40 = 80 ms; the first tick comes
    // after 30 ms.
    TOVAgGoogle& module = createModule({.firstTickMs = 30, .minuteMs = 40});  // 2 min → 80 ms
    EXPECT_EQ(processFormatSettings().timeSeparator, '.');

    Clock::time_point started, firstEnded, secondStarted;
    bool armedAtFirstDelay = false;
    std::vector<std::string> duringPass, afterPass;
    // Called once per pass with a 1-based pass number; the sample taken on the main thread while
    // the pass runs must show the timer off and SyncLock held.
    jobs.body = [&](int pass, const SyncJobRequest&, const std::atomic<bool>&) {
        if (pass == 2) secondStarted = Clock::now();
        tasks.postAndWait([&] {
            duringPass.push_back(std::string(module.timerEnabled() ? "armed" : "disarmed") +
                                 (module.syncLock().held() ? " locked" : " unlocked"));
        });
        // A pass that takes longer than the interval: the next tick must still wait for a
        // whole interval after its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // Runs after each pass ends: the timer must be back at 80 ms with the lock released; the
    // second call ends the run.
    module.setPassEndedHandler([&] {
        afterPass.push_back(std::string(module.timerEnabled() ? "armed " : "disarmed ") +
                            std::to_string(module.timerInterval()) +
                            (module.syncLock().held() ? " locked" : " unlocked"));
        if (afterPass.size() == 1) firstEnded = Clock::now();
        if (afterPass.size() == 2) module.RequestStop();
    });
    // Posted before execute, so it runs as soon as the loop starts, before the first tick, and
    // sees the timer armed with the first delay of 30 ms.
    tasks.post([&] {
        armedAtFirstDelay = module.timerEnabled() && module.timerInterval() == 30;
        started = Clock::now();
    });

    EXPECT_EQ(execute(), TOVAgGoogle::ExecuteEnd::Stopped);

    EXPECT_TRUE(armedAtFirstDelay);
    EXPECT_EQ(jobs.passes(), 2);
    // mostAtOnce of 1 means the second pass never overlapped the first, although the first
    // outlasted the interval.
    EXPECT_EQ(jobs.mostAtOnce(), 1);
    EXPECT_EQ(duringPass, (std::vector<std::string>{"disarmed locked", "disarmed locked"}));
    EXPECT_EQ(afterPass, (std::vector<std::string>{"armed 80 unlocked", "armed 80 unlocked"}));
    // Lower bounds only: a tick may come late on a busy machine, never early.
    EXPECT_GE(secondStarted - firstEnded, std::chrono::milliseconds(75));
    // After a Stopped end no timer is left armed and no worker is still running.
    EXPECT_FALSE(module.timerEnabled());
    EXPECT_FALSE(module.passRunning());

    // Times in the log use the forced separator.
    const auto log = readWholeFile(dir.file("ZazariSync.log"));
    ASSERT_TRUE(log);
    // Without the multiline flag, ^ anchors to the start of the file, so the service's start must
    // be the log's first line.
    EXPECT_TRUE(std::regex_search(
        *log, std::regex(R"(^\d\d/\d\d/\d{4} \d\d\.\d\d\.\d\d Servizio avviato\r\n)")))
        << *log;
}

// Ticks that start no pass: the timer comes back with the interval of the settings, SyncLock
// is never taken, and only a real problem is logged.
struct NoPassCase {
    const char* name;
    std::function<void(const test::TempDir&)> prepare;
    // Multiplied by the 10000 ms minute of these tests; TimerSyncAbsurd expects 100000 clamped to
    // 1440, an interval of 14,400,000 ms.
    int expectedMinutes;
    const char* expectedLog;  // one line containing this, or nullptr for no line at all
};

class NoPassTick : public ServiceModuleTest, public ::testing::WithParamInterface<NoPassCase> {};

TEST_P(NoPassTick, RearmsTimerWithoutTakingTheLock) {
    const NoPassCase& c = GetParam();
    c.prepare(dir);
    // No second tick during the test.
    TOVAgGoogle& module = createModule({.firstTickMs = 5, .minuteMs = 10000});
    bool armed = false;
    int interval = 0;
    // The interval leaves 5 only when the first tick has rearmed the timer, and with a 10000 ms
    // minute no rearmed interval can be 5.
    when([&] { return module.timerInterval() != 5; },
         [&] {
             armed = module.timerEnabled();
             interval = module.timerInterval();
             module.RequestStop();
         });
    execute();

    EXPECT_TRUE(armed);
    EXPECT_EQ(interval, c.expectedMinutes * 10000);
    EXPECT_EQ(module.syncLock().acquisitions(), 0);
    EXPECT_EQ(jobs.passes(), 0);
    std::vector<std::string> extra;
    // The start and stop lines appear in every case, so only the remaining lines are compared with
    // expectedLog.
    for (const std::string& m : logMessages(dir)) {
        if (m != "Servizio avviato" && m != "Servizio arrestato") extra.push_back(m);
    }
    if (c.expectedLog) {
        ASSERT_EQ(extra.size(), 1u) << ::testing::PrintToString(extra);
        EXPECT_NE(extra[0].find(c.expectedLog), std::string::npos) << extra[0];
    } else {
        EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    }
}

// A missing TimerSync and undecipherable settings both give 15 minutes; 0 and negative values
// become 1, values over 1440 become 1440, and only these problems and an unreadable file produce a
// log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoPassTick,
    ::testing::Values(NoPassCase{"NoTokensFile", [](auto&) { writeSettings("a.fdb", 7); }, 7,
                                 nullptr},
                      NoPassCase{"NoCodeDefaultInterval",
                                 [](auto& d) {
                                     test::writeTokens(d, "");
                                     writeSettings("a.fdb", std::nullopt);
                                 },
                                 15, nullptr},
                      NoPassCase{"CodeButNoDatabases",
                                 [](auto& d) {
                                     test::writeTokens(d, "c");
                                     writeSettings("", 3);
                                 },
                                 3, nullptr},
                      NoPassCase{"CodeButOnlyEmptyLines",
                                 [](auto& d) {
                                     test::writeTokens(d, "c");
                                     writeSettings("\r\n\n", 3);
                                 },
                                 3, nullptr},
                      NoPassCase{"CodeForAnotherComputerOnly",
                                 [](auto& d) {
                                     test::writeTokens(d, "c", "another-pc");
                                     writeSettings("a.fdb", 3);
                                 },
                                 3, nullptr},
                      NoPassCase{"UndecipherableSettings",
                                 [](auto& d) {
                                     test::writeTokens(d, "c");
                                     // Replaces the settings file with bytes that cannot be
                                     // deciphered, so neither FileList nor TimerSync is known and
                                     // the interval falls back to 15.
                                     writeFileAtomically(d.file("ZazariSync.cpd"), "half-written",
                                                         0600);
                                 },
                                 15, "cannot be deciphered"},
                      NoPassCase{"TimerSyncZero",
                                 [](auto& d) {
                                     test::writeTokens(d, "");
                                     writeSettings("a.fdb", 0);
                                 },
                                 1, "TimerSync 0 fuori dai limiti"},
                      NoPassCase{"TimerSyncNegative",
                                 [](auto& d) {
                                     test::writeTokens(d, "");
                                     writeSettings("a.fdb", -4);
                                 },
                                 1, "TimerSync -4 fuori dai limiti"},
                      NoPassCase{"TimerSyncAbsurd",
                                 [](auto& d) {
                                     test::writeTokens(d, "");
                                     writeSettings("a.fdb", 100000);
                                 },
                                 1440, "uso 1440 minuti"},
                      NoPassCase{"TimerSyncNotANumber",
                                 [](auto& d) {
                                     test::writeTokens(d, "");
                                     test::writeSettingsXml(
                                         d,
                                         "<Sincro><FileList>a.fdb</FileList><TimerSync>ogni tanto"
                                         "</TimerSync></Sincro>");
                                 },
                                 15, "TimerSync non valido"},
                      NoPassCase{"UnreadableTokensFile",
                                 [](auto& d) {
                                     // A directory in the place of SyncGoogle.ini makes the tokens
                                     // file unreadable, while the settings still give the interval
                                     // of 4 minutes.
                                     std::filesystem::create_directory(d.file("SyncGoogle.ini"));
                                     writeSettings("a.fdb", 4);
                                 },
                                 4, "SyncGoogle.ini non può essere letto"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceModuleTest, ThreeDatabasesMakeOneDocumentInFileOrder) {
    // Backslashes, CR LF and LF endings, an empty line and a non-ASCII name: the empty line is
    // dropped and the other three keep their order and their bytes.
    readyForPasses("C:\\dati\\uno.gdb\r\nsrv:/db/due.fdb\r\n\r\n/var/tre è.fdb\r\n", 5);
    TOVAgGoogle& module = createModule({.firstTickMs = 1});
    module.setPassEndedHandler([&] { module.RequestStop(); });
    execute();

    ASSERT_EQ(jobs.passes(), 1);
    const SyncJobRequest r = jobs.requests()[0];
    std::vector<std::string> paths;
    for (const DatabaseEntry& e : r.databases) {
        paths.push_back(e.path);
        EXPECT_EQ(e.user + e.password, "") << "the engine applies the default credentials";
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"C:\\dati\\uno.gdb", "srv:/db/due.fdb", "/var/tre è.fdb"}));
    // A tick's pass is the full two-way pass, so none of the three flags is set.
    EXPECT_FALSE(r.onlyCopy);
    EXPECT_FALSE(r.onlyCrea);
    EXPECT_FALSE(r.deleteAgGoogle);
}

TEST_F(ServiceModuleTest, ExceptionInPassIsLoggedAndTheServiceGoesOn) {
    readyForPasses("a.fdb", 1);
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .minuteMs = 5});
    // The first pass throws; the second returns normally, showing that the failure did not stop
    // the ticks.
    jobs.body = [](int pass, const SyncJobRequest&, const std::atomic<bool>&) {
        if (pass == 1) throw std::runtime_error("database non raggiungibile");
    };
    std::vector<std::string> afterPass;
    module.setPassEndedHandler([&] {
        afterPass.push_back(std::string(module.syncLock().held() ? "locked" : "unlocked") +
                            (module.timerEnabled() ? " armed" : " disarmed"));
        if (afterPass.size() == 2) module.RequestStop();
    });
    execute();

    EXPECT_EQ(afterPass, (std::vector<std::string>{"unlocked armed", "unlocked armed"}));
    // The exception's message reaches the log in one line, not once per handler or per tick.
    EXPECT_EQ(
        countContaining(logMessages(dir),
                        "Sincronizzazione interrotta da un errore: database non raggiungibile"),
        1);
}

// A path that is not UTF-8 cannot go into the document: the failure comes after SyncLock is
// taken and before any worker exists.
TEST_F(ServiceModuleTest, FailureBeforeTheWorkerStartsReleasesTheLockAndRearms) {
    // The second entry holds a byte that is not valid UTF-8, so building the request fails after
    // the lock is taken.
    readyForPasses("good.fdb\nbad\xff.fdb", 2);
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .minuteMs = 10000});
    bool armed = false;
    // The first acquisition marks the tick that failed; by then the timer must be rearmed at 2 ×
    // 10000 = 20000 ms.
    when([&] { return module.syncLock().acquisitions() > 0; },
         [&] {
             armed = module.timerEnabled() && module.timerInterval() == 20000;
             module.RequestStop();
         });
    execute();

    EXPECT_TRUE(armed);
    EXPECT_FALSE(module.syncLock().held());
    EXPECT_EQ(jobs.passes(), 0);
    // The failure is logged once and no job is ever called.
    EXPECT_EQ(countContaining(logMessages(dir), "Sincronizzazione non avviata: "), 1);
}

TEST_F(ServiceModuleTest, APassOfAnotherProcessKeepsTicksFromStartingOne) {
    readyForPasses("a.fdb", 1);
    PassLock other(dir.file("ZazariSync.pid"));  // held as another process would hold it
    ASSERT_TRUE(other.tryAcquire());
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .minuteMs = 20});
    const char* refused = "un altro processo sta sincronizzando";
    // Two refused ticks prove the refusal repeats; releasing the other lock lets the next tick run
    // the one pass, whose end stops the run.
    when([&] { return countContaining(logMessages(dir), refused) >= 2; }, [&] { other.release(); });
    module.setPassEndedHandler([&] { module.RequestStop(); });
    execute();

    EXPECT_EQ(jobs.passes(), 1);  // only once the other process let go
    EXPECT_GE(countContaining(logMessages(dir), refused), 2);
    EXPECT_FALSE(module.syncLock().held());
}

TEST_F(ServiceModuleTest, SettingsNoticeIsLoggedOnceNotAtEveryTick) {
    // TimerSync 0 is clamped to 1 minute, here 2 ms, so three passes come quickly, yet the
    // clamping notice is logged only once.
    readyForPasses("a.fdb", 0);
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .minuteMs = 2});
    module.setPassEndedHandler([&] {
        if (jobs.passes() == 3) module.RequestStop();
    });
    execute();

    EXPECT_EQ(jobs.passes(), 3);
    EXPECT_EQ(countContaining(logMessages(dir), "TimerSync 0 fuori dai limiti"), 1);
}

TEST_F(ServiceModuleTest, PauseDuringPassHoldsAfterItUntilContinue) {
    readyForPasses("a.fdb", 1);
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .minuteMs = 5});
    std::vector<std::string> events;
    jobs.body = [&](int pass, const SyncJobRequest&, const std::atomic<bool>&) {
        // Pause and the optional continue run on the main thread while the pass still runs, as a
        // service control request would.
        tasks.postAndWait([&] {
            bool done = false;
            module.ServicePause(done);
            // A continue while the pass still runs must not arm the timer under it.
            if (pass == 2) module.ServiceContinue(done);
            events.push_back(std::string("pass ") + std::to_string(pass) +
                             (module.timerEnabled() ? " armed" : " disarmed"));
        });
    };
    module.setPassEndedHandler([&] {
        events.push_back(std::string("end ") + (module.timerEnabled() ? "armed" : "disarmed"));
        if (jobs.passes() == 1) {
            // Posted, not called, so "still" is recorded after the pass has fully ended, showing
            // that a paused module leaves the timer off after its pass.
            tasks.post([&] {
                events.push_back(std::string("still ") +
                                 (module.timerEnabled() ? "armed" : "disarmed"));
                bool done = false;
                module.ServiceContinue(done);
                events.push_back(std::string("continued ") +
                                 (module.timerEnabled() ? "armed" : "disarmed"));
            });
        } else {
            module.RequestStop();
        }
    });
    execute();

    EXPECT_EQ(events,
              (std::vector<std::string>{"pass 1 disarmed", "end disarmed", "still disarmed",
                                        "continued armed", "pass 2 disarmed", "end armed"}));
    EXPECT_EQ(jobs.passes(), 2);
}

TEST_F(ServiceModuleTest, StopWhilePassRunsAsksItToFinishAndWaits) {
    readyForPasses("a.fdb", 1);
    // A leftover lock file from before; after the stop it must have been removed.
    writeFileAtomically(dir.file("ZazariSync.pid"), "syncing\r\n", 0600);
    TOVAgGoogle& module = createModule({.firstTickMs = 1});
    std::atomic<bool> sawStop{false};
    jobs.body = [&](int, const SyncJobRequest&, const std::atomic<bool>& stop) {
        // The stop is requested from the main loop while this pass runs; the body then waits up to
        // kHungMs for the stop flag to turn true.
        tasks.post([&] { module.RequestStop(); });
        const auto giveUp = Clock::now() + std::chrono::milliseconds(kHungMs);
        while (!stop && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Records whether RequestStop reached the job through the shared stop flag before the wait
        // gave up.
        sawStop = stop.load();
    };
    EXPECT_EQ(execute(), TOVAgGoogle::ExecuteEnd::Stopped);

    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(module.passRunning());
    EXPECT_FALSE(module.syncLock().held());
    EXPECT_FALSE(module.timerEnabled());
    EXPECT_FALSE(std::filesystem::exists(dir.file("ZazariSync.pid")));
}

TEST_F(ServiceModuleTest, StopLeavesAPassThatOutlastsTheWait) {
    readyForPasses("a.fdb", 1);
    // The stop waits only 20 ms for the running pass before giving up on it.
    TOVAgGoogle& module = createModule({.firstTickMs = 1, .stopWaitMs = 20});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // `released` is captured by value, so the body waits on its own copy of the shared future and
    // ignores the stop flag.
    jobs.body = [&, released](int, const SyncJobRequest&, const std::atomic<bool>&) {
        tasks.post([&] { module.RequestStop(); });
        released.wait();  // deaf to the stop request
    };
    // The pass outlives the 20 ms wait, so execute ends with PassAbandoned while the worker is
    // still running.
    EXPECT_EQ(execute(), TOVAgGoogle::ExecuteEnd::PassAbandoned);
    EXPECT_TRUE(module.passRunning());
    EXPECT_EQ(countContaining(logMessages(dir), "non è terminata entro"), 1);
    // Until this line the worker is blocked; releasing it lets the module's destruction in
    // TearDown end.
    release.set_value();  // the module's end then waits for the worker
}

TEST_F(ServiceModuleTest, StopBeforeAnyExecuteClearsTheLockFile) {
    writeFileAtomically(dir.file("ZazariSync.pid"), "syncing\r\n", 0600);
    TOVAgGoogle& module = createModule();
    bool stopped = false;
    // ServiceStop with no ServiceExecute before it still reports the stop as done and removes the
    // leftover lock file.
    module.ServiceStop(stopped);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(module.timerExists());
    EXPECT_FALSE(std::filesystem::exists(dir.file("ZazariSync.pid")));
}

// Which job the worker asks for, from its three flags.
TEST(AgSyncroThread, FlagsChooseTheJob) {
    test::ensureApplication();
    // Three flags given to the worker and the three the recorded request must carry.
    struct Case {
        bool onlyCopy, onlyCrea, deleteAg;
        bool wantCopy, wantCrea, wantDelete;
    };
    // With both onlyCopy and deleteAg set, only the deletion is requested; with both onlyCrea and
    // deleteAg, only the creation.
    const Case cases[] = {
        {false, false, false, false, false, false},  // full two-way pass
        {true, false, false, true, false, false},   {false, true, false, false, true, false},
        {false, true, true, false, true, false},  // calendar creation comes first
        {true, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        test::RecordingJobs jobs;
        std::atomic<bool> stop{false};
        // A worker on its own, without a module: it reads its flags and Databases when started and
        // hands one request to the jobs.
        TAgSyncroThread worker(jobs, stop);
        worker.OnlyCopy = c.onlyCopy;
        worker.OnlyCrea = c.onlyCrea;
        worker.DeleteAgGoogle = c.deleteAg;
        worker.Databases = {{"/srv/a.fdb", "", ""}};
        worker.start();
        // wait returns false if the worker has not finished within kHungMs, which fails the case
        // before the request is read.
        ASSERT_TRUE(worker.wait(kHungMs));
        ASSERT_EQ(jobs.passes(), 1);
        const SyncJobRequest r = jobs.requests()[0];
        ASSERT_EQ(r.databases.size(), 1u);
        EXPECT_EQ(r.databases[0].path, "/srv/a.fdb");
        EXPECT_EQ(std::tuple(r.onlyCopy, r.onlyCrea, r.deleteAgGoogle),
                  std::tuple(c.wantCopy, c.wantCrea, c.wantDelete))
            << c.onlyCopy << c.onlyCrea << c.deleteAg;
        // A job that returns normally leaves no failure on the worker.
        EXPECT_EQ(worker.failure(), "");
    }
}

}  // namespace
}  // namespace ovag::service
