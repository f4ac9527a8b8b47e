// The request routine against the fake cloud service: credentials, prompts, the reactions to
// each result code, the wire form, and what happens when the service cannot be used.
#include "CloudFixture.h"
#include "base/Encoding.h"
#include "base/TextFile.h"
#include "net/HttpsRequest.h"
#include "settings/DiagnosticLog.h"
#include "support/Ports.h"

namespace ovag {
namespace {

using fakecloud::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The endpoint most tests send to; the fake's scripted replies are queued per path.
constexpr const char* kShow = "configurazioni_cloud/show.json";
// Recordings made by RecordingHostWindows; tests compare sequences of these strings, and the
// splash one only appears when "TSplash" is listed as existing.
const std::string kSplashClosed = "TSplash:16";
const std::string kHostSignal = "main:1146";
const std::string kCredentialsChanged = "main:1837";

class CloudRestTest : public test::CloudFixture {
  protected:
    // Sends {"id_configurazione": "7"} to `path`; the reply starts as a marker that shows
    // whether the routine touched it.
    std::optional<CloudJson> send(const std::string& path = kShow, bool credentials = true) {
        CloudJson body = CloudJson::object();
        body["id_configurazione"] = "7";
        // The marker tells three outcomes apart: the routine returned before touching the reply
        // (marker still there), it cleared the reply (nullopt), or it stored a real answer.
        std::optional<CloudJson> reply = CloudJson{{"untouched", true}};
        // With `credentials` true the routine adds the user, password and identifier itself and
        // may prompt for them.
        ChiamataRest(cloudState(), path, body, credentials, reply);
        return reply;
    }
    static bool untouched(const std::optional<CloudJson>& reply) {
        return reply && reply->contains("untouched");
    }
};

TEST_F(CloudRestTest, RequestsCarryTheKeyTheCredentialsAndTheIdentifierAsCompactJson) {
    rememberLogin("mario.rossi", "pàss word");
    cloudState().IdentificativoPC = "PC-42";
    cloud.replyCode(kShow, 1);
    const auto reply = send();

    ASSERT_TRUE(reply);
    EXPECT_EQ(codiceRisposta(*reply), 1);
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, kShow);
    // The authorization header carries the fixed access key, not the user's credentials.
    EXPECT_EQ(r.authorization, kCloudAccessKey);
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.user, "mario.rossi");
    EXPECT_EQ(r.password, "pàss word");  // Base64 of the UTF-8 text
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.json.items()) keys.push_back(key);
    // The keys must arrive in this order: the caller's field first, then user, password and
    // identifier as appended by the routine.
    EXPECT_THAT(keys,
                ElementsAre("id_configurazione", "user_cloud_b64", "pwd_cloud_b64", "identifier"));
    EXPECT_EQ(r.json["identifier"], "PC-42");
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_TRUE(user.messages.empty());
    // UrlCloud is taken from the BaseUrl that SetUp wrote into the service ini.
    EXPECT_EQ(cloudState().UrlCloud, cloud.baseUrl());
}

TEST_F(CloudRestTest, LongCredentialsTravelAsBase64WithLineBreaks) {
    // 100 bytes encode to 136 Base64 characters, long enough for the encoder to break the line
    // with CR LF; the fake must still decode the password back whole.
    const std::string password(100, 'x');
    rememberLogin("mario", password);
    cloud.replyCode(kShow, 1);
    send();
    const auto r = cloud.requests().at(0);
    EXPECT_THAT(r.json["pwd_cloud_b64"].get<std::string>(), HasSubstr("\r\n"));
    EXPECT_EQ(r.password, password);
}

