// The files of the application directory that hold secrets (Google tokens, the column key, the
// cloud credentials, the service settings) are owner-only after every write, whatever mode
// they had, and a link planted at their name is replaced, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "ServiceTestSupport.h"
#include "service/CommandLine.h"
#include "settings/GoogleTokens.h"

namespace ovag::service {
namespace {

namespace fs = std::filesystem;

class SecretFilesTest : public ::testing::Test {
  public:
    void SetUp() override {
        test::ensureApplication();
        host.jobs = &jobs;
        // Valid settings, so that even the reader of ZazariSync.cpd, which refuses to replace
        // a file it cannot decipher, goes on to write.
        std::istringstream settings("<Sincro/>");
        TFileCrypt::ScriviFile(victim(), settings);
        ::chmod(victim().c_str(), 0644);
        victimBytes = readWholeFile(victim()).value_or("");
    }
    void TearDown() override { platform::setApplicationDirectory(""); }

    int run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--dir", dir.path().string()});
        std::istringstream in(input);
        host.in = &in;
        std::ostringstream out, err;
        const int status = runCommandLine(args, host, out, err);
        EXPECT_EQ(status, 0) << err.str();
        return status;
    }
    std::string victim() const { return outside.file("victim"); }
    std::string victimBytes;

    test::TempDir dir, outside;
    test::RecordingJobs jobs;
    CommandLineHost host;
};

struct Writer {
    const char* file;
    std::function<void(SecretFilesTest&)> write;
};

TEST_F(SecretFilesTest, EveryWriteLeavesTheFileOwnerOnlyAndNeverFollowsALink) {
    const Writer writers[] = {
        {"SyncGoogle.ini",
         [](SecretFilesTest& t) {
             ScriviChiaveIni(t.dir.dir(), "RefreshToken", "1//refresh", "PC1");
         }},
        {"OVAgGoogle.ini",
         [](SecretFilesTest& t) {
             t.run({"config", "column-key"}, "k3y\n");
         }},
        {"config.ini",
         [](SecretFilesTest& t) {
             t.run({"config", "cloud-login", "mario"}, "S3cret\n");
         }},
        {"ZazariSync.cpd",
         [](SecretFilesTest& t) {
             t.run({"config", "set", "User", "mario"});
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.file);
        const std::string path = dir.file(w.file);

        // Made readable by hand (or by an earlier version): the next write closes it again.
        writeFileAtomically(path, "", 0644);
        w.write(*this);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // A link planted at the name is replaced by the file itself.
        fs::remove(path);
        fs::create_symlink(victim(), path);
        w.write(*this);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(readWholeFile(victim()).value_or(""), victimBytes);
    }
}

}  // namespace
}  // namespace ovag::service
