// `OVAgGoogleSvc authorize` as the administrator runs it: the real program, the fake Google's
// authorisation page, and a browser (plain HTTP on loopback) that follows Google's redirect
// back to the program's listener; then `once` runs a pass with what authorize stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "DaemonProcess.h"
#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "service/CommandLine.h"
#include "settings/GoogleTokens.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "support/TestDatabases.h"
#include "sync/AuthorisationRequest.h"

namespace ovag::service {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The pieces of a plain-http loopback URL that httplib::Client needs.
struct Url {
    std::string host;
    int port = 0;
    std::string target;  // path and query
};

Url splitUrl(const std::string& url) {
    static const std::regex form(R"(http://([^:/]+):(\d+)(/.*))");
    std::smatch m;
    if (!std::regex_match(url, m, form)) throw std::runtime_error("not a loopback URL: " + url);
    return {m[1], std::stoi(m[2]), m[3]};
}

// One GET, as a browser sends it; redirects are not followed.
httplib::Result get(const std::string& url) {
    const Url u = splitUrl(url);
    httplib::Client client(u.host, u.port);
    client.set_read_timeout(kHung);
    return client.Get(u.target.c_str());
}

class AuthorizeTest : public ::testing::Test {
  protected:
    // Points the application directory at the temporary directory, so the program and stored()
    // read the same SyncGoogle.ini. Each test also gets its own fake Google.
    void SetUp() override {
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
    }
    // Clears the override so later tests fall back to the default directory.
    void TearDown() override { platform::setApplicationDirectory(""); }

