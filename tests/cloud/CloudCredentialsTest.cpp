// The cloud credentials kept in config.ini: stored after a prompt, stored by the
// administrator, and taken up by a job that has no user.
#include <sys/stat.h>

#include "CloudFixture.h"
#include "base/TextFile.h"
#include "settings/DiagnosticLog.h"

namespace ovag {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// storeParam enciphers a plain text as hex and writes it to the "cloud_param" key of the
// "Database" section, the form the fixture's storedCredentials reads back.
class CloudCredentialsTest : public test::CloudFixture {
  protected:
    void storeParam(const std::string& plain) {
        std::string hex;
        CriptaHex(plain, hex);
        ApriConfigIni(dir.dir()).write("Database", "cloud_param", hex);
    }
};

// SalvaCredenzialiCloud acts only when "Protocollo" is "4". It then sets "user" and "pwd" from the
// remembered login and keeps "login" and any other stored members. With nothing stored it adds
// "login":true. Unreadable text is left as it is.
TEST_F(CloudCredentialsTest, SalvaCredenzialiCloudOnlyForTheCloudConfiguration) {
    struct Case {
        std::string protocollo;  // "" = absent
        std::string before;      // deciphered cloud_param before ("" = absent)
        std::string after;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"3", "", ""},
        {"4", "", R"({"user":"mario","pwd":"segreto","login":true})"},
        {"4", R"({"user":"mario","pwd":"vecchia","login":false,"x":1})",
         R"({"user":"mario","pwd":"segreto","login":false,"x":1})"},
        {"4", R"({"user":"luigi","pwd":"segreto","login":true})",
         R"({"user":"mario","pwd":"segreto","login":true})"},
        {"4", "non json", "non json"},  // errors are ignored
    };
    rememberLogin("mario", "segreto");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocollo + " / " + c.before);
        // The file is removed before each case, so no key from an earlier case remains.
        std::filesystem::remove(ApriConfigIni(dir.dir()).path());
        if (!c.protocollo.empty())
            ApriConfigIni(dir.dir()).write("Database", "Protocollo", c.protocollo);
        if (!c.before.empty()) storeParam(c.before);
        SalvaCredenzialiCloud(cloudState());
        EXPECT_EQ(storedCredentials(), c.after);
    }

    // Unchanged credentials leave the file as it was (a rewrite would drop the comment).
    storeParam(R"({"user":"mario","pwd":"segreto","login":true})");
    // An added comment line shows whether the file was rewritten: when the stored credentials
    // already match, the text must come back unchanged.
    const std::string text = readWholeFile(ApriConfigIni(dir.dir()).path()).value() + "; nota\r\n";
    writeFileAtomically(ApriConfigIni(dir.dir()).path(), text, 0600);
    SalvaCredenzialiCloud(cloudState());
    EXPECT_EQ(readWholeFile(ApriConfigIni(dir.dir()).path()), text);
}

// storeCloudCredentials overwrites user and password, forces "login" to true, keeps other members,
// and leaves config.ini readable by its owner only.
TEST_F(CloudCredentialsTest, AdministratorStoresCredentialsForUnattendedUse) {
    // Whatever "Protocollo" says, "login" becomes true and other members stay.
    storeParam(R"({"user":"luigi","pwd":"x","login":false,"extra":"e"})");
    storeCloudCredentials(dir.dir(), "mario", "sègreto");
    EXPECT_EQ(storedCredentials(), R"({"user":"mario","pwd":"sègreto","login":true,"extra":"e"})");
    struct stat st {};
    ASSERT_EQ(::stat(ApriConfigIni(dir.dir()).path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty name, an empty password, a line break and the last password shown are refused with
    // std::invalid_argument before anything is written, so the earlier password remains.
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
             {"", "p"}, {"mario", ""}, {"mario", "a\nb"}, {"mario", "\xC5\x82"}}) {
        EXPECT_THROW(storeCloudCredentials(dir.dir(), name, password), std::invalid_argument);
    }
    EXPECT_THAT(storedCredentials(), HasSubstr("sègreto"));
}

// Credentials are taken only when "login" is true, the password is not empty and no user is
// already set. Otherwise the state keeps its user and gets no password.
TEST_F(CloudCredentialsTest, UnattendedJobTakesRememberedCredentials) {
    struct Case {
        std::string param;
        std::string userBefore;
        bool taken;
    };
    const std::vector<Case> cases = {
        {R"({"user":"mario","pwd":"segreto","login":true})", "", true},
        {R"({"user":"mario","pwd":"segreto","login":false})", "", false},
        {R"({"user":"mario","pwd":"segreto"})", "", false},
        {R"({"user":"mario","pwd":"","login":true})", "", false},
        {R"({"user":"mario","pwd":"segreto","login":true})", "luigi", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param + " / " + c.userBefore);
        // Each case starts from a cleared state with the key deleted, so the last case really has
        // nothing stored.
        resetCloud();
        cloudState().UtenteCloud = c.userBefore;
        ApriConfigIni(dir.dir()).deleteKey("Database", "cloud_param");
        if (!c.param.empty()) storeParam(c.param);
        EXPECT_EQ(loadStoredCloudCredentials(cloudState()), c.taken);
        EXPECT_EQ(cloudState().RicordaLogin, c.taken);
        EXPECT_EQ(cloudState().UtenteCloud, c.taken ? "mario" : c.userBefore);
        EXPECT_EQ(cloudState().PasswordCloud, c.taken ? "segreto" : "");
    }
}

// attach(nullptr, nullptr) leaves the state with no user and no host windows, as in the daemon, so
// the stored credentials must be sent without any prompt.
TEST_F(CloudCredentialsTest, HeadlessRequestWithStoredCredentialsNeedsNoUser) {
    cloudState().attach(nullptr, nullptr);  // the daemon's port
    storeCloudCredentials(dir.dir(), "mario", "segreto");
    ASSERT_TRUE(loadStoredCloudCredentials(cloudState()));
    cloud.replyCode("configurazioni_cloud/show.json", 1);
    CloudJson body = {{"id_configurazione", "7"}};
    std::optional<CloudJson> reply;
    ChiamataRest(cloudState(), "configurazioni_cloud/show.json", body, true, reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(cloud.requests().at(0).user, "mario");
    EXPECT_EQ(cloud.requests().at(0).password, "segreto");

    // Without credentials the headless port cancels the prompt and says so in the log.
    resetCloud();
    // The cleared state has no credentials, so no request is sent and the count stays 1. The log
    // reports the cancelled login without the password.
    ChiamataRest(cloudState(), "configurazioni_cloud/show.json", body, true, reply);
    EXPECT_EQ(cloud.requests().size(), 1u);
    const std::string log = readWholeFile(logFileName(dir.dir())).value_or("");
    EXPECT_THAT(log, HasSubstr("Login al cloud richiesto"));
    EXPECT_THAT(log, Not(HasSubstr("segreto")));
}

}  // namespace
}  // namespace ovag
