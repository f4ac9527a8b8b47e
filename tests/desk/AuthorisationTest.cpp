// The browser flow of the desktop tool: the scheme's handler present only while the wait
// dialog waits, the redirect handed over by the tool itself as the browser starts it, the
// payload rules of the hand-over; and the copy-and-paste dialog.
#include <gtest/gtest.h>

#include <httplib.h>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DeskTestSupport.h"
#include "sync/AuthorisationRequest.h"
#include "sync/EngineFixture.h"
#include "ui/AuthWaitDialog.h"
#include "ui/DeskAuthorisation.h"
#include "ui/GoogleManualAuth.h"
#include "ui/QtInteraction.h"
#include "ui/RedirectHandOver.h"
#include "ui/UrlProtocol.h"

namespace ovag::test {
namespace {

// Reinterprets the UTF-16 code units as raw bytes, two per unit in host byte order, so tests can
// hand-build payloads with embedded NULs or a stray odd byte.
QByteArray utf16(const std::u16string& text) {
    return QByteArray(reinterpret_cast<const char*>(text.data()),
                      static_cast<qsizetype>(text.size() * 2));
}

// redirectFromPayload reads UTF-16 text and stops at the first NUL unit or at the payload's end.
// It returns nullopt when the text would exceed kMaxRedirectCharacters.
TEST(RedirectPayload, TextUpToTheFirstNulNeverBeyondThePayloadAndTheBuffer) {
    // A payload built by redirectPayload comes back unchanged.
    EXPECT_EQ(ui::redirectFromPayload(ui::redirectPayload("app:/auth?code=4/Ab")),
              "app:/auth?code=4/Ab");
    // The two zero bytes form one NUL unit, so the "tail" after it is ignored.
    EXPECT_EQ(ui::redirectFromPayload(utf16(u"x:/a?code=1") + QByteArray(2, 0) + utf16(u"tail")),
              "x:/a?code=1");
    // No NUL at all: the payload's own end; an odd last byte is no character.
    EXPECT_EQ(ui::redirectFromPayload(utf16(u"x:/a") + QByteArray(1, 'b')), "x:/a");
    // Non-ASCII characters survive the round trip through UTF-16.
    EXPECT_EQ(ui::redirectFromPayload(ui::redirectPayload("è:/ü")), "è:/ü");
    const std::string longest(ui::kMaxRedirectCharacters, 'c');
    // Exactly kMaxRedirectCharacters characters is the longest text accepted.
    EXPECT_EQ(ui::redirectFromPayload(ui::redirectPayload(longest)), longest);
    // One more would not fit the buffer with its terminator: refused, not cut.
    EXPECT_EQ(ui::redirectFromPayload(ui::redirectPayload(longest + "c")), std::nullopt);
}

// Points the XDG data, config and runtime directories at folders of the test, so the scheme
// handler's desktop entry and mimeapps list are written there and never in the user's own. It also
// replaces the browser with a function that records what it was asked to open.
class AuthorisationTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The user's data, configuration and runtime directories of this test.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string d = dir.dir() + v;
            std::filesystem::create_directories(d);
            // Owner-only access, as expected of an XDG runtime directory.
            std::filesystem::permissions(d, std::filesystem::perms::owner_all);
            // Keeps the previous value, or "" when the variable was unset, for TearDown to
            // restore.
            saved.emplace_back(v, std::getenv(v) ? std::getenv(v) : "");
            setenv(v, d.c_str(), 1);
        }
        port = std::make_unique<ui::QtInteraction>(cloudState());
        port->executable = OVAG_DESK_EXECUTABLE;
        // The "browser": follows the redirect this test chose, by starting the handler.
        port->openBrowser = [this](const std::string& url) {
            openedUrl = url;
            handlerWhileWaiting = std::filesystem::exists(ui::urlProtocolDesktopFile(scheme()));
            if (redirect.empty()) return;
            QProcess::startDetached(OVAG_DESK_EXECUTABLE, {QString::fromStdString(redirect)});
        };
    }
    void TearDown() override {
        port.reset();
        for (const auto& [name, value] : saved) {
            // A variable saved as "" is unset, so one that was set to an empty value does not come
            // back.
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        EngineFixture::TearDown();
    }
    // The custom URL scheme is the client id in reverse-dotted form.
    std::string scheme() const { return ReverseDottedName(clientId()); }
    std::string mimeApps() const {
        QFile f(QString::fromStdString(ui::userMimeAppsList()));
        // Returns "" when the mimeapps list does not exist.
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    std::vector<std::pair<std::string, std::string>> saved;
    std::unique_ptr<ui::QtInteraction> port;
    std::string redirect;  // what the browser is sent back to ("": the user never finishes)
    std::string openedUrl;
    bool handlerWhileWaiting = false;
};

TEST_F(AuthorisationTest, TheBrowsersRedirectReachesTheWaitingDialogAndTheCodeIsStored) {
    const std::string code =
        google->oauth().issueCode(clientId(), kAccount, googleConfig().redirectUri());
    // The code's key is in capitals, yet it is still picked up from the redirect.
    redirect = googleConfig().redirectUri() + "?CODE=" + code + "&scope=calendar";
    TSyncGoogle engine([&] {
        EngineEnvironment env = environment();
        env.interaction = port.get();
        return env;
    }());
    bool stored = false;
    // getAuthCode runs on a worker because it blocks while the wait dialog runs on the GUI thread;
    // the launched tool hands the redirect over to that dialog.
    runOnWorker([&] { stored = engine.authorization().getAuthCode(); });
    EXPECT_TRUE(stored);
    EXPECT_TRUE(handlerWhileWaiting);
    EXPECT_NE(openedUrl.find("redirect_uri=" + googleConfig().redirectUri()), std::string::npos);
    EXPECT_EQ(tokenKey("AuthorizationCode"), code);
    // The code is exchanged for an access token straight after it is stored.
    EXPECT_NE(tokenKey("AccessToken"), "<none>");  // exchanged at once
    EXPECT_EQ(tokenKey("Utente"), kAccount);
    // The handler is gone with the wait.
    EXPECT_FALSE(std::filesystem::exists(ui::urlProtocolDesktopFile(scheme())));
    // The scheme's entry is also taken back out of the mimeapps list.
    EXPECT_EQ(mimeApps().find(scheme()), std::string::npos);
}

TEST_F(AuthorisationTest, TheHandlerEntryStartsThisToolAndGoesWhenTheUserCancels) {
    // A pre-existing association of the user's, which must survive registration and removal of the
    // handler.
    std::ofstream(ui::userMimeAppsList()) << "[Default Applications]\ntext/html=firefox.desktop\n";
    // Runs while the wait dialog is open. The entry's Exec line quotes the tool's path and passes
    // the URL as %u, and the entry declares the scheme's x-scheme-handler type. The mimeapps list
    // names the entry "ovaggoogle-desk-<scheme>.desktop" as the default handler.
    whenModal<ui::TAuthWaitDlg>([&](ui::TAuthWaitDlg* d) {
        EXPECT_EQ(d->MainLbl->text(), "Attendere per il codice di autorizzazione...");
        QFile entry(QString::fromStdString(ui::urlProtocolDesktopFile(scheme())));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const std::string text = entry.readAll().toStdString();
        EXPECT_NE(text.find(std::string("Exec=\"") + OVAG_DESK_EXECUTABLE + "\" %u"),
                  std::string::npos);
        EXPECT_NE(text.find("MimeType=x-scheme-handler/" + scheme() + ";"), std::string::npos);
        EXPECT_NE(mimeApps().find("x-scheme-handler/" + scheme() + "=ovaggoogle-desk-" + scheme() +
                                  ".desktop;"),
                  std::string::npos);
        d->CancelBtn->click();
    });
    std::string answer = "unset";
    runOnWorker(
        [&] { answer = port->waitForAuthorisationRedirect("http://127.0.0.1:1/auth", scheme()); });
    // Cancelling gives "", not the "unset" placed before the call.
    EXPECT_EQ(answer, "");
    EXPECT_FALSE(std::filesystem::exists(ui::urlProtocolDesktopFile(scheme())));
    // The user's own associations stay.
    EXPECT_EQ(mimeApps(), "[Default Applications]\ntext/html=firefox.desktop\n");
}

TEST_F(AuthorisationTest, AHandOverWithoutAWaitingDialogFails) {
    // With no dialog waiting, the hand-over returns false. The tool started with a redirect as its
    // argument then exits with status 1.
    EXPECT_FALSE(ui::handOverRedirect("x:/auth?code=1"));
    QProcess tool;
    tool.start(OVAG_DESK_EXECUTABLE, {"x:/auth?code=1"});
    // Up to 20 seconds for the tool to exit.
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 1);
}

