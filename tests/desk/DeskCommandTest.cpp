// The tool's command line: usage, the jobs run as a separate process against the fake Google
// and an agenda database, the screenshots; and the daemon staying free of Qt Widgets.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <sstream>

#include "DeskTestSupport.h"
#include "platform/Host.h"
#include "settings/ZazariSync.h"
#include "sync/PassFixture.h"
#include "ui/CestinoGoogleDlg.h"
#include "ui/DeskTool.h"
#include "ui/GoogleListaAg.h"

namespace ovag::test {
namespace {

struct ToolRun {
    // Stays -1 unless the process ran; the tool's own exit code replaces it.
    int status = -1;
    std::string out, err;
};

// Runs the built tool as a child process with `args` and gathers its exit code and both output
// streams once it has ended.
ToolRun desk(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child create its widgets without any display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(OVAG_DESK_EXECUTABLE, args);
    // A tool still running after two minutes is killed, so a hung job cannot hang the test.
    if (!p.waitForFinished(120000)) p.kill();
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// Each entry in `bad` is a command line the tool must refuse with status 2 and a pointer to --help
// on the error stream. The cases run from an empty line and an unknown command to missing or extra
// arguments, an option without its value, and a directory that does not exist.
TEST(DeskCommandLine, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"frobnicate"},
                                                       {"associate"},
                                                       {"trash", "a", "b"},
                                                       {"sync", "now"},
                                                       {"--dir"},
                                                       {"--colour", "sync"},
                                                       {"--dir", "/nonexistent/dir", "sync"},
                                                       {"--screenshots", "/tmp/x", "sync"},
                                                       {"authorize", "--code"}};
    for (const auto& args : bad) {
        std::ostringstream out, err;
        // The first word tags a failure so it shows which case failed; the empty command line tags
        // nothing.
        EXPECT_EQ(ui::runDeskTool(args, out, err), 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(err.str().find("Try 'ovaggoogle-desk --help'"), std::string::npos);
    }
    std::ostringstream out, err;
    EXPECT_EQ(ui::runDeskTool({"--help"}, out, err), 0);
    // The help text goes to standard output, not the error stream, and lists the associate command
    // with its AGENDA argument.
    EXPECT_NE(out.str().find("associate AGENDA"), std::string::npos);
}

// Both a custom-scheme redirect and a loopback http redirect count. The refused words include a
// colon with nothing before it, one after a leading digit, and one after a space, so a word that
// merely contains a colon is still taken as a command.
TEST(DeskCommandLine, ARedirectIsAUrlNotACommand) {
    EXPECT_TRUE(ui::isRedirectArgument("com.googleusercontent.apps.5550:/auth?code=x"));
    EXPECT_TRUE(ui::isRedirectArgument("http://127.0.0.1:8080/?code=x"));
    for (const char* word :
         {"sync", "trash", "c_1@group.calendar.google.com", ":x", "1a:b", "a b:c"})
        EXPECT_FALSE(ui::isRedirectArgument(word)) << word;
}

// The tool runs in its own process and writes one PNG per dialog into the temporary directory,
// named after the entries of `shots`.
TEST(DeskCommandLine, RendersEveryDialogAtItsSize) {
    TempDir out;
    const ToolRun r = desk({"--screenshots", QString::fromStdString(out.dir())});
    ASSERT_EQ(r.status, 0) << r.err;
    // The agenda list is as wide as its longest calendar needs, from its own width on.
    const std::pair<const char*, QSize> shots[] = {
        {"login-cloud", {341, 203}},
        {"cloud-security-1-methods", {487, 465}},
        {"cloud-security-2-app", {487, 465}},
        {"cloud-security-3-sms", {487, 465}},
        {"cloud-security-4-password", {487, 465}},
        {"cloud-security-5-device", {487, 465}},
        {"trash", {514, 377}},
        {"agenda-list", {354, 213}},
        {"auth-wait", {253, 77}},
        {"auth-paste", {401, 179}},
    };
    for (const auto& [name, size] : shots) {
        const QImage image(QString::fromStdString(out.dir() + name + ".png"));
        // The agenda list grows with its calendars' names, so only its width is open: it must
        // exceed the listed 354, while its height stays exact.
        if (std::string_view(name) == "agenda-list") {
            EXPECT_GT(image.width(), size.width()) << name;
            EXPECT_EQ(image.height(), size.height()) << name;
        } else {
            EXPECT_EQ(image.size(), size) << name;
        }
    }
}

// ldd prints the shared libraries the daemon loads.
TEST(DeskCommandLine, TheDaemonDoesNotLinkQtWidgets) {
    QProcess ldd;
    ldd.start("ldd", {OVAG_DAEMON_EXECUTABLE});
    ASSERT_TRUE(ldd.waitForFinished(20000));
    const std::string libraries = ldd.readAllStandardOutput().toStdString();
    // Requiring libQt6Core first shows that ldd really listed the daemon, so the two absences
    // below cannot pass on empty output.
    ASSERT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(libraries.find("libQt6Gui"), std::string::npos);
}

// The jobs as the tool runs them: its own process, the installation in --dir.
class DeskJobsTest : public PassFixture {
  protected:
    // Builds an embedded Firebird world and writes the tool's settings file into the fixture
    // directory, naming the test database as its file list.
    void SetUp() override {
        PassFixture::SetUp();
        createWorld(Engine::FirebirdEmbedded);
        // TZazariSync writes to the application directory, so it is pointed at the fixture
        // directory only while the file is written.
        platform::setApplicationDirectory(dir.dir());
        TZazariSync settings;
        settings.setFileList(databasePathText(*database));
        settings.ScriviFile();
        // Cleared again so later code in this process is not tied to the fixture directory.
        platform::setApplicationDirectory("");
        // The tool names this computer by its own name.
        for (const char* key : {"AuthorizationCode", "AccessToken", "RefreshToken",
                                "AccessTokenExpire", "AccessTokenRequest"})
            ScriviChiaveIni(dir.dir(), key, tokenKey(key), platform::computerName());
    }
    ToolRun run(const QStringList& args) {
        db.reset();  // the embedded engine opens a database in one process at a time
        ToolRun r = desk(QStringList{"--dir", QString::fromStdString(dir.dir())} + args);
        // Reconnects once the child has exited, so the test can read what the job wrote.
        db = database->connect();
        return r;
    }
};

// One local appointment, "Rossi", for agenda "Studio" goes through the three jobs in turn: create
// its Google calendar, sync it, then remove the calendar.
TEST_F(DeskJobsTest, CreatesSyncsAndRemovesTheAgendasCalendars) {
    replaceSettings(*db, {settingsTextFor({{"Studio", "AG1"}})});
    insertLocal(9, "Rossi");
    ToolRun r = run({"create-calendars"});
    ASSERT_EQ(r.status, 0) << r.err << log();
    const std::string settings = settingsTexts(*db)[0];
    // Looks for "Studio=" only after the [Googleid] section header, where create-calendars records
    // the new calendar's id.
    const std::size_t at = settings.find("Studio=", settings.find("[Googleid]"));
    ASSERT_NE(settings.find("[Googleid]"), std::string::npos) << settings;
    // Seven is the length of "Studio="; the id runs from there to the carriage return. For
    // "Studio=abc\r" this yields "abc".
    const std::string created = settings.substr(at + 7, settings.find('\r', at) - at - 7);
    // The job must have made a new calendar, not reused the fixture's.
    EXPECT_NE(created, calendarId);

    r = run({"sync"});
    ASSERT_EQ(r.status, 0) << r.err << log();
    EXPECT_NE(r.out.find("inviati a Google: 1,"), std::string::npos) << r.out;
    const auto events = google->calendars().events(created);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["summary"], "Rossi");

