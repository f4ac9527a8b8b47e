// The embedded engine's own settings. A process of its own: the settings must be in place
// before the first database call of the process.
#include "db/EmbeddedEngineSettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "db/Query.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"

namespace ovag::db {
namespace {

namespace fs = std::filesystem;
using test::Engine;
using test::TempDir;
using test::TestDatabase;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmbeddedEngineSettings, TheRootLinksTheInstalledOneAndAddsWhatTheAdministratorLeftUnset) {
    TempDir installed, root;
    fs::create_directory(installed.path() / "plugins");
    fs::create_directory(installed.path() / "intl");
    std::ofstream(installed.path() / "intl" / "libfbintl.so") << "module";
    std::ofstream(installed.path() / "firebird.msg") << "messages";
    std::ofstream(installed.path() / "firebird.conf")
        << "# TempCacheLimit = 64M\n"
        << "  DefaultDbCachePages = 4096  # the administrator's\n";

    makeEngineRoot(installed.path(), root.path(),
                   {"TempCacheLimit = 16M", "defaultdbcachepages=77"});

    for (const char* linked : {"plugins", "firebird.msg"}) {
        ASSERT_TRUE(fs::is_symlink(root.path() / linked)) << linked;
        EXPECT_EQ(fs::read_symlink(root.path() / linked), installed.path() / linked);
    }
    EXPECT_EQ(contentOf(root.path() / "intl" / "libfbintl.so"), "module");
    EXPECT_FALSE(fs::is_symlink(root.path() / "intl" / "libfbintl.so"));
    EXPECT_FALSE(fs::is_symlink(root.path() / "firebird.conf"));
    const std::string conf = contentOf(root.path() / "firebird.conf");
    EXPECT_NE(conf.find("include " + (installed.path() / "firebird.conf").string() + "\n"),
              std::string::npos);
    // Commented out in the installed file: the engine's default, ours replaces it.
    EXPECT_NE(conf.find("\nTempCacheLimit = 16M\n"), std::string::npos) << conf;
    // Set there: the administrator's value stands, whatever the case of the key.
    EXPECT_EQ(conf.find("77"), std::string::npos) << conf;
}

// A process started by one of ours inherits FIREBIRD naming its parent's root, which may go
// before it does: the installed root behind it is the one used.
TEST(EmbeddedEngineSettings, AParentsRootStandsForTheInstalledOne) {
    TempDir installed, parents;
    std::ofstream(installed.path() / "firebird.conf") << "TempCacheLimit = 8M\n";
    makeEngineRoot(installed.path(), parents.path(), {"TempCacheLimit = 16M"});
    const char* before = std::getenv("FIREBIRD");
    const std::optional<std::string> was =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("FIREBIRD", parents.path().c_str(), 1);
    const std::optional<fs::path> found = installedEngineRoot();
    if (was)
        ::setenv("FIREBIRD", was->c_str(), 1);
    else
        ::unsetenv("FIREBIRD");
    EXPECT_EQ(found, installed.path());
}

// A root left by a killed process goes with the next start; nothing else there does: a live
// process's root, a link of that name, another directory.
TEST(EmbeddedEngineSettings, RootsOfEndedProcessesAreRemovedAndNothingElse) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    TempDir temp, elsewhere;
    const std::string dead = "ovaggoogle-firebird-" + std::to_string(ended) + "-a1b2c3";
    const std::string alive = "ovaggoogle-firebird-" + std::to_string(::getpid()) + "-d4e5f6";
    const std::string link = "ovaggoogle-firebird-" + std::to_string(ended) + "-link";
    fs::create_directories(temp.path() / dead / "intl");
    fs::create_directory(temp.path() / alive);
    fs::create_directory(temp.path() / "ovaggoogle-other");
    fs::create_directory_symlink(elsewhere.path(), temp.path() / link);
    std::ofstream(elsewhere.path() / "kept") << "x";

    removeRootsOfEndedProcesses(temp.path());

    EXPECT_FALSE(fs::exists(temp.path() / dead));
    EXPECT_TRUE(fs::exists(temp.path() / alive));
    EXPECT_TRUE(fs::exists(temp.path() / "ovaggoogle-other"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / link));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "kept"));
}

// The real engine takes the root's settings, and still finds what the installed root holds:
// a database without a character set is read as Windows-1252 through the character-set
// module, which a root of settings alone would lack.
TEST(EmbeddedEngineSettings, TheEngineRunsOnTheRootAndStillFindsItsCharacterSets) {
    ASSERT_TRUE(installedEngineRoot()) << "no installed Firebird root";
    fs::path root;
    {
        const EmbeddedEngineSettings settings({"DefaultDbCachePages = 77"});
        root = settings.root();
        ASSERT_FALSE(root.empty());
        ASSERT_NE(std::getenv("FIREBIRD"), nullptr);
        EXPECT_EQ(fs::path(std::getenv("FIREBIRD")), root);

        TestDatabase db(Engine::FirebirdEmbedded, "NONE");
        auto c = db.connect();
        Query buffers(*c, "select mon$page_buffers as N from mon$database");
        buffers.open();
        EXPECT_EQ(buffers.text("N"), "77");

        c->execute("create table T (V varchar(20))");
        Query insert(*c, "insert into T (V) values (:V)");
        insert.setText("V", "Caffè €");
        insert.execSql();
        Query read(*c, "select V, octet_length(V) as BYTES from T");
        read.open();
        EXPECT_EQ(read.text("V"), "Caffè €");
        EXPECT_EQ(read.text("BYTES"), "7");  // one byte a character: Windows-1252
    }
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace ovag::db
