// The command line, run in this process: settings through the enciphered file, the systemd
// unit, one pass with "once", and the messages and exit status of bad command lines.
#include "service/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "ServiceTestSupport.h"
#include "base/HexCipher.h"
#include "db/LoginCloud.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "sync/DeletionGuard.h"

namespace ovag::service {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs runCommandLine in this process. The host points at RecordingJobs, so "once" records the
// pass it asks for instead of syncing. A fixed executable path keeps the written unit predictable.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureApplication();
        // The host only holds a pointer; `jobs` is declared before `host`, so it outlives it.
        host.jobs = &jobs;
        host.executable = "/opt/orvanta/OVAgGoogleSvc";
    }
    // Tests read platform::applicationDirectory() after runs with "--dir", so it is reset here for
    // the tests that follow.
    void TearDown() override { platform::setApplicationDirectory(""); }

    struct Result {
        int status;
        std::string out, err;
    };
    // The command with "--dir" of the temporary directory in front.
    Result run(std::vector<std::string> args, bool withDir = true) {
        // Tests that check how "--dir" itself is parsed pass withDir = false and give their own
        // arguments.
        if (withDir) args.insert(args.begin(), {"--dir", dir.path().string()});
        std::ostringstream out, err;
        const int status = runCommandLine(args, host, out, err);
        return {status, out.str(), err.str()};
    }

    test::TempDir dir;
    test::RecordingJobs jobs;
    CommandLineHost host;
};

// Only the deletions a pass held back can be confirmed: a mistyped name is refused, not
// confirmed for nothing.
TEST_F(CommandLineTest, ConfirmDeletionsLetsTheNextPassApplyThoseHeldBack) {
    // With nothing held back, any name is refused with exit 1 and the confirmation section is
    // never created.
    const Result none = run({"confirm-deletions", "Sala B"});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.err, HasSubstr("no deletions are held back for \"Sala B\""));
    EXPECT_THAT(none.err, HasSubstr("nothing confirmed"));
    EXPECT_FALSE(serviceIni().hasSection("ConfermaCancellazioni"));

    const std::string appDir = platform::applicationDirectory();
    // Records held-back deletions as a pass would, so that status and confirm-deletions have
    // something to show.
    DeletionGuard(appDir).recordHeld("Sala B", "21 of 25 appointments deleted on Google");
    const Result status = run({"status"});
    EXPECT_THAT(status.out, HasSubstr("Deletions held back for Sala B: 21 of 25 appointments "
                                      "deleted on Google (to apply them: OVAgGoogleSvc "
                                      "confirm-deletions \"Sala B\")"));

    // A name that is not held back is refused, and the error lists the names that are.
    const Result typo = run({"confirm-deletions", "Sala C"});
    EXPECT_EQ(typo.status, 1);
    EXPECT_THAT(typo.err, HasSubstr("(held back for: \"Sala B\")"));
    EXPECT_FALSE(serviceIni().hasSection("ConfermaCancellazioni"));

    const Result done = run({"confirm-deletions", "sala b"});  // INI names ignore case
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_THAT(done.out, HasSubstr("held back for Sala B (21 of 25"));
    // The confirmation is stored under the name as it was held back ("Sala B"), not as typed, with
    // the value "1".
    EXPECT_EQ(serviceIni().read("ConfermaCancellazioni", "Sala B"), "1");
    EXPECT_THAT(run({"status"}).out, HasSubstr("Deletions held back for Sala B: 21 of 25 "
                                               "appointments deleted on Google (confirmed: the "
                                               "next pass applies them)"));

    // A wrong argument count is a usage error (2), unlike the 1 for a name with nothing held back.
    EXPECT_EQ(run({"confirm-deletions"}).status, 2);
    EXPECT_EQ(run({"confirm-deletions", "a", "b"}).status, 2);
}

