// "OVAgGoogleSvc config cloud-login USER": the administrator stores the cloud credentials that
// the daemon's jobs use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/HexCipher.h"
#include "cloud/CloudCredentials.h"
#include "cloud/CloudState.h"
#include "platform/Host.h"
#include "service/ConfigCommands.h"
#include "support/TempDir.h"

namespace ovag {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixture points the platform's application directory at a fresh temporary directory, so the
// command writes config.ini there and the test reads it back from the same place.
class CloudLoginCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setApplicationDirectory(dir.dir()); }
    // Clearing the application directory again keeps it from pointing at this test's temporary
    // directory after that directory is gone.
    void TearDown() override { platform::setApplicationDirectory(""); }
    // Both output streams are emptied first, so each check sees only this command's output;
    // `input` plays the part of standard input, from which the command reads the password, and the
    // command's exit status is returned.
    int run(const std::vector<std::string>& args, const std::string& input) {
        std::istringstream in(input);
        out.str("");
        err.str("");
        return service::runConfigCommand(args, out, err, in);
    }
    test::TempDir dir;
    TCloudState client{dir.dir()};
    TCloudState& cloudState() { return client; }
    std::ostringstream out, err;
};

TEST_F(CloudLoginCommandTest, PasswordFromStandardInputIsStoredForTheDaemon) {
    // The trailing CR LF must be stripped and the inner space kept, so the stored plaintext holds
    // exactly "pass word".
    ASSERT_EQ(run({"cloud-login", "mario"}, "pass word\r\n"), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("config.ini"));
    // The password may appear in neither output stream.
    EXPECT_THAT(out.str() + err.str(), Not(HasSubstr("pass word")));
    std::string plain;
    DecriptaHex(ApriConfigIni(dir.dir()).read("Database", "cloud_param"), plain);
    EXPECT_EQ(plain, R"({"user":"mario","pwd":"pass word","login":true})");

    // Loading through loadStoredCloudCredentials shows that the record the command wrote decodes
    // to the same user and password.
    ASSERT_TRUE(loadStoredCloudCredentials(cloudState()));
    EXPECT_EQ(cloudState().UtenteCloud, "mario");
    EXPECT_EQ(cloudState().PasswordCloud, "pass word");
}

TEST_F(CloudLoginCommandTest, BadUseStoresNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    // The cases are: no user, two arguments, no input at all, a blank line, an empty user name,
    // and a password of non-ASCII bytes; each must exit with status 2 and a prefixed error.
    for (const Case& c :
         {Case{{"cloud-login"}, "p\n"}, Case{{"cloud-login", "a", "b"}, "p\n"},
          Case{{"cloud-login", "mario"}, ""}, Case{{"cloud-login", "mario"}, "\n"},
          Case{{"cloud-login", ""}, "p\n"}, Case{{"cloud-login", "mario"}, "\xC5\x82\n"}}) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + "/" + c.input : c.input);
        EXPECT_EQ(run(c.args, c.input), 2);
        EXPECT_THAT(err.str(), HasSubstr("OVAgGoogleSvc config: "));
    }
    // Checked once after all cases: no bad use may leave anything stored.
    EXPECT_EQ(ApriConfigIni(dir.dir()).read("Database", "cloud_param"), "");
}

}  // namespace
}  // namespace ovag
