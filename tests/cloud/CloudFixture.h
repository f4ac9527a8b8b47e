// The cloud client wired to the fake cloud service over loopback, in a temporary application
// directory, with a scripted user and recording host windows.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeCloudServer.h"
#include "base/HexCipher.h"
#include "cloud/CloudCredentials.h"
#include "cloud/CloudRest.h"
#include "cloud/CloudState.h"
#include "platform/Host.h"
#include "settings/ServiceIni.h"
#include "support/TempDir.h"

namespace ovag::test {

// A user who answers as told and remembers what was shown.
class ScriptedInteraction : public Interaction {
  public:
    struct Prompt {
        std::string user;
        bool offerRemember;
    };

    // Answers to the login prompt, in order; when none is left the prompt is cancelled.
    std::deque<std::optional<CloudLoginAnswer>> logins;
    // The security dialog: its result (nullptr: cancelled).
    std::function<bool(bool deviceRegistration)> security;

    std::vector<std::string> messages;
    std::vector<std::string> clipboard;
    std::vector<std::string> terminations;
    std::vector<Prompt> prompts;
    std::vector<bool> securityShown;

    std::string waitForAuthorisationRedirect(const std::string&, const std::string&) override {
        return "";
    }
    std::string askAuthorisationCode(const std::string&) override { return ""; }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool confirm(const std::string&) override { return false; }
    void copyToClipboard(const std::string& text) override { clipboard.push_back(text); }
    std::optional<CloudLoginAnswer> askCloudLogin(const std::string& user,
                                                  bool offerRemember) override {
        prompts.push_back({user, offerRemember});
        if (logins.empty()) return std::nullopt;
        auto answer = logins.front();
        logins.pop_front();
        return answer;
    }
    bool showCloudSecurity(bool deviceRegistration) override {
        securityShown.push_back(deviceRegistration);
        return security ? security(deviceRegistration) : false;
    }
    void requestTermination(const std::string& reason) override { terminations.push_back(reason); }
};

// Host windows that exist when listed; every message that reached one is recorded as
// "CLASS:MESSAGE", those to the main form as "main:MESSAGE".
class RecordingHostWindows : public platform::HostWindows {
  public:
    std::set<std::string> existing;
    std::vector<std::string> sent;

    bool sendToWindowClass(const std::string& windowClass, unsigned message) override {
        if (!existing.count(windowClass)) return false;
        sent.push_back(windowClass + ":" + std::to_string(message));
        return true;
    }
    bool windowExists(const std::string& windowClass) override {
        return existing.count(windowClass) > 0;
    }
    bool sendToMainForm(unsigned message) override {
        sent.push_back("main:" + std::to_string(message));
        return true;
    }
};

class CloudFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        cloudState().attach(&user, &windows);
        serviceIni(dir.dir()).write("Cloud", "BaseUrl", cloud.baseUrl());
    }
    void TearDown() override {
        for (const auto& r : cloud.requests())
            EXPECT_EQ(r.problem, "") << "request of " << r.path << ": " << r.body;
    }

    // Credentials as a confirmed login leaves them.
    void rememberLogin(const std::string& name, const std::string& password) {
        cloudState().UtenteCloud = name;
        cloudState().PasswordCloud = password;
        cloudState().RicordaLogin = true;
    }
    // The deciphered cloud_param of config.ini ("" when absent).
    std::string storedCredentials() {
        std::string plain;
        DecriptaHex(ApriConfigIni(dir.dir()).read("Database", "cloud_param"), plain);
        return plain;
    }

    // The cloud client of the test; a fresh one has the headless port attached.
    TCloudState& cloudState() { return *client; }
    void resetCloud() { client = std::make_unique<TCloudState>(dir.dir()); }

    TempDir dir;
    std::unique_ptr<TCloudState> client = std::make_unique<TCloudState>(dir.dir());
    fakecloud::FakeCloudServer cloud;
    ScriptedInteraction user;
    RecordingHostWindows windows;
};

}  // namespace ovag::test