TEST_F(CloudRestTest, ConfirmedPromptIsRemembered) {
    struct Case {
        bool ticked;
        bool hostRunning;
        bool remembered;  // RicordaLogin afterwards: no prompt for the next request
        bool stored;      // SalvaCredenzialiCloud ran (only without the host application)
    };
    // Ticked without the host: remembered and stored. Unticked without the host: not remembered,
    // yet still stored with login true. Host running: remember is offered, the login counts as
    // remembered although unticked, and nothing is stored.
    for (const Case c : {Case{true, false, true, true}, Case{false, false, false, true},
                         Case{false, true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "ticked " << c.ticked << ", host " << c.hostRunning);
        // A fresh client comes with the headless port attached, so the scripted user and recording
        // windows are attached again; resetting both clears what earlier cases left.
        resetCloud();
        cloudState().attach(&user, &windows);
        user = {};
        windows = {};
        if (c.hostRunning) windows.existing.insert("TOrvantaeWnd");
        const IniFile config = ApriConfigIni(dir.dir());
        // Removing cloud_param means any stored value seen afterwards was written during this
        // case.
        config.deleteKey("Database", "cloud_param");
        config.write("Database", "Protocollo", "4");

        user.logins.push_back(CloudLoginAnswer{"mario", "segreto", c.ticked});
        // One reply is queued for each of the two sends in the case.
        cloud.replyCode(kShow, 1);
        cloud.replyCode(kShow, 1);
        ASSERT_TRUE(send());
        ASSERT_EQ(user.prompts.size(), 1u);
        EXPECT_EQ(user.prompts[0].user, "");
        EXPECT_EQ(user.prompts[0].offerRemember, c.hostRunning);
        EXPECT_EQ(cloudState().RicordaLogin, c.remembered);
        // The credentials-changed message goes to the main form exactly when the login ends up
        // remembered.
        EXPECT_EQ(windows.sent == std::vector<std::string>{kCredentialsChanged}, c.remembered);
        EXPECT_EQ(storedCredentials(),
                  c.stored ? R"({"user":"mario","pwd":"segreto","login":true})" : "");

        // The second answer is only consumed when the login was not remembered; the prompt then
        // comes pre-filled with the name entered before.
        user.logins.push_back(CloudLoginAnswer{"mario", "segreto", false});
        send();
        EXPECT_EQ(user.prompts.size(), c.remembered ? 1u : 2u);
        if (!c.remembered) {
            EXPECT_EQ(user.prompts[1].user, "mario");  // pre-filled
        }
        const auto requests = cloud.requests();
        EXPECT_EQ(requests.back().user, "mario");
        EXPECT_EQ(requests.back().password, "segreto");
    }
}

TEST_F(CloudRestTest, ServiceUserNeedsNoPrompt) {
    // The service user is sent with an empty password and no prompt.
    cloudState().UtenteCloud = kCloudServiceUser;
    cloudState().PasswordCloud = "";
    cloud.replyCode(kShow, 1);
    ASSERT_TRUE(send());
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_EQ(cloud.requests().at(0).user, kCloudServiceUser);
    EXPECT_EQ(cloud.requests().at(0).password, "");
}

TEST_F(CloudRestTest, CancelledPromptSendsNothing) {
    // No credentials and no queued answer: the prompt is cancelled, nothing is sent and the reply
    // keeps its marker.
    const auto reply = send();
    EXPECT_TRUE(untouched(reply));
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudRestTest, WithoutCredentialsTheBodyStaysAsBuilt) {
    cloud.replyCode("account_cloud/otp.json", 1);
    CloudJson body = {{"user_cloud_b64", base64Encode("io", true)},
                      {"pwd_cloud_b64", base64Encode("pw", true)}};
    std::optional<CloudJson> reply;
    // With `credentials` false the routine neither prompts nor adds credentials, so the Base64
    // fields the caller built reach the fake as they are; the reply starts empty here.
    ChiamataRest(cloudState(), "account_cloud/otp.json", body, false, reply);
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_EQ(cloud.requests().at(0).user, "io");
    EXPECT_EQ(cloud.requests().at(0).password, "pw");
}

TEST_F(CloudRestTest, UnexpectedRepliesGoToTheClipboard) {
    rememberLogin("mario", "segreto");
    // A code of 0 and a missing code both count as unexpected: the reply is returned unchanged in
    // compact form and its text is copied to the clipboard, with no message and no window signal.
    for (const std::string text : {R"({"codice":0,"dati":"x"})", R"({"dati":"y"})"}) {
        cloud.replyText(kShow, text);
        const auto reply = send();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->dump(), text);
        EXPECT_EQ(user.clipboard.back(), text);
    }
    EXPECT_EQ(user.clipboard.size(), 2u);
    EXPECT_TRUE(user.messages.empty());
    EXPECT_TRUE(windows.sent.empty());
}

