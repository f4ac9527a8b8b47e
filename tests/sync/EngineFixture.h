// A sync engine wired to the fake Google server over loopback, in a temporary application
// directory, with the Europe/Rome zone and the service's date-time texts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "platform/Host.h"
#include "platform/TimeZone.h"
#include "settings/DiagnosticLog.h"
#include "settings/GoogleTokens.h"
#include "settings/HeadlessInteraction.h"
#include "settings/ServiceIni.h"
#include "support/TempDir.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"
#include "sync/MyUTCDate.h"
#include "sync/SyncGoogle.h"

namespace ovag::test {

inline constexpr const char* kComputer = "PC-TEST";
inline constexpr const char* kAccount = "user@example.com";
inline constexpr const char* kClientIdSuffix = "fake.apps.googleusercontent.com";

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
        fixedNow = UTCToLocal(DateTime::nowUtc()).wholeSecond();
        savedFormat = processFormatSettings();
        forceDotTimeSeparator();
        fakegoogle::FakeGoogleOptions options;
        options.account = kAccount;
        options.clientId = std::string(kClientProjectNumber) + "." + kClientIdSuffix;
        options.clientSecret = kBuiltInClientSecret;
        google = std::make_unique<fakegoogle::FakeGoogleServer>(options);
        const IniFile ini = serviceIni(dir.dir());
        ini.write("Google", "ApiBaseUrl", google->baseUrl());
        ini.write("Google", "OAuthBaseUrl", google->baseUrl());
        ini.write("Google", "ClientIdSuffix", kClientIdSuffix);
        // Repeats after a few milliseconds, not seconds: the waits are Google's to ask for.
        ini.write("Google", "RetryFirstDelayMs", "5");
    }
    void TearDown() override {
        google.reset();
        platform::setTimeZoneOverride(std::nullopt);
        processFormatSettings() = savedFormat;
    }

    std::string clientId() const {
        return std::string(kClientProjectNumber) + "." + kClientIdSuffix;
    }
    // Stores a fresh authorisation code for this computer, as the desktop tool would.
    std::string storeAuthorisationCode() {
        const std::string code =
            google->oauth().issueCode(clientId(), kAccount, googleConfig().redirectUri());
        writeToken("AuthorizationCode", code);
        return code;
    }
    // Tokens as a successful login `secondsAgo` seconds ago would have left them.
    void storeTokens(long secondsAgo, const std::string& lifetime = "3599") {
        writeToken("AuthorizationCode", "4/used");
        writeToken("AccessToken", google->accessToken());
        writeToken("RefreshToken", google->oauth().issueRefreshToken(clientId(), kAccount));
        writeToken("AccessTokenExpire", lifetime);
        writeToken("AccessTokenRequest",
                   dateTimeToText(fixedNow.addSeconds(-static_cast<double>(secondsAgo))));
    }
    void writeToken(const std::string& key, const std::string& value) {
        ScriviChiaveIni(dir.dir(), key, value, kComputer);
    }
    GoogleConfig googleConfig() const { return GoogleConfig::load(dir.dir()); }
    // The engine's clock of UTC (when a pass begins, the stamp of the rows it links).
    std::function<DateTime()> utcClock = &DateTime::nowUtc;
    // The engine's world: this test's directory, computer and log, a local clock that reads
    // `fixedNow`, nobody to answer prompts, and `hostWindows` as the host's windows.
    EngineEnvironment environment() {
        EngineEnvironment env;
        env.applicationDirectory = dir.dir();
        env.computerName = kComputer;
        env.localNow = [this] { return fixedNow; };
        env.utcNow = [this] { return utcClock(); };
        env.log = [where = dir.dir()](const std::string& text) { ScriviLog(where, text); };
        env.interaction = &nobody;
        env.hostWindows = hostWindows;
        env.cloud = client.get();
        env.agendaZone = agendaZone;
        env.repeatedFailures = repeatedFailures;
        env.conflict = [this](const ConflictRecord& r) { journaled.push_back(r); };
        return env;
    }
    std::unique_ptr<TSyncGoogle> engine() { return std::make_unique<TSyncGoogle>(environment()); }
    std::string log() const { return readWholeFile(logFileName(dir.dir())).value_or(""); }
    int requestsTo(const std::string& method, const std::string& pathPart) const {
        int n = 0;
        for (const auto& r : google->requests())
            if (r.method == method && r.target.find(pathPart) != std::string::npos) ++n;
        return n;
    }
    std::string tokenKey(const std::string& key) const {
        return syncGoogleIni(dir.dir()).read(kComputer, key, "<none>");
    }

    // The cloud client that resolves cloud configurations; a fresh one has the headless port.
    TCloudState& cloudState() { return *client; }
    void resetCloud() { client = std::make_unique<TCloudState>(dir.dir()); }

    TempDir dir;
    std::unique_ptr<TCloudState> client = std::make_unique<TCloudState>(dir.dir());
    HeadlessInteraction nobody{[this](const std::string& text) { ScriviLog(dir.dir(), text); }};
    platform::NoHostWindows noWindows;
    platform::HostWindows* hostWindows = &noWindows;
    FormatSettings savedFormat;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
    DateTime fixedNow;       // this computer's local time (Europe/Rome) when the test began
    std::string agendaZone;  // the zone the installation names for its agendas ("": none)
    FailureLog* repeatedFailures = nullptr;  // as the daemon keeps it (null: every one logged)
    std::vector<ConflictRecord> journaled;   // what went to the conflict journal
};

}  // namespace ovag::test