TEST_F(AuthorisationTest, TheCopyAndPasteDialogStoresOnlyACode) {
    TSyncGoogle engine([&] {
        EngineEnvironment env = environment();
        env.interaction = port.get();
        return env;
    }());
    whenModal<ui::TGoogleAuthDlg>([](ui::TGoogleAuthDlg* d) {
        // The dialog's URL uses the out-of-band redirect, since no listener receives the code.
        EXPECT_NE(d->Edit1->text().toStdString().find("redirect_uri=urn:ietf:wg:oauth:2.0:oob"),
                  std::string::npos);
        d->OKBtn->click();  // no code pasted
    });
    bool stored = true;
    runOnWorker([&] { stored = engine.authorization().getManualAuthCode(); });
    // Pressing OK with nothing pasted reports failure and stores no code.
    EXPECT_FALSE(stored);
    EXPECT_EQ(tokenKey("AuthorizationCode"), "<none>");

    const std::string code =
        google->oauth().issueCode(clientId(), kAccount, googleConfig().redirectUri());
    whenModal<ui::TGoogleAuthDlg>([&](ui::TGoogleAuthDlg* d) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(code));
        // Button2 brings the clipboard's text into the dialog, and OK then stores it as the code.
        d->Button2->click();
        d->OKBtn->click();
    });
    runOnWorker([&] { stored = engine.authorization().getManualAuthCode(); });
    EXPECT_TRUE(stored);
    EXPECT_EQ(tokenKey("AuthorizationCode"), code);
}