TEST_F(CloudRestTest, CodesAboveTenAreShown) {
    struct Case {
        int codice;
        bool replyKept;
    };
    windows.existing.insert("TSplash");
    // Codes 11 and 19 keep the reply while 18 clears it; every case shows the message, copies it
    // to the clipboard, closes the splash and signals the host.
    for (const Case c : {Case{11, true}, Case{18, false}, Case{19, true}}) {
        SCOPED_TRACE(c.codice);
        // Each time other credentials: refused ones (11) are not sent again.
        rememberLogin("mario", "segreto" + std::to_string(c.codice));
        // Messages and window recordings are cleared per case so each ElementsAre sees one case
        // only.
        user.messages.clear();
        windows.sent.clear();
        const std::string message = "Messaggio " + std::to_string(c.codice);
        cloud.replyCode(kShow, c.codice, message);
        const auto reply = send();
        EXPECT_EQ(reply.has_value(), c.replyKept);
        if (reply) {
            EXPECT_EQ(codiceRisposta(*reply), c.codice);
        }
        EXPECT_THAT(user.messages, ElementsAre(message));
        EXPECT_THAT(user.clipboard.back(), HasSubstr(message));
        EXPECT_THAT(windows.sent, ElementsAre(kSplashClosed, kHostSignal));
    }
}

TEST_F(CloudRestTest, RejectedLoginAsksAgainAndRetries) {
    windows.existing.insert("TSplash");
    ApriConfigIni(dir.dir()).write("Database", "Protocollo", "4");
    rememberLogin("mario", "vecchia");
    // First reply rejects the login (17); the second accepts the retry.
    cloud.replyCode(kShow, 17, "Password errata");
    cloud.replyCode(kShow, 1);
    user.logins.push_back(CloudLoginAnswer{"mario", "nuova", false});

    const auto reply = send();
    ASSERT_TRUE(reply);
    EXPECT_EQ(codiceRisposta(*reply), 1);
    // The rejection text gets the re-login instruction appended; after the new credentials are
    // accepted, a second message asks for a restart.
    EXPECT_THAT(user.messages, ElementsAre("Password errata\r\nEffettua nuovamente il login",
                                           "Chiudere orvanta e riavvialo con le nuove credeziali"));
    ASSERT_EQ(user.prompts.size(), 1u);
    EXPECT_EQ(user.prompts[0].user, "mario");
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].password, "vecchia");
    EXPECT_EQ(requests[1].password, "nuova");
    // The retry resends the caller's original body, not a rebuilt one.
    EXPECT_EQ(requests[1].json["id_configurazione"], "7");
    // One rejection counted; the new password is stored with login true.
    EXPECT_EQ(cloudState().TentativiLogin, 1);
    EXPECT_EQ(storedCredentials(), R"({"user":"mario","pwd":"nuova","login":true})");
    EXPECT_THAT(windows.sent, ElementsAre(kSplashClosed, kHostSignal));
}

TEST_F(CloudRestTest, RejectedLoginRetryDoesNotPromptTwice) {
    // Not remembered: the first request prompts; after the rejection the user is asked once
    // more, and the retry sends what was just entered.
    cloud.replyCode(kShow, 17, "Password errata");
    cloud.replyCode(kShow, 1);
    user.logins.push_back(CloudLoginAnswer{"mario", "vecchia", true});
    user.logins.push_back(CloudLoginAnswer{"mario", "nuova", true});

    const auto reply = send();
    ASSERT_TRUE(reply);
    EXPECT_EQ(codiceRisposta(*reply), 1);
    // Two prompts in all: the initial one and the one after the rejection, with no extra prompt
    // before the retry.
    EXPECT_EQ(user.prompts.size(), 2u);
    EXPECT_EQ(cloud.requests().at(1).password, "nuova");
    EXPECT_TRUE(cloudState().RicordaLogin);  // the entry was ticked and then confirmed
}

TEST_F(CloudRestTest, FourthRejectedLoginEndsTheApplication) {
    for (int i = 1; i <= 3; ++i) {
        // Each attempt with other credentials: refused ones are not sent again.
        rememberLogin("mario", "segreto" + std::to_string(i));
        cloud.replyCode(kShow, 17, "Password errata");
        // No answer is queued, so the prompt after each rejection is cancelled and the reply
        // cleared while the counter climbs 1, 2, 3.
        const auto reply = send();  // the prompt is cancelled
        EXPECT_FALSE(reply);
        EXPECT_EQ(cloudState().TentativiLogin, i);
        EXPECT_EQ(user.prompts.size(), static_cast<std::size_t>(i));
    }
    EXPECT_TRUE(user.terminations.empty());

    rememberLogin("mario", "segreto4");
    cloud.replyCode(kShow, 17, "Password errata");
    // The fourth rejection ends things without a prompt: the prompt count stays at 3, a final
    // message is shown and termination is requested once.
    const auto reply = send();
    EXPECT_FALSE(reply);
    EXPECT_EQ(user.messages.back(), "Tentativi di accesso terminati");
    EXPECT_EQ(user.terminations.size(), 1u);
    EXPECT_EQ(user.prompts.size(), 3u);
    EXPECT_EQ(cloud.requests().size(), 4u);
}

