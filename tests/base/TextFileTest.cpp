// Files written in the application directory cannot be redirected by whoever can write that
// directory: a symbolic link, a hard link, a FIFO or a directory planted at the name.
#include "base/TextFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "../support/TempDir.h"
#include "base/Errors.h"

namespace ovag {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class TextFileTest : public ::testing::Test {
  protected:
    // A file outside the application directory that an intruder would like written.
    void SetUp() override {
        fs::create_directory(outside.path() / "etc");
        writeFileAtomically(victim(), "root:x:0:0\n", 0644);
    }
    std::string victim() const { return outside.file("etc/passwd"); }
    std::string target() const { return app.file("ZazariSync.log"); }
    void expectVictimUntouched() const {
        EXPECT_EQ(readWholeFile(victim()).value_or(""), "root:x:0:0\n");
        EXPECT_EQ(modeOf(victim()), 0644u);
    }

    test::TempDir app, outside;
};

TEST_F(TextFileTest, PlantedNamesAreRefusedWithAReasonAndNothingOutsideIsWritten) {
    struct Case {
        const char* planted;
        std::function<void(const std::string& name, const std::string& victim)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link to a file", [](auto& n, auto& v) { fs::create_symlink(v, n); },
         "symbolic link"},
        {"dangling symbolic link", [](auto& n, auto& v) { fs::create_symlink(v + ".new", n); },
         "symbolic link"},
        {"hard link to a file", [](auto& n, auto& v) { fs::create_hard_link(v, n); }, "hard link"},
        {"FIFO", [](auto& n, auto&) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); },
         "not a regular file"},
        {"directory", [](auto& n, auto&) { fs::create_directory(n); }, "Cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        c.plant(target(), victim());
        for (OpenForWriting how : {OpenForWriting::Append, OpenForWriting::Truncate}) {
            try {
                openPrivateFileForWriting(target(), how);
                ADD_FAILURE() << "opened";
            } catch (const IoError& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(target()), std::string::npos) << e.what();
            }
        }
        expectVictimUntouched();
        EXPECT_FALSE(fs::exists(victim() + ".new"));
        fs::remove_all(target());
    }
}

TEST_F(TextFileTest, AnOpenFileBecomesOwnerOnlyAndAppendsOrEmpties) {
    writeFileAtomically(target(), "old\n", 0644);
    {
        const FileDescriptor fd = openPrivateFileForWriting(target(), OpenForWriting::Append);
        writeAll(fd.get(), "new\n", target());
    }
    EXPECT_EQ(modeOf(target()), 0600u);
    EXPECT_EQ(readWholeFile(target()).value_or(""), "old\nnew\n");
    {
        const FileDescriptor fd = openPrivateFileForWriting(target(), OpenForWriting::Truncate);
        writeAll(fd.get(), "only\n", target());
    }
    EXPECT_EQ(readWholeFile(target()).value_or(""), "only\n");

    fs::remove(target());
    { const FileDescriptor fd = openPrivateFileForWriting(target(), OpenForWriting::Append); }
    EXPECT_EQ(modeOf(target()), 0600u);  // created so, whatever the umask
}

TEST_F(TextFileTest, AtomicWritesReplaceAPlantedLinkInsteadOfFollowingIt) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced mode" : "kept mode");
        fs::create_symlink(victim(), target());
        writeFileAtomically(target(), "secret=1\r\n", 0600, force);
        expectVictimUntouched();
        EXPECT_FALSE(fs::is_symlink(target()));
        EXPECT_EQ(readWholeFile(target()).value_or(""), "secret=1\r\n");
        // The link's own bits (0777) are never taken for the file's.
        EXPECT_EQ(modeOf(target()), 0600u);
        fs::remove(target());
    }
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.path()), fs::directory_iterator()), 0);
}

TEST_F(TextFileTest, AtomicWritesKeepOrForceTheModeOfAnExistingFile) {
    writeFileAtomically(target(), "a", 0644);
    writeFileAtomically(target(), "b", 0600);
    EXPECT_EQ(modeOf(target()), 0644u);
    writeFileAtomically(target(), "c", 0600, true);
    EXPECT_EQ(modeOf(target()), 0600u);
}

// Run as root (an administrator's command), files written in a directory that belongs to the
// service's own account are given to it, so that the service can still read them.
TEST_F(TextFileTest, WrittenByRootAFileBelongsToTheDirectorysOwner) {
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 1 : ::geteuid();  // "daemon" where we may give files away
    const gid_t group = root ? 1 : ::getegid();
    ASSERT_EQ(::chown(app.dir().c_str(), owner, group), 0);
    writeFileAtomically(app.file("SyncGoogle.ini"), "x", 0600, true);
    { const FileDescriptor fd = openPrivateFileForWriting(target(), OpenForWriting::Append); }
    for (const std::string& path : {app.file("SyncGoogle.ini"), target()}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner) << path;
        EXPECT_EQ(st.st_gid, group) << path;
    }
}

}  // namespace
}  // namespace ovag
