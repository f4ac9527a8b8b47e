/*
 * Parses the desktop tool's command line and runs each command as one job of the engine. Every job
 * goes through DeskJob, which runs the engine on a worker thread while the calling thread runs the
 * Qt event loop, so the worker's dialogs can be shown. The worker ends that loop when its job is
 * done. Jobs that touch the installation's databases first take the service's pass lock, so a job
 * and a pass of the service never overlap. A single URL-like argument is instead handed to the
 * waiting authorisation dialog.
 */
#include "ui/DeskTool.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <ostream>
#include <thread>

#include "base/FormatSettings.h"
#include "cloud/CloudState.h"
#include "platform/Host.h"
#include "service/EngineJob.h"
#include "service/PassLock.h"
#include "service/PassSettings.h"
#include "settings/DiagnosticLog.h"
#include "sync/SyncGoogle.h"
#include "ui/DeskAuthorisation.h"
#include "ui/GuiThread.h"
#include "ui/QtInteraction.h"
#include "ui/RedirectHandOver.h"
#include "ui/Screenshots.h"

namespace ovag::ui {
namespace {

// The text printed for --help; its exit statuses match usageError (2), a failed job (1) and a
// finished one (0).
constexpr const char* kUsage =
    R"(Usage: ovaggoogle-desk [--dir DIR] COMMAND [ARGUMENT]
       ovaggoogle-desk --screenshots DIR

The desktop tool of OVAgGoogle: the dialogs the service cannot show.

Commands:
  authorize          authorise Google on this computer in the browser
  authorize --paste  the same with a code pasted from elsewhere
  associate AGENDA   bind the agenda AGENDA to a Google calendar, or remove its binding
  trash CALENDAR     restore cancelled events of the Google calendar with id CALENDAR
  create-calendars   create the Google calendars of the agendas that have none
  remove-calendars   remove the agendas' calendars from the Google account
  sync               run one pass now, with its progress on the tray icon

Options:
  --dir DIR          the installation's directory (default: the program's own)
  --screenshots DIR  render every dialog into PNG files in DIR, without user input

Exit status: 0 done; 1 failed (see ZazariSync.log); 2 bad command line.
)";

// How long a job waits for a pass of the service to end.
constexpr std::chrono::minutes kPassWait{2};

// Every command-line mistake ends here, so all of them give exit status 2 and point at --help.
int usageError(std::ostream& err, const std::string& message) {
    err << "ovaggoogle-desk: " << message << "\nTry 'ovaggoogle-desk --help'.\n";
    return 2;
}

// The conflicts balloon of a pass (doBallon).
void doBallon(QSystemTrayIcon& tray) {
    // Shown for 60 seconds, the same time sync keeps the event loop alive for a conflicts balloon
    // before quitting.
    tray.showMessage("Sincronia con Google",
                     "Sono state trovate dei conflitti con l'agenda di Zazari\r\nClicca qui per "
                     "aprire i conflitti",
                     QSystemTrayIcon::Information, 60000);
}

// One engine job with its own cloud state and user side; each command builds a fresh one.
class DeskJob {
  public:
    // FUser is built from FCloud, which works because FCloud is declared first and so is
    // constructed first.
    DeskJob() : FCloud(platform::applicationDirectory()), FUser(FCloud) {}

    QtInteraction& user() { return FUser; }

    // Runs `job` on a worker with an engine wired to the tool's dialogs, serving the dialogs
    // on this thread until it ends. `databases`: the job serves the installation's databases,
    // so it waits for a pass of the service to end first. True when `job` said it did its work.
    bool run(bool databases, const std::function<bool(TSyncGoogle&)>& job, std::ostream& err) {
        bool done = false;
        std::string problem;
        // The worker writes done and problem by reference; this thread reads them only after the
        // join below.
        std::thread worker([&] {
            try {
                // The lock object is made for every job, but only jobs over the databases wait on
                // it; authorize and trash start at once.
                service::PassLock lock(platform::applicationDirectory() + "ZazariSync.pid");
                if (databases && !lock.acquireWithin(kPassWait)) {
                    problem = "a pass of the service is running; try again when it has ended";
                } else {
                    platform::NoHostWindows noWindows;
                    // runEngine's result is the problem text; it is empty when the engine ran, and
                    // done then holds what the job returned.
                    problem = service::runEngine({FCloud, FUser, noWindows},
                                                 [&](TSyncGoogle& engine) { done = job(engine); });
                }
            } catch (const std::exception& e) {
                problem = e.what();
            }
            // The quit is queued to the application's thread instead of called here, so it runs
            // inside exec even when the worker ends before exec has started.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                Qt::QueuedConnection);
        });
        // Serves the dialogs the worker asks for until the queued quit arrives.
        QCoreApplication::exec();
        worker.join();
        if (!problem.empty()) err << "ovaggoogle-desk: " << problem << "\n";
        // A job that said it was done still fails when a problem was reported or the user asked to
        // terminate.
        return done && problem.empty() && !FUser.terminationRequested();
    }