    r = run({"remove-calendars"});
    ASSERT_EQ(r.status, 0) << r.err << log();
    // Removing the calendars drops the agenda's Google id from the settings and clears the local
    // row's link to its Google event.
    EXPECT_EQ(settingsTexts(*db)[0].find("Studio=" + created), std::string::npos);
    EXPECT_TRUE(rows()[0].entryId.empty());
}

// Adds a second calendar, "Igienista", holding one cancelled event, so the list has a calendar to
// pick and the trash has a row to show.
TEST_F(DeskJobsTest, AssociateAndTrashOpenTheirDialogs) {
    const std::string other = google->calendars().addCalendar(kAccount, "Igienista");
    google->calendars().putEvent(other, {{"id", "c10001"},
                                         {"status", "cancelled"},
                                         {"summary", "Rossi"},
                                         {"start", googleEvent("x", 10)["start"]},
                                         {"end", googleEvent("x", 10)["end"]}});
    // In this process, as the tool runs them: the dialogs are answered here.
    const auto tool = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args{"--dir", dir.dir()};
        args.insert(args.end(), words.begin(), words.end());
        std::ostringstream out, err;
        // As in run, the fixture's connection is closed while the tool works and reopened
        // afterwards.
        db.reset();
        const int status = ui::runDeskTool(args, out, err);
        db = database->connect();
        // The application directory is cleared after each run, as in SetUp.
        platform::setApplicationDirectory("");
        EXPECT_EQ(err.str(), "");
        return status;
    };
    // Registered before the tool starts, because runDeskTool blocks in the modal dialog; the timer
    // inside whenModal answers it.
    whenModal<ui::TGoogleListaAgDlg>([&](ui::TGoogleListaAgDlg* d) {
        // The last row is expected to be the calendar added above.
        d->ListBox1->setCurrentRow(d->ListBox1->count() - 1);
        ASSERT_EQ(d->selectedId(), other);
        d->OKBtn->click();
    });
    EXPECT_EQ(tool({"associate", "Studio"}), 0);
    EXPECT_NE(settingsTexts(*db)[0].find("Studio=" + other), std::string::npos);

    int rows = -1;
    whenModal<ui::TDlgCestinoGoogle>([&](ui::TDlgCestinoGoogle* d) {
        // Reads the row count before Button1 closes the dialog.
        rows = d->dxMemData1->rowCount();
        d->Button1->click();
    });
    EXPECT_EQ(tool({"trash", other}), 0);
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace ovag::test
