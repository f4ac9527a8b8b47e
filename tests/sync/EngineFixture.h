// A sync engine wired to the fake Google server over loopback, in a temporary application
// directory, with the Europe/Rome zone and the service's date-time texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "platform/Host.h"
#include "platform/TimeZone.h"
#include "settings/DiagnosticLog.h"
#include "settings/ServiceIni.h"
#include "support/TempDir.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleTokens.h"
#include "sync/ImpostazioniAgenda.h"
#include "sync/SyncGoogle.h"

namespace ovag::test {

inline constexpr const char* kComputer = "PC-TEST";
inline constexpr const char* kAccount = "user@example.com";
inline constexpr const char* kClientIdSuffix = "fake.apps.googleusercontent.com";

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setApplicationDirectory(dir.dir());
        platform::setComputerName(kComputer);
        platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
        savedFormat = processFormatSettings();
        forceDotTimeSeparator();
        fakegoogle::FakeGoogleOptions options;
        options.account = kAccount;
        options.clientId = std::string(kClientProjectNumber) + "." + kClientIdSuffix;
        options.clientSecret = kBuiltInClientSecret;
        google = std::make_unique<fakegoogle::FakeGoogleServer>(options);
        const IniFile ini = serviceIni();
        ini.write("Google", "ApiBaseUrl", google->baseUrl());
        ini.write("Google", "OAuthBaseUrl", google->baseUrl());
        ini.write("Google", "ClientIdSuffix", kClientIdSuffix);
    }
    void TearDown() override {
        google.reset();
        platform::setApplicationDirectory("");
        platform::setComputerName("");
        platform::setTimeZoneOverride(std::nullopt);
        processFormatSettings() = savedFormat;
    }

    std::string clientId() const {
        return std::string(kClientProjectNumber) + "." + kClientIdSuffix;
    }
    // Stores a fresh authorisation code for this computer, as the desktop tool would.
    std::string storeAuthorisationCode() {
        const std::string code =
            google->oauth().issueCode(clientId(), kAccount, GoogleConfig::load().redirectUri());
        ScriviChiaveIni("AuthorizationCode", code, kComputer);
        return code;
    }
    // Tokens as a successful login `secondsAgo` seconds ago would have left them.
    void storeTokens(long secondsAgo, const std::string& lifetime = "3599") {
        ScriviChiaveIni("AuthorizationCode", "4/used", kComputer);
        ScriviChiaveIni("AccessToken", google->accessToken(), kComputer);
        ScriviChiaveIni("RefreshToken", google->oauth().issueRefreshToken(clientId(), kAccount),
                        kComputer);
        ScriviChiaveIni("AccessTokenExpire", lifetime, kComputer);
        ScriviChiaveIni("AccessTokenRequest",
                        dateTimeToText(fixedNow.addSeconds(-static_cast<double>(secondsAgo))),
                        kComputer);
    }
    // An engine whose local clock reads `fixedNow`.
    std::unique_ptr<TSyncGoogle> engine() {
        auto e = std::make_unique<TSyncGoogle>();
        e->localClock = [this] { return fixedNow; };
        return e;
    }
    std::string log() const { return readWholeFile(logFileName()).value_or(""); }
    int requestsTo(const std::string& method, const std::string& pathPart) const {
        int n = 0;
        for (const auto& r : google->requests())
            if (r.method == method && r.target.find(pathPart) != std::string::npos) ++n;
        return n;
    }
    std::string tokenKey(const std::string& key) const {
        return syncGoogleIni().read(kComputer, key, "<none>");
    }

    TempDir dir;
    FormatSettings savedFormat;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
    DateTime fixedNow = DateTime::now().wholeSecond();
};

}  // namespace ovag::test