  private:
    TCloudState FCloud;
    QtInteraction FUser;
};

DatabaseList installationDatabases() {
    return databaseListOf(service::readPassSettings().databases);
}

int authorize(bool paste, std::ostream& out, std::ostream& err) {
    DeskJob job;
    QtInteraction& user = job.user();
    // No pass lock here (false): authorizeInBrowser takes it itself, only around storing the code,
    // so waiting for the browser does not hold off the service.
    const bool ok = job.run(
        false,
        [&](TSyncGoogle& engine) {
            GoogleAuthorization& auth = engine.authorization();
            // The stored login settings must be readable before either way of getting a code is
            // tried.
            if (!auth.leggiImpostazioniLogin()) return false;
            if (paste) return auth.getManualAuthCode();
            return authorizeInBrowser(auth, engine.googleConfig(), engine.environment(), user);
        },
        err);
    if (!ok) {
        err << "ovaggoogle-desk: Google was not authorised (see " << logFileName() << ")\n";
        return 1;
    }
    out << "Google is authorised on this computer\n";
    return 0;
}

int associate(const std::string& agenda, std::ostream& err) {
    DeskJob job;
    const bool ok = job.run(
        true,
        [&](TSyncGoogle& engine) {
            engine.doAssocia(installationDatabases(), agenda);
            // doAssocia reports only through the summary, and here only a failed login counts as
            // failure.
            return !engine.summary().loginFailed;
        },
        err);
    return ok ? 0 : 1;
}

int trash(const std::string& calendarId, std::ostream& err) {
    DeskJob job;
    QtInteraction& user = job.user();
    const bool ok = job.run(
        false,
        [&](TSyncGoogle& engine) {
            // Without a login there is no access token to hand the trash dialog.
            if (!engine.Login()) return false;
            // The trash dialog builds its GoogleTrash through this factory, with the engine's
            // environment and configuration and the id and token it is given.
            user.trashFor = [&engine](const std::string& id, const std::string& token) {
                return std::make_unique<GoogleTrash>(engine.environment(), engine.googleConfig(),
                                                     id, token);
            };
            // The dialog runs on the GUI thread, whose event loop DeskJob::run keeps going.
            onGuiThread([&] {
                user.openTrash(nullptr, calendarId, engine.authorization().AccessToken(),
                               engine.Intervallo());
            });
            return true;
        },
        err);
    return ok ? 0 : 1;
}

int calendars(bool remove, std::ostream& out, std::ostream& err) {
    DeskJob job;
    PassSummary summary;
    const bool ok = job.run(
        true,
        [&](TSyncGoogle& engine) {
            // remove true deletes the agendas' calendars from the account; false creates the
            // missing ones.
            engine.SincronizzaCreaAgende(installationDatabases(), remove);
            summary = engine.summary();
            return !summary.loginFailed && summary.databasesFailed == 0;
        },
        err);
    // Printed even when the job failed, so a script sees how far it got.
    out << summary.text() << "\n";
    return ok ? 0 : 1;
}