TEST_F(CloudRestTest, SecurityDialogThenRetryWithFreshCredentials) {
    for (const int codice : {21, 41}) {
        SCOPED_TRACE(codice);
        // Requests accumulate across both codes, so each iteration counts from where the previous
        // one ended.
        const std::size_t before = cloud.requests().size();
        user.securityShown.clear();
        windows.sent.clear();
        rememberLogin("mario", "vecchia");
        // The dialog changes the password in the client state; the retry carrying "cambiata" shows
        // that credentials are read again after the dialog rather than reused from the first
        // request.
        user.security = [this](bool) {
            cloudState().PasswordCloud = "cambiata";  // changed in the dialog
            return true;
        };
        cloud.replyCode(kShow, codice, "Sicurezza");
        cloud.replyCode(kShow, 1);

        const auto reply = send();
        ASSERT_TRUE(reply);
        EXPECT_EQ(codiceRisposta(*reply), 1);
        // The dialog is told it is about device registration only for code 41.
        EXPECT_THAT(user.securityShown, ElementsAre(codice == 41));
        EXPECT_THAT(windows.sent, ElementsAre(kHostSignal));
        const auto requests = cloud.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].password, "vecchia");
        EXPECT_EQ(requests[before + 1].password, "cambiata");
        EXPECT_EQ(requests[before + 1].user, "mario");
    }
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_TRUE(user.messages.empty());
}

