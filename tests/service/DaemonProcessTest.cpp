// The built OVAgGoogleSvc as a real child process on a temporary application directory, with a
// scaled minute: real signals, the systemd notification socket, the log, the lock file and the
// exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "DaemonProcess.h"
#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "service/PassLock.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"
#include "sync/SyncGoogle.h"

namespace ovag::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// The socket systemd gives a Type=notify service, as NOTIFY_SOCKET names it.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
        }
    }
    ~NotifySocket() { ::close(fd_); }
    std::string variable() const { return "NOTIFY_SOCKET=" + path_; }

    // The next notification, or "" when none came in time.
    std::string next() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHung).count())) != 1) {
            return "";
        }
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// Every pass of the real engine ends with this line.
constexpr const char* kPassLine = "Sincronizzazione terminata.";

class DaemonTest : public ::testing::Test {
  protected:
    // The daemon talks to a fake Google server on loopback, never to the real one.
    void SetUp() override {
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
    }
    void TearDown() override { platform::setApplicationDirectory(""); }
    // An authorisation code the fake Google accepts.
    std::string goodCode() { return test::acceptedCode(*google); }

    void settings(const std::string& fileList, int timerSync) {
        TZazariSync s;
        s.setFileList(fileList);
        s.setTimerSync(timerSync);
        s.ScriviFile();
    }
    // Waits until the log holds `count` lines containing `part` after the last line holding
    // `after` ("" from the start).
    bool logReaches(const std::string& part, int count, const std::string& after = "") {
        const auto giveUp = Clock::now() + kHung;
        while (Clock::now() < giveUp) {
            if (countAfter(part, after) >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int countAfter(const std::string& part, const std::string& after) {
        std::vector<std::string> lines = test::logMessages(dir);
        if (!after.empty()) {
            auto it = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) {
                return l.find(after) != std::string::npos;
            });
            if (it == lines.rend()) return 0;
            lines.erase(lines.begin(), it.base());
        }
        return test::countContaining(lines, part);
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
};

TEST_F(DaemonTest, PassesPauseContinueAndStopThroughSignals) {
    test::writeTokens(dir, "4/code");
    settings("/dati/a.fdb\n/dati/b.fdb", 1);
    NotifySocket notify(dir.file("notify"));
    // One minute of 40 ms: passes every 40 ms, the first 6 ms after the start.
    Daemon daemon(dir, {"run"}, {"OVAG_MINUTE_MS=40", notify.variable()});
    ASSERT_EQ(notify.next(), "READY=1");

    // The code is refused by Google: each pass logs in, fails, and says so.
    const std::string pass = kPassLine;
    ASSERT_TRUE(logReaches(pass, 2));

    daemon.signal(SIGUSR1);
    ASSERT_TRUE(logReaches("Servizio in pausa", 1));
    // A pass already started when the pause came may still write its line; none starts after.
    std::this_thread::sleep_for(400ms);  // ten intervals
    EXPECT_LE(countAfter(pass, "Servizio in pausa"), 1);

    daemon.signal(SIGUSR2);
    ASSERT_TRUE(logReaches("Servizio ripreso", 1));
    EXPECT_TRUE(logReaches(pass, 2, "Servizio ripreso"));

    writeFileAtomically(dir.file("ZazariSync.pid"), "syncing\r\n", 0600);
    daemon.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1");
    EXPECT_EQ(daemon.waitExit(), 0) << daemon.err();
    EXPECT_FALSE(std::filesystem::exists(dir.file("ZazariSync.pid")));
    EXPECT_EQ(test::logMessages(dir).back(), "Servizio arrestato");
}

TEST_F(DaemonTest, StopWhileIdleClearsTheLockFile) {
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(stopSignal));
        NotifySocket notify(dir.file("notify" + std::to_string(stopSignal)));
        Daemon daemon(dir, {"run"}, {notify.variable()});  // real minutes: no tick comes
        ASSERT_EQ(notify.next(), "READY=1");
        writeFileAtomically(dir.file("ZazariSync.pid"), "syncing\r\n", 0600);
        daemon.signal(stopSignal);
        EXPECT_EQ(notify.next(), "STOPPING=1");
        EXPECT_EQ(daemon.waitExit(), 0) << daemon.err();
        EXPECT_FALSE(std::filesystem::exists(dir.file("ZazariSync.pid")));
    }
}