int sync(std::ostream& out, std::ostream& err) {
    DeskJob job;
    // The tray icon lives for the whole command; its tooltip shows the pass's progress while it
    // runs.
    QSystemTrayIcon tray(QApplication::windowIcon());
    tray.setToolTip("Sincronia con Google");
    // Without a system tray the icon stays hidden, and the wait for the balloon below is skipped.
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();
    job.user().progress = [&tray](const QString& hint) { tray.setToolTip(hint); };
    PassSummary summary;
    const bool ok = job.run(
        true,
        [&](TSyncGoogle& engine) {
            // Avvia: the pass starts only after a successful login.
            if (!engine.Login()) return false;
            engine.Sincronizza(installationDatabases(), false);
            summary = engine.summary();
            engine.environment().log("Sincronizzazione terminata. " + summary.text());
            // A failed login, database or item makes the exit status 1; conflicts alone do not.
            return !summary.loginFailed && summary.databasesFailed == 0 && summary.failures == 0;
        },
        err);
    // The summary in the balloon (and on standard output): a pass run from a script must
    // not wait for a click. Conflicts have the balloon of their own.
    tray.setToolTip("Sincronia con Google");
    if (summary.conflicts > 0) {
        doBallon(tray);
    } else {
        tray.showMessage("Sincronia con Google",
                         QString::fromStdString("Sincronizzazione terminata. " + summary.text()),
                         QSystemTrayIcon::Information, 10000);
    }
    out << summary.text() << "\n";
    // Only a visible tray keeps the process alive; otherwise the command returns at once, with the
    // summary already printed.
    if (tray.isVisible()) {
        // The balloon stays until it is clicked or times out.
        QObject::connect(&tray, &QSystemTrayIcon::messageClicked, [] { QCoreApplication::quit(); });
        // Matches the balloon's own timeout, 60 seconds with conflicts and 10 otherwise, so the
        // process ends when the balloon does.
        QTimer::singleShot(summary.conflicts > 0 ? 60000 : 10000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
    return ok ? 0 : 1;
}

}  // namespace

bool isRedirectArgument(const std::string& arg) {
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
    const std::size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(arg[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Options may stand anywhere among the words; --paste is kept as a word so authorize can check it.
int runDeskTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> words;
    std::string dir, screenshots;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            out << kUsage;
            return 0;
        }
        if (a == "--dir" || a == "--screenshots") {
            // A trailing --dir, or one followed by an empty argument, is a usage error instead of
            // a read past the end.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return usageError(err, a + " needs a directory");
            (a == "--dir" ? dir : screenshots) = args[++i];
        } else if (a.starts_with("--") && a != "--paste") {
            return usageError(err, "unknown option '" + a + "'");
        } else {
            words.push_back(a);
        }
    }
    // The browser started us with the redirect: hand it to the waiting dialog and end.
    if (words.size() == 1 && isRedirectArgument(words[0]) && dir.empty()) {
        if (handOverRedirect(words[0])) return 0;
        err << "ovaggoogle-desk: no authorisation is waiting for this redirect\n";
        return 1;
    }
    // --screenshots wins over --dir, needs no command, and returns without running a job.
    if (!screenshots.empty()) {
        if (!words.empty()) return usageError(err, "--screenshots takes no command");
        return renderScreenshots(screenshots, out, err);
    }
    if (!dir.empty()) {
        if (!QDir(QString::fromStdString(dir)).exists())
            return usageError(err, "--dir: '" + dir + "' is not a directory");
        // Stored as an absolute path, so a relative DIR does not depend on the current directory
        // later.
        platform::setApplicationDirectory(
            QDir(QString::fromStdString(dir)).absolutePath().toStdString());
    }
    if (words.empty()) return usageError(err, "no command given");
    // Every time text the tool stores reads like the service's.
    forceDotTimeSeparator();
    // Closing a dialog must not end the event loop; only the worker's queued quit, or the
    // balloon's, may end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "authorize") {
        // "authorize --paste" arrives as two words, since the loop above keeps --paste among the
        // words.
        if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--paste"))
            return usageError(err, "authorize takes only --paste");
        return authorize(!rest.empty(), out, err);
    }
    if (command == "associate" || command == "trash") {
        if (rest.size() != 1)
            return usageError(err,
                              command + (command == "trash" ? " takes CALENDAR" : " takes AGENDA"));
        return command == "trash" ? trash(rest[0], err) : associate(rest[0], err);
    }
    if (command == "create-calendars" || command == "remove-calendars" || command == "sync") {
        if (!rest.empty()) return usageError(err, command + " takes no argument");
        if (command == "sync") return sync(out, err);
        return calendars(command == "remove-calendars", out, err);
    }
    return usageError(err, "unknown command '" + command + "'");
}

}  // namespace ovag::ui