    // The authorisation address the program printed, once it has printed all it says before
    // waiting.
    std::string printedAddress(const Daemon& program) {
        // The address must be a whole line ending in a newline, so a line still being written is
        // never taken.
        static const std::regex line(R"((^|\n)(http://\S+/o/oauth2/auth\?\S+)\n)");
        const auto giveUp = Clock::now() + kHung;
        // Polls every 10 ms until kHung. Waiting for the "press Enter." prompt as well means
        // everything printed before the program waits (the ssh hint and the QR code) is already in
        // out().
        while (Clock::now() < giveUp) {
            std::smatch m;
            const std::string out = program.out();
            if (out.find("press Enter.\n") != std::string::npos && std::regex_search(out, m, line))
                return m[2];
            std::this_thread::sleep_for(10ms);
        }
        // On a timeout it records a failure and returns an empty address, so the caller's later
        // checks fail instead of waiting again.
        ADD_FAILURE() << "no address printed: " << program.out() << program.err();
        return "";
    }
    // The browser at Google's page: where Google sends it back (the user allowed access, or
    // declined when the fake is told so).
    std::string googleRedirect(const std::string& address) {
        // The fake Google answers the authorisation page with a 302 whose Location is the
        // redirect_uri, carrying either a code or an error.
        const auto page = get(address);
        EXPECT_TRUE(page && page->status == 302) << (page ? page->body : "no answer");
        return page ? page->get_header_value("Location") : "";
    }
    std::string stored(const std::string& key) const {
        return syncGoogleIni(dir.dir()).read(platform::computerName(), key, "<none>");
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
};

TEST_F(AuthorizeTest, ConnectsThroughTheBrowserAndThePassRunsWithIt) {
    // An installation with an agenda bound to a calendar of the account, and one appointment.
    test::TestDatabase database(test::Engine::FirebirdEmbedded);
    auto db = database.connect();
    test::createAgendaTable(*db, "AG1");
    const std::string calendar =
        google->calendars().addCalendar(google->options().account, "Studio");
    test::createSettingsTable(
        *db,
        {test::settingsTextFor({{"Studio", "AG1"}}, "[Googleid]\r\nStudio=" + calendar + "\r\n")});
    test::Appointment a;
    a.data = DateTime::today().addDays(3);
    a.ora = DateTime::fromParts({1899, 12, 30, 10, 0, 0, 0});
    a.appunt = "Visita";
    a.tempo = 2;
    test::insertAppointment(*db, "AG1", a);
    // Closes the test's connection before the program runs its own pass on the database.
    db.reset();
    TZazariSync s;
    s.setFileList(database.location());
    // Writes the database list into the settings file in the application directory, where the
    // `once` run reads it.
    s.ScriviFile();

    // A piped standard input lets the tests type lines into the running program.
    Daemon program(dir, {"authorize"}, {}, Daemon::Input::Pipe);
    const std::string address = printedAddress(program);
    // Every value encoded, a state and a PKCE challenge of method S256.
    EXPECT_THAT(address, HasSubstr("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_FALSE(queryMember(address, "state").value_or("").empty());
    EXPECT_EQ(queryMember(address, "code_challenge_method"), "S256");
    const std::string redirectUri = queryMember(address, "redirect_uri").value_or("");
    EXPECT_THAT(program.out(), HasSubstr("ssh -L " + std::to_string(splitUrl(redirectUri).port)));
    EXPECT_THAT(program.out(), HasSubstr("\u2580"));  // the QR code

    // A request that is not Google's answer (the browser's icon) leaves the listener waiting.
    const auto icon = get(redirectUri + "favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 404);
    // The browser follows Google's Location back to the program's listener, which answers 200 and
    // then lets the program go on.
    const auto answered = get(googleRedirect(address));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_THAT(answered->body, HasSubstr("You can close this window"));

    ASSERT_EQ(program.waitExit(), 0) << program.err();
    EXPECT_THAT(program.out(), HasSubstr("Primary calendar: " + google->options().account));
    EXPECT_NE(stored("AuthorizationCode"), "<none>");
    // The redirect is kept because the OAuth code exchange must repeat the same redirect_uri.
    EXPECT_EQ(stored("AuthorizationRedirect"), redirectUri);
    // Hashing the stored verifier gives the challenge sent in the address, so the verifier kept
    // belongs to this request.
    EXPECT_EQ(pkceChallengeS256(stored("CodeVerifier")), queryMember(address, "code_challenge"));
    EXPECT_EQ(stored("Utente"), google->options().account);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("SyncGoogle.ini").c_str(), &st), 0);
    // Only the owner may read or write the file holding the code and verifier.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Daemon once(dir, {"once"});
    EXPECT_EQ(once.waitExit(), 0) << once.err();
    EXPECT_THAT(once.out(), HasSubstr("Database sincronizzati: 1"));
    EXPECT_EQ(google->calendars().events(calendar).size(), 1u);
}

TEST_F(AuthorizeTest, TheAddressPastedFromABrowserElsewhere) {
    // --no-qr leaves out the block characters of the QR code.
    Daemon program(dir, {"authorize", "--no-qr"}, {}, Daemon::Input::Pipe);
    const std::string address = printedAddress(program);
    EXPECT_THAT(program.out(), ::testing::Not(HasSubstr("\u2580")));
    // The browser on another computer ends on a page it cannot reach; its address is pasted.
    const std::string location = googleRedirect(address);
    // An unreadable line is answered with "Not understood" on stderr and reading goes on. The next
    // line is the pasted address.
    program.write("what?\n");
    program.write(location + "\n");
    ASSERT_EQ(program.waitExit(), 0) << program.err();
    EXPECT_THAT(program.err(), HasSubstr("Not understood"));
    EXPECT_THAT(program.out(), HasSubstr("Primary calendar: " + google->options().account));
}

TEST_F(AuthorizeTest, RefusalsStoreNothing) {
    struct Case {
        const char* name;
        bool consent;
        bool forgeState;
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {"declined", false, false, {}, "cancel: Google answered error=access_denied"},
        {"forged state", true, true, {}, "cancel: the redirect's state is not this request's"},
        {"no answer", true, false, {"--timeout", "1"}, "no answer from Google within 1 seconds"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty code, so a code stored by an earlier case cannot hide a
        // failure.
        test::writeTokens(dir, "");
        google->setConsent(c.consent);
        std::vector<std::string> args = {"authorize", "--no-qr"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Daemon program(dir, args, {}, Daemon::Input::Pipe);
        const std::string address = printedAddress(program);
        // Only cases without extra arguments drive the browser. The timeout case sends nothing and
        // waits for the program to give up after 1 second.
        if (c.args.empty()) {
            std::string location = googleRedirect(address);
            if (c.forgeState)
                location = std::regex_replace(location, std::regex("state=[^&]+"), "state=forged");
            const auto page = get(location);
            ASSERT_TRUE(page) << c.name;
            // The listener refuses with 400 and says nothing was stored, and the program then
            // exits with status 1.
            EXPECT_EQ(page->status, 400) << c.name;
            EXPECT_THAT(page->body, HasSubstr("Nothing was stored")) << c.name;
        }
        EXPECT_EQ(program.waitExit(), 1) << c.name;
        EXPECT_THAT(program.err(), HasSubstr(c.reason)) << c.name;
        EXPECT_EQ(stored("AuthorizationCode"), "<none>") << c.name;
        EXPECT_EQ(stored("CodeVerifier"), "<none>") << c.name;
    }
}

TEST_F(AuthorizeTest, ACodeReadFromStandardInput) {
    {
        // "--code -" reads the code from standard input. A line of only blanks counts as no code
        // and exits 1.
        Daemon program(dir, {"authorize", "--code", "-"}, {}, Daemon::Input::Pipe);
        program.write("  \n");
        EXPECT_EQ(program.waitExit(), 1);
        EXPECT_THAT(program.err(), HasSubstr("no code given: nothing stored"));
        EXPECT_EQ(stored("AuthorizationCode"), "<none>");
    }
    // A code obtained through the custom-scheme redirect, exchanged as such.
    const std::string code = test::acceptedCode(*google);
    // The same option in its "=" form.
    Daemon program(dir, {"authorize", "--code=-"}, {}, Daemon::Input::Pipe);
    program.write(code + "\n");
    ASSERT_EQ(program.waitExit(), 0) << program.err();
    EXPECT_THAT(program.out(), HasSubstr("Primary calendar: " + google->options().account));
    EXPECT_EQ(stored("AuthorizationCode"), code);
    // No redirect is stored for a code typed in, since no loopback listener took part.
    EXPECT_EQ(stored("AuthorizationRedirect"), "<none>");
}

TEST_F(AuthorizeTest, ACodeGoogleRefusesIsReportedWithGooglesReason) {
    Daemon program(dir, {"authorize", "--code", "-"}, {}, Daemon::Input::Pipe);
    // A code the fake never issued; Google's reason, invalid_grant, must reach stderr.
    program.write("4/not-issued\n");
    EXPECT_EQ(program.waitExit(), 1);
    EXPECT_THAT(program.err(), HasSubstr("Google did not let the service log in"));
    EXPECT_THAT(program.err(), HasSubstr("invalid_grant"));
}

TEST_F(AuthorizeTest, BadCommandLines) {
    // Each of these is a usage error: a timeout of 0, missing or not a number; a literal code
    // instead of "-"; "--code -" with --no-qr; an unknown --qr; and an extra word. Each must exit
    // 2. args.back() names the case in a failure.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"authorize", "--timeout", "0"},
          {"authorize", "--timeout"},
          {"authorize", "--timeout", "5x"},
          {"authorize", "--code", "4/abc"},
          {"authorize", "--code", "-", "--no-qr"},
          {"authorize", "--qr"},
          {"authorize", "extra"}}) {
        std::ostringstream out, err;
        // Runs in this process with a default host, since the command line is refused before
        // anything runs.
        EXPECT_EQ(runCommandLine(args, CommandLineHost{}, out, err), 2) << args.back();
        EXPECT_THAT(err.str(), HasSubstr("OVAgGoogleSvc authorize: ")) << args.back();
    }
}

}  // namespace
}  // namespace ovag::service