TEST_F(CloudRestTest, CancelledSecurityDialogDisablesTheCloud) {
    rememberLogin("mario", "segreto");
    // `security` is unset, so the dialog counts as cancelled: the reply is kept with its code, the
    // cloud is reported disabled, and no retry is sent.
    cloud.replyCode(kShow, 41, "Dispositivo non registrato");
    const auto reply = send();
    ASSERT_TRUE(reply);
    EXPECT_EQ(codiceRisposta(*reply), 41);
    EXPECT_THAT(user.messages,
                ElementsAre("Sicurezza CLOUD non definita. Il CLOUD viene disabilitato"));
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(CloudRestTest, PathStartingWithHttpIsTheWholeUrl) {
    cloud.replyCode("/altro/percorso.json", 1);
    // A path starting with http replaces the base URL; with `credentials` false no user is sent,
    // yet the body still gains an empty identifier.
    const auto reply = send(cloud.origin() + "/altro/percorso.json", false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(codiceRisposta(*reply), 1);
    const auto r = cloud.requests().at(0);
    EXPECT_EQ(r.path, "/altro/percorso.json");
    EXPECT_FALSE(r.user.has_value());
    EXPECT_EQ(r.json["identifier"], "");
}

TEST_F(CloudRestTest, HttpsBaseUrlGoesOverTls) {
    // The fake speaks plain HTTP: a TLS handshake with it fails before any request arrives.
    serviceIni(dir.dir()).write("Cloud", "BaseUrl",
                                "https://127.0.0.1:" + std::to_string(cloud.port()) + "/api/");
    rememberLogin("mario", "segreto");
    // The transport error propagates out of the routine instead of becoming an empty reply.
    EXPECT_THROW(send(), net::TransportError);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudRestTest, EmptyReplyRaises) {
    rememberLogin("mario", "segreto");
    // An empty body raises CloudServerError with a fixed Italian text, unlike a non-JSON body,
    // which yields no reply.
    cloud.replyText(kShow, "");
    try {
        send();
        FAIL() << "an empty reply must raise";
    } catch (const CloudServerError& e) {
        EXPECT_STREQ(e.what(), "errore del server Cloud");
    }
}

TEST_F(CloudRestTest, ReplyThatIsNotJsonGivesNoReply) {
    rememberLogin("mario", "segreto");
    // Text that is not JSON clears the reply silently: no message and no clipboard entry.
    cloud.replyText(kShow, "<html>Service Unavailable</html>");
    const auto reply = send();
    EXPECT_FALSE(reply);
    EXPECT_TRUE(user.messages.empty());
    EXPECT_TRUE(user.clipboard.empty());
}

TEST_F(CloudRestTest, UnreachableServiceSendsNothing) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/api/";
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", url);
    // The reachability check fails on a closed port, and the send returns before prompting even
    // though no credentials are set; UrlCloud still records the configured URL.
    EXPECT_FALSE(CloudRaggiungibile(cloudState()));
    const auto reply = send();  // would prompt: no credentials yet
    EXPECT_TRUE(untouched(reply));
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_TRUE(user.messages.empty());
    EXPECT_EQ(cloudState().UrlCloud, url);

    serviceIni(dir.dir()).write("Cloud", "BaseUrl", cloud.baseUrl());
    // Once BaseUrl points back at the fake the check succeeds, and it leaves no recorded request
    // there.
    EXPECT_TRUE(CloudRaggiungibile(cloudState()));
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudRestTest, PlainHttpToAnotherComputerIsRefusedBeforeAnyConnection) {
    rememberLogin("mario", "segreto");
    // 0.0.0.0 would reach the fake on this computer: nothing arriving shows nothing was sent.
    const std::string clear = "http://0.0.0.0:" + std::to_string(cloud.port()) + "/api/";
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", clear);
    // Plain http to an address other than loopback is refused before connecting, so the send
    // leaves the reply untouched.
    EXPECT_FALSE(CloudRaggiungibile(cloudState()));
    EXPECT_TRUE(untouched(send()));
    // A whole URL given as the path is refused by the request component itself.
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", cloud.baseUrl());
    EXPECT_THROW(send(clear + "other.json"), net::TransportError);
    EXPECT_TRUE(cloud.requests().empty());
    // The refusal is logged with the ini file, key and URL, and the log never contains the
    // password.
    const std::string log = readWholeFile(logFileName(dir.dir())).value_or("");
    EXPECT_THAT(log, HasSubstr("OVAgGoogle.ini: [Cloud] BaseUrl=" + clear +
                               " è http in chiaro verso un altro computer"));
    EXPECT_THAT(log, Not(HasSubstr("segreto")));
}

TEST_F(CloudRestTest, BaseUrlDefaultsAndGetsItsSlash) {
    // A missing BaseUrl falls back to the default, and a URL without a trailing slash gets one.
    serviceIni(dir.dir()).deleteKey("Cloud", "BaseUrl");
    EXPECT_EQ(cloudBaseUrl(dir.dir()), kDefaultCloudBaseUrl);
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", "https://cloud.example/v2");
    EXPECT_EQ(cloudBaseUrl(dir.dir()), "https://cloud.example/v2/");
}

TEST_F(CloudRestTest, TraceMasksCredentialsAndPasswords) {
    std::vector<std::string> lines;
    cloudState().RichiestaTraccia = [&](const std::string& line) { lines.push_back(line); };
    rememberLogin("mario", "segreto-utente");
    cloud.reply(
        kShow,
        Json{{"codice", 1},
             {"dati",
              {{"ConfigurazioniCloud", {{"user_db", "agenda_user"}, {"pwd_db", "segreto-db"}}}}}});
    send();

    // Five trace lines: request header, URL, request body, response header, response body.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "-------  chiamata rest ----------------");
    EXPECT_EQ(lines[1], cloud.baseUrl() + kShow);
    EXPECT_EQ(lines[3], "-------  risposta rest ----------------");
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // The space after the colon shows the trace is pretty-printed, unlike the compact wire form.
    EXPECT_THAT(all, HasSubstr("\"id_configurazione\": \"7\""));
    EXPECT_THAT(all, HasSubstr("agenda_user"));
    // The user's password, its Base64, the Base64 user name and the database password from the
    // reply must all be masked, while the database user name stays readable.
    for (const std::string& secret :
         {std::string("segreto-utente"), base64Encode("segreto-utente", true),
          base64Encode("mario", true), std::string("segreto-db")})
        EXPECT_THAT(all, Not(HasSubstr(secret)));
}

// "codice" as numbers and texts; a number outside int is no code, never a wrapped-around one.
TEST(CloudReply, CodeOfAReply) {
    const struct {
        const char* reply;
        int code;
    } cases[] = {
        {R"({"codice": 17})", 17},
        {R"({"codice": "41"})", 41},
        {R"({"codice": 11.0})", 11},
        {R"({"codice": "1x"})", 0},
        {R"({"codice": 4294967297})", 0},
        {R"({"codice": -4294967295})", 0},
        {R"({"codice": 1e10})", 0},
        {R"({"codice": -1e300})", 0},
        {R"({"codice": 18446744073709551615})", 0},
        {R"([1])", 0},
    };
    // For example, 4294967297 is 2^32 + 1; cut to 32 bits it would become 1 and read as a success
    // code, so it must give 0, as must values beyond int, non-numeric text and a reply that is not
    // an object.
    for (const auto& c : cases)
        EXPECT_EQ(codiceRisposta(CloudJson::parse(c.reply)), c.code) << c.reply;
}

}  // namespace
}  // namespace ovag