TEST_F(DaemonTest, OnceExitStatus) {
    {
        Daemon daemon(dir, {"once"});
        EXPECT_EQ(daemon.waitExit(), 1);
        EXPECT_THAT(daemon.err(), HasSubstr("no pass started"));
    }
    test::writeTokens(dir, "4/refused");
    settings("/dati/a.fdb", 15);
    {
        Daemon daemon(dir, {"once"});
        EXPECT_EQ(daemon.waitExit(), 1);
        EXPECT_THAT(daemon.err(), HasSubstr("accesso a Google non riuscito"));
        EXPECT_EQ(countAfter(kPassLine, ""), 1);
    }
    test::writeTokens(dir, goodCode());
    {
        Daemon daemon(dir, {"once"});  // a database that does not exist
        EXPECT_EQ(daemon.waitExit(), 1);
        EXPECT_THAT(daemon.err(), HasSubstr("1 database non sincronizzati"));
        EXPECT_THAT(daemon.out(), HasSubstr("Database sincronizzati: 0"));
    }
    test::TestDatabase database(test::Engine::FirebirdEmbedded);
    test::createSettingsTable(*database.connect(), {"[Agenda]\r\n"});
    settings(database.location(), 15);
    {
        Daemon daemon(dir, {"once"});
        EXPECT_EQ(daemon.waitExit(), 0) << daemon.err();
        EXPECT_THAT(daemon.out(), HasSubstr("Database sincronizzati: 1"));
    }
}

TEST_F(DaemonTest, OnceWaitsForAPassOfAnotherProcessABoundedTime) {
    test::writeTokens(dir, goodCode());
    settings("/dati/a.fdb", 15);
    PassLock service(dir.file("ZazariSync.pid"));  // the running service is in a pass
    ASSERT_TRUE(service.tryAcquire());
    {
        Daemon daemon(dir, {"once"}, {"OVAG_MINUTE_MS=100"});  // waits 200 ms
        EXPECT_EQ(daemon.waitExit(), 1);
        EXPECT_THAT(daemon.err(), HasSubstr("a pass of another process is still running"));
        EXPECT_EQ(google->requestCount(), 0u);  // nothing was sent twice
    }
    service.release();
    Daemon daemon(dir, {"once"}, {"OVAG_MINUTE_MS=100"});
    daemon.waitExit();
    EXPECT_THAT(daemon.err(), Not(HasSubstr("another process")));
    EXPECT_GT(google->requestCount(), 0u);
}

TEST_F(DaemonTest, AnAgendaZoneThatCannotBeReadStopsThePass) {
    test::writeTokens(dir, goodCode());
    settings("/dati/a.fdb", 15);
    serviceIni().write("Database", "TimeZone", "Nowhere/Land");
    Daemon daemon(dir, {"once"});
    EXPECT_EQ(daemon.waitExit(), 1);
    EXPECT_THAT(daemon.err(), HasSubstr("TimeZone=Nowhere/Land"));
    EXPECT_EQ(google->requestCount(), 0u);
}

TEST_F(DaemonTest, RunRefusesABadMinuteLength) {
    Daemon daemon(dir, {"run"}, {"OVAG_MINUTE_MS=0"});
    EXPECT_EQ(daemon.waitExit(), 2);
    EXPECT_THAT(daemon.err(), HasSubstr("OVAG_MINUTE_MS must be a whole number"));
}

}  // namespace
}  // namespace ovag::service