// `authorize`: Google's page answers on the wait dialog's loopback listener.
class DeskAuthorizeTest : public AuthorisationTest {
  protected:
    void SetUp() override {
        AuthorisationTest::SetUp();
        // Messages shown to the user are recorded so the tests can count them.
        port->messages = messages.port();
    }
    // The "browser": asks for `url` (Google's page, or the listener itself) and follows
    // Google's redirect, from a thread of its own as a browser would.
    void browse(std::string url) {
        // Runs on a separate thread so that a request to the listener can be served while the
        // worker waits for it.
        browser = std::thread([url = std::move(url)] {
            const std::size_t path = url.find('/', url.find("//") + 2);
            httplib::Client client(url.substr(0, path));
            // Follows Google's redirect so the answer reaches the loopback listener.
            client.set_follow_location(true);
            client.Get(url.substr(path));
        });
    }
    bool authorize() {
        TSyncGoogle engine([&] {
            EngineEnvironment env = environment();
            env.interaction = port.get();
            return env;
        }());
        bool ok = false;
        runOnWorker([&] {
            // Login settings are loaded before authorizeInBrowser uses the authorisation object.
            engine.authorization().leggiImpostazioniLogin();
            ok = ui::authorizeInBrowser(engine.authorization(), engine.googleConfig(),
                                        engine.environment(), *port);
        });
        // The browser thread is joined before the result is returned, so it never outlives the
        // test's objects.
        if (browser.joinable()) browser.join();
        return ok;
    }
    std::thread browser;
    RecordedMessages messages;
};

TEST_F(DeskAuthorizeTest, GooglesAnswerOnLoopbackIsStoredWithItsRedirectAndVerifier) {
    port->openBrowser = [this](const std::string& url) {
        openedUrl = url;
        browse(url);
    };
    EXPECT_TRUE(authorize()) << log();
    // The URL carries an S256 code challenge and a state, which the answer must match.
    EXPECT_NE(openedUrl.find("code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(openedUrl.find("state="), std::string::npos);
    // The stored redirect is the loopback listener's, paired with the verifier needed to redeem
    // the code.
    EXPECT_TRUE(tokenKey("AuthorizationRedirect").starts_with("http://127.0.0.1:"));
    EXPECT_NE(tokenKey("CodeVerifier"), "<none>");
    EXPECT_NE(tokenKey("RefreshToken"), "<none>");
    EXPECT_EQ(tokenKey("Utente"), kAccount);
}

TEST_F(DeskAuthorizeTest, AnAnswerToAnotherRequestOrARefusalStoresNothing) {
    // A redirect that does not carry this request's state, straight to the listener.
    port->openBrowser = [this](const std::string& url) {
        // Takes the percent-encoded redirect_uri value (13 is the length of "redirect_uri=") up to
        // the next "&", then decodes it to reach the listener directly.
        const std::size_t at = url.find("redirect_uri=") + 13;
        const std::string redirect = percentDecoded(url.substr(at, url.find('&', at) - at));
        browse(redirect + "?state=someone-else&code=4%2Fforged");
    };
    EXPECT_FALSE(authorize());
    EXPECT_EQ(tokenKey("AuthorizationCode"), "<none>");
    EXPECT_NE(log().find("does not answer this request"), std::string::npos);
    // The user sees exactly one message about the mismatch.
    ASSERT_EQ(messages.shown.size(), 1u);
    // The user declines on Google's page.
    google->setConsent(false);
    port->openBrowser = [this](const std::string& url) { browse(url); };
    EXPECT_FALSE(authorize());
    EXPECT_EQ(tokenKey("AuthorizationCode"), "<none>");
    // A refusal on Google's page reaches the log as access_denied and stores no code.
    EXPECT_NE(log().find("access_denied"), std::string::npos);
}

}  // namespace
}  // namespace ovag::test