TEST_F(CommandLineTest, ColumnKeyIsReadFromStandardInputAndStoredEnciphered) {
    // The trailing newline is dropped and the quote is kept as part of the key.
    std::istringstream typed("chiave'segreta\n");
    host.in = &typed;
    const Result stored = run({"config", "column-key"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    const std::string hex = serviceIni().read("Database", "ColumnKey");
    // The INI value is hex of the enciphered key, so the plain text never appears in it.
    EXPECT_EQ(hex.find("segreta"), std::string::npos);
    EXPECT_EQ(ChiaveColonna(platform::applicationDirectory()), "chiave'segreta");

    std::istringstream again("chiave'segreta\n");
    host.in = &again;
    const Result printed = run({"config", "encipher-key"});
    ASSERT_EQ(printed.status, 0);
    std::string plain;
    // encipher-key prints the hex followed by a newline, which is cut off before deciphering.
    DecriptaHex(printed.out.substr(0, printed.out.size() - 1), plain);
    EXPECT_EQ(plain, "chiave'segreta");

    std::istringstream nothing("");
    host.in = &nothing;
    // Empty input gives no key and is a usage error.
    EXPECT_EQ(run({"config", "column-key"}).status, 2);
}

TEST_F(CommandLineTest, SetThenGetEveryKeyThroughTheEncipheredFile) {
    struct Case {
        const char* key;  // as typed: any case
        const char* value;
        const char* shown;  // what get prints
    };
    // Keys match in any case. The password is shown only as "(set)". A FileList value may hold
    // several lines. "YES" is read as true.
    const Case cases[] = {
        {"user", "operatore", "operatore\n"},
        {"PASSWORD", "s3greta", "(set)\n"},
        {"FileList", "/dati/a.fdb\nsrv:/b.fdb", "/dati/a.fdb\nsrv:/b.fdb\n"},
        {"Tempo", "30", "30\n"},
        {"modcanc", "0", "0\n"},
        {"TimerSync", "1440", "1440\n"},
        {"MetodoSync", "-2", "-2\n"},
        {"OPWhere", "YES", "true\n"},
    };
    for (const Case& c : cases) {
        const Result set = run({"config", "set", c.key, c.value});
        EXPECT_EQ(set.status, 0) << c.key << ": " << set.err;
        const Result get = run({"config", "get", c.key});
        EXPECT_EQ(get.status, 0) << c.key;
        EXPECT_EQ(get.out, c.shown) << c.key;
    }
    // Reads the values back through TZazariSync from the same directory, to show that config
    // writes what the settings class reads.
    platform::setApplicationDirectory(dir.dir());
    const TZazariSync s;
    EXPECT_EQ(s.User(), "operatore");
    EXPECT_EQ(s.Password(), "s3greta");
    EXPECT_EQ(s.FileList(), "/dati/a.fdb\nsrv:/b.fdb");
    EXPECT_EQ(s.Tempo(), 30);
    EXPECT_EQ(s.ModCanc(), 0);
    EXPECT_EQ(s.TimerSync(), 1440);
    EXPECT_EQ(s.MetodoSync(), -2);
    EXPECT_TRUE(s.OPWhere());
    // Neither the user nor the password appears as plain text in the file's bytes.
    const std::string bytes = *readWholeFile(dir.file("ZazariSync.cpd"));
    EXPECT_EQ(bytes.find("s3greta"), std::string::npos);
    EXPECT_EQ(bytes.find("operatore"), std::string::npos);

    const Result show = run({"config", "show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_THAT(show.out, Not(HasSubstr("s3greta")));
    EXPECT_THAT(show.out, HasSubstr("Password: (set)\n"));
    // show prints each FileList path on its own indented line.
    EXPECT_THAT(show.out, HasSubstr("FileList:\n  /dati/a.fdb\n  srv:/b.fdb\n"));
    EXPECT_THAT(show.out, HasSubstr("TimerSync: 1440\n"));
    EXPECT_THAT(show.out, HasSubstr("OPWhere: true\n"));
}

TEST_F(CommandLineTest, ShowWithoutSettingsGivesTheDefaults) {
    // A stored code makes the Google line report that access is authorised.
    test::writeTokens(dir, "4/code");
    const Result show = run({"config", "show"});
    EXPECT_EQ(show.status, 0);
    // The defaults shown with no settings file: ModCanc 1, TimerSync 15 and the others empty, zero
    // or false.
    EXPECT_EQ(show.out, "Settings file: " + dir.file("ZazariSync.cpd") +
                            "\n"
                            "User: \n"
                            "Password: (not set)\n"
                            "FileList: (empty)\n"
                            "Tempo: 0\n"
                            "ModCanc: 1\n"
                            "TimerSync: 15\n"
                            "MetodoSync: 0\n"
                            "OPWhere: false\n"
                            "Google: Autorizzazione concessa per la sincronizzazione\n");
}

TEST_F(CommandLineTest, DatabasesAreAddedInOrderAndRemovedExactly) {
    EXPECT_EQ(run({"config", "add-database", "/dati/uno.fdb"}).status, 0);
    EXPECT_EQ(run({"config", "add-database", "srv:/db/due.fdb"}).status, 0);
    EXPECT_EQ(run({"config", "add-database", "/dati/tre.fdb"}).status, 0);

    // Adding a path that is already there and removing one that is absent are both usage errors.
    // Removal needs the exact text, so "/dati/due.fdb" does not match "srv:/db/due.fdb".
    const Result duplicate = run({"config", "add-database", "srv:/db/due.fdb"});
    EXPECT_EQ(duplicate.status, 2);
    EXPECT_THAT(duplicate.err, HasSubstr("already listed"));
    const Result absent = run({"config", "remove-database", "/dati/due.fdb"});
    EXPECT_EQ(absent.status, 2);
    EXPECT_THAT(absent.err, HasSubstr("not listed"));

    EXPECT_EQ(run({"config", "remove-database", "srv:/db/due.fdb"}).status, 0);
    // Removing the middle entry keeps the others in the order they were added.
    EXPECT_EQ(run({"config", "get", "filelist"}).out, "/dati/uno.fdb\n/dati/tre.fdb\n");
}

TEST_F(CommandLineTest, BadValuesChangeNothing) {
    ASSERT_EQ(run({"config", "set", "TimerSync", "20"}).status, 0);
    // A snapshot of the file's bytes, compared once every bad command below has run.
    const std::string before = *readWholeFile(dir.file("ZazariSync.cpd"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // TimerSync accepts whole numbers from 1 to 1440. Every case is a usage error and must exit 2.
    const Case cases[] = {
        {{"config", "set", "TimerSync", "venti"}, "must be a whole number"},
        {{"config", "set", "TimerSync", "0"}, "from 1 to 1440"},
        {{"config", "set", "TimerSync", "1441"}, "from 1 to 1440"},
        {{"config", "set", "Tempo", "3.5"}, "must be a whole number"},
        {{"config", "set", "OPWhere", "forse"}, "must be true or false"},
        {{"config", "set", "User", "a\nb"}, "line break"},
        {{"config", "set", "Colore", "1"}, "unknown key 'Colore'"},
        {{"config", "set", "User"}, "set takes KEY VALUE"},
        {{"config", "get"}, "get takes KEY"},
        {{"config", "add-database", ""}, "one non-empty line"},
        {{"config", "frob"}, "unknown sub-command"},
        {{"config"}, "no sub-command"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
    }
    // No rejected command rewrote the settings file.
    EXPECT_EQ(*readWholeFile(dir.file("ZazariSync.cpd")), before);
}

TEST_F(CommandLineTest, AnUndecipherableFileIsNeverOverwritten) {
    // A file that cannot be deciphered makes set and add-database fail with exit 1 instead of
    // replacing it. show still exits 0 but reports the problem on stderr.
    writeFileAtomically(dir.file("ZazariSync.cpd"), "not enciphered", 0600);
    const Result set = run({"config", "set", "User", "x"});
    EXPECT_EQ(set.status, 1);
    EXPECT_THAT(set.err, HasSubstr("cannot be deciphered"));
    EXPECT_EQ(run({"config", "add-database", "/a.fdb"}).status, 1);
    EXPECT_EQ(*readWholeFile(dir.file("ZazariSync.cpd")), "not enciphered");
    const Result show = run({"config", "show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_THAT(show.err, HasSubstr("cannot be deciphered"));
}

TEST_F(CommandLineTest, BadCommandLinesExitWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--verbose", "run"}, "unknown option '--verbose'"},
        {{"run", "--dir"}, "--dir needs a directory"},
        {{"--dir", "/no/such/dir", "run"}, "'/no/such/dir' is not a directory"},
        {{"run", "now"}, "run takes no arguments"},
        {{"config", "show", "--unit-dir", "/tmp"}, "--unit-dir belongs to install"},
        {{"install", "--unit-dir", "/no/such/dir"}, "is not a directory"},
    };
    for (const Case& c : cases) {
        // Run without the fixture's "--dir", so the parsing of "--dir" itself is checked. Every
        // message also points to "--help".
        const Result r = run(c.args, false);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr("--help"));
    }
}

TEST_F(CommandLineTest, HelpAndVersion) {
    const Result help = run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    // The help covers each command, the OVAG_MINUTE_MS variable and the SIGUSR1 signal.
    for (const char* part : {"run", "once", "install", "uninstall", "config show", "add-database",
                             "OVAG_MINUTE_MS", "SIGUSR1", "column-key"}) {
        EXPECT_THAT(help.out, HasSubstr(part));
    }
    const Result version = run({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::MatchesRegex("OVAgGoogleSvc [0-9.]+\n"));
}

// The unit runs the fixed executable with "run --dir" of the application directory, and uses that
// directory as its working directory. Under ProtectSystem=strict, that directory is the only path
// listed in ReadWritePaths.
TEST_F(CommandLineTest, InstallWritesTheUnitAndUninstallRemovesIt) {
    const test::TempDir units;
    const Result install = run({"install", "--unit-dir", units.path().string()});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string unit = units.file("OVAgGoogle.service");
    EXPECT_EQ(*readWholeFile(unit),
              "[Unit]\n"
              "Description=Orvanta Sincronizzazione con Google Calendar\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/orvanta/OVAgGoogleSvc run --dir " +
                  dir.path().string() +
                  "\n"
                  "WorkingDirectory=" +
                  dir.path().string() +
                  "\n"
                  "Restart=on-failure\n"
                  "TimeoutStopSec=60\n"
                  "UMask=0077\n"
                  "NoNewPrivileges=yes\n"
                  "ProtectSystem=strict\n"
                  "ReadWritePaths=" +
                  dir.path().string() +
                  "\n"
                  "PrivateTmp=yes\n"
                  "PrivateMounts=yes\n"
                  "ProtectHome=yes\n"
                  "PrivateDevices=yes\n"
                  "ProtectKernelTunables=yes\n"
                  "ProtectKernelModules=yes\n"
                  "ProtectKernelLogs=yes\n"
                  "ProtectControlGroups=yes\n"
                  "ProtectClock=yes\n"
                  "ProtectHostname=yes\n"
                  "ProtectProc=invisible\n"
                  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
                  "RestrictNamespaces=yes\n"
                  "RestrictRealtime=yes\n"
                  "RestrictSUIDSGID=yes\n"
                  "LockPersonality=yes\n"
                  "MemoryDenyWriteExecute=yes\n"
                  "SystemCallArchitectures=native\n"
                  "SystemCallFilter=@system-service\n"
                  "SystemCallFilter=~@resources\n"
                  "SystemCallErrorNumber=EPERM\n"
                  "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH "
                  "CAP_FOWNER\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=multi-user.target\n");

    // Uninstall removes the unit. A second uninstall still exits 0 and says there was nothing to
    // remove.
    EXPECT_EQ(run({"uninstall", "--unit-dir", units.path().string()}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    const Result again = run({"uninstall", "--unit-dir", units.path().string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.out, HasSubstr("No unit to remove"));
}

// Blanks, quotes, "%" and "$" mean something on a unit's command line.
TEST_F(CommandLineTest, UnitQuotesPathsThatNeedIt) {
    const test::TempDir units;
    // A directory name with a blank, "%" and "$", which the unit's lines give special meaning.
    const std::filesystem::path app = dir.path() / "Orvanta 100% $HOME";
    std::filesystem::create_directory(app);
    // An executable path with a blank and double quotes.
    host.executable = "/opt/my \"apps\"/OVAgGoogleSvc";
    const Result r =
        run({"install", "--dir", app.string(), "--unit-dir", units.path().string()}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = *readWholeFile(units.file("OVAgGoogle.service"));
    // ExecStart wraps each path in quotes, escapes inner quotes with backslashes, doubles "%" to
    // "%%" and "$" to "$$". WorkingDirectory is not quoted, and only its "%" is doubled.
    EXPECT_THAT(text, HasSubstr("ExecStart=\"/opt/my \\\"apps\\\"/OVAgGoogleSvc\" run --dir \"" +
                                dir.path().string() + "/Orvanta 100%% $$HOME\"\n"));
    EXPECT_THAT(text,
                HasSubstr("WorkingDirectory=" + dir.path().string() + "/Orvanta 100%% $HOME\n"));
}

TEST_F(CommandLineTest, InstallWithAUserGivesItTheDirectoryAndOpensOnlyWhatItWrites) {
    const test::TempDir units, databases, outside;
    const std::string units_ = units.path().string();
    // Local Firebird files outside the directory are written by the embedded engine; others
    // are not files of this computer, or live inside it.
    for (const std::string& path :
         {databases.file("agenda.fdb"), databases.file("altra.fdb"), dir.file("database/a.fdb"),
          std::string("srv:/db/b.fdb"), std::string("srv\xC2\xA3s#u=p")})
        ASSERT_EQ(run({"config", "add-database", path}).status, 0);
    // The database directory is made after add-database accepted the path, so listing a path does
    // not need the file to exist.
    std::filesystem::create_directory(dir.file("database"));
    writeFileAtomically(dir.file("database/a.fdb"), "", 0600);
    writeFileAtomically(dir.file("01-02-2027_ZazariSync.log"), "", 0600);
    writeFileAtomically(outside.file("victim"), "", 0600);
    // Two links inside the directory point outside it: one to a file and one to a directory.
    std::filesystem::create_symlink(outside.file("victim"), dir.file("config.ini"));
    std::filesystem::create_symlink(outside.path(), dir.file("elsewhere"));

    const Result r = run({"install", "--user", "daemon", "--unit-dir", units_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = *readWholeFile(units.file("OVAgGoogle.service"));
    EXPECT_THAT(text, HasSubstr("User=daemon\n"));
    // ReadWritePaths holds the application directory and, once, the directory of the two local
    // databases outside it. The database inside the directory and the two non-local entries add
    // nothing.
    EXPECT_THAT(text, HasSubstr("ReadWritePaths=" + dir.path().string() + " " +
                                databases.path().string() + "\n"));
    // With a user, privileged system calls are filtered out and the bounding set is left empty.
    EXPECT_THAT(text, HasSubstr("SystemCallFilter=~@privileged\nCapabilityBoundingSet=\n"));
    EXPECT_THAT(r.out, HasSubstr("needs write access"));

    const auto owner = [](const std::string& path) {
        struct stat st {};
        // lstat reports the owner of a link itself, not of its target.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_uid;
    };
    // Takes the uid of the "daemon" account, which must exist on the machine running the test.
    const uid_t daemonUid = ::getpwnam("daemon")->pw_uid;
    // The directory, the settings file, the database subdirectory and its file, and the log are
    // all given to the account.
    for (const std::string& mine :
         {dir.dir(), dir.file("ZazariSync.cpd"), dir.file("database"), dir.file("database/a.fdb"),
          dir.file("01-02-2027_ZazariSync.log")})
        EXPECT_EQ(owner(mine), daemonUid) << mine;
    // Links are never followed out of the directory.
    EXPECT_EQ(owner(outside.file("victim")), ::geteuid());
    // The directory that "elsewhere" points to keeps its owner too.
    EXPECT_EQ(owner(outside.dir()), ::geteuid());

    // An account that does not exist: nothing is written or given.
    std::filesystem::remove(units.file("OVAgGoogle.service"));
    // For an unknown account, install exits 1 before writing the unit.
    const Result unknown = run({"install", "--user", "no-such-account", "--unit-dir", units_});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("No account no-such-account"));
    EXPECT_FALSE(std::filesystem::exists(units.file("OVAgGoogle.service")));
    // "--user" belongs to install only, so using it with config show is a usage error.
    EXPECT_EQ(run({"config", "show", "--user", "daemon"}).status, 2);
}

TEST_F(CommandLineTest, OnceRunsOnePassOrSaysWhyNot) {
    // No authorisation code.
    Result r = run({"once"});
    // Without a stored code no pass is asked for, and the exit status is 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no pass started: Google is not authorised on this computer"));

    // A code, but no database.
    test::writeTokens(dir, "4/code");
    r = run({"once"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no database is listed"));
    // The missing database list is also found before any pass is started.
    EXPECT_EQ(jobs.passes(), 0);

    ASSERT_EQ(run({"config", "add-database", "/dati/a.fdb"}).status, 0);
    r = run({"once"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("The pass has ended"));
    ASSERT_EQ(jobs.passes(), 1);
    // The recorded request carries the single listed database by its path.
    ASSERT_EQ(jobs.requests()[0].databases.size(), 1u);
    EXPECT_EQ(jobs.requests()[0].databases[0].path, "/dati/a.fdb");

    // Makes the next pass throw. Its message is added to the error and the exit status is 1,
    // though the pass was still counted.
    jobs.body = [](int, const SyncJobRequest&, const std::atomic<bool>&) {
        throw std::runtime_error("login non riuscito");
    };
    r = run({"once"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the pass did not do all it should: login non riuscito"));
    EXPECT_EQ(jobs.passes(), 2);
}

}  // namespace
}  // namespace ovag::service
