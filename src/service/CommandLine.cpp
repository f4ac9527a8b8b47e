/*
 * Parses the command line and dispatches it. parse gathers words and options that may stand
 * anywhere. runCommandLine checks that each option belongs to its command and sets the application
 * directory from --dir before any command reads settings. It hands config and authorize to their
 * own modules. The rest run here: run and once build the service module with timing taken from the
 * environment and a signal watcher. status and conflicts read the application directory's files,
 * confirm-deletions marks one held-back agenda, and install and uninstall manage the systemd unit.
 * Every bad command line ends in usageError with exit status 2.
 */
#include "service/CommandLine.h"

#include <unistd.h>
#include <QCoreApplication>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/FormatSettings.h"
#include "platform/Host.h"
#include "service/AuthorizeCommand.h"
#include "service/ConfigCommands.h"
#include "service/OVAgGoogle.h"
#include "service/PassSettings.h"
#include "service/ProgressLine.h"
#include "service/ServiceState.h"
#include "service/ServiceTiming.h"
#include "service/SignalWatcher.h"
#include "service/SystemdUnit.h"
#include "settings/DiagnosticLog.h"
#include "settings/ZazariSync.h"
#include "sync/ConflictJournal.h"
#include "sync/DeletionGuard.h"
#include "sync/MyUTCDate.h"
#include "sync/PassPlan.h"

namespace ovag::service {
namespace {

namespace fs = std::filesystem;

// Printed as it stands for --help, before any other check, even when no command is given.
constexpr const char* kHelp =
    R"(Usage: OVAgGoogleSvc [--dir DIR] COMMAND [ARGUMENTS]

The service OVAgGoogle ("Orvanta Sincronizzazione con Google Calendar"): keeps the
agende of the Orvanta databases listed in its settings in step with Google Calendar,
one pass every TimerSync minutes, and between them a pass of an agenda as soon as it
changes there or on Google (see [Database] WatchChanges and [Google] PollSeconds).

Commands:
  run                          run as the service, in the foreground (the unit's ExecStart)
  once [--dry-run]             run one pass now with the current settings, then exit
                               (a pass of the running service is waited for, 2 minutes
                               at most); on a terminal a line per agenda shows its progress.
                               With --dry-run both sides are read and the plan of the pass
                               printed (what would be sent to, changed or deleted on
                               Google, written or deleted in the agende, each conflict and
                               its winner); nothing is written anywhere: no change to
                               Google, the databases, the settings, the tokens or the log
  status                       whether the service runs, whether a pass runs now, when the
                               last pass ended, what started it and its summary, when the
                               next is due, the last errors (exit status 0 healthy, 1 the
                               last pass failed, 3 not running)
  conflicts [--since DATE]     the appointments changed on both sides between two passes,
                               as the passes settled them (the later change wins), with both
                               versions and the winner, oldest first; DATE as yyyy-mm-dd or
                               dd/mm/yyyy
  install [--unit-dir DIR] [--user NAME]
                               write the systemd unit OVAgGoogle.service (default
                               directory /etc/systemd/system), confined to what the service
                               needs; with --user it runs as that existing account, which
                               is given the application directory and the service's files
                               (the directories of local Firebird databases in FileList are
                               writable too: install again after adding one elsewhere)
  uninstall [--unit-dir DIR]   remove the unit (in the default directory: disable and stop
                               the service first)
  authorize [--timeout SECONDS] [--no-qr]
                               connect the service to a Google account: prints the
                               address of Google's authorisation page (and its QR code),
                               then waits, 300 seconds unless told otherwise, for Google's
                               answer, brought back by the browser to a listener on
                               127.0.0.1 (a browser elsewhere: ssh -L PORT:127.0.0.1:PORT,
                               PORT as printed) or pasted on standard input (the address
                               the browser ended on, or the code in it); stores the code in
                               SyncGoogle.ini, logs in and prints the primary calendar
  authorize --code -           the same with a code obtained some other way, read from
                               standard input
  confirm-deletions AGENDA     let the next pass apply the deletions it held back for
                               AGENDA (more than MassDeletionPercent % and more than
                               MassDeletionMinimum of its appointments at once, on either
                               side; OVAgGoogle.ini [Database], defaults 50 and 20);
                               status lists the agendas waiting for it
  config show                  print the settings (never a password: Password only as
                               set or not set, MySQL passwords in FileList as ***)
  config get KEY               print one setting
  config set KEY VALUE         change one setting
  config set Password [-]      read the password from standard input (without echo on a
                               terminal), so that it never shows in the process list or
                               the shell history
  config add-database [PATH|-] add a database to FileList; without PATH, or with "-", it
                               is read from standard input: do so for a MySQL path, which
                               holds a password
  config remove-database [PATH|-]
                               remove a database from FileList (PATH as for add-database)
  config column-key            read the column key of MySQL agendas from standard input and
                               store it (enciphered) in OVAgGoogle.ini, [Database] ColumnKey
  config encipher-key          read a key from standard input and print its enciphered form
  config cloud-login USER      read the password of cloud account USER from standard input
                               and store both (enciphered) in config.ini, [Database]
                               cloud_param, for the cloud databases ("schema  id=N")

Options:
  --dir DIR    the application directory: settings (ZazariSync.cpd), Google tokens
               (SyncGoogle.ini), log (ZazariSync.log), lock file (ZazariSync.pid).
               Default: the directory of this program, or $OVAG_APP_DIR when set.
  --help       this text
  --version    the version

Keys of config (names without regard to case): User, Password, FileList (one database
per line), Tempo, ModCanc, MetodoSync (whole numbers), TimerSync (minutes between passes,
1 to 1440), OPWhere (true or false).

Signals to "run": SIGTERM or SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues.

Google and the cloud: OVAgGoogle.ini in the application directory, [Google] ApiBaseUrl,
OAuthBaseUrl, ClientIdSuffix, ClientId and ClientSecret (an OAuth client of the
installation's own), Scope (real Google when absent), RetryAttempts,
RetryFirstDelayMs, RetryWaitSeconds, RequestIntervalMs, WriteTimeoutSeconds,
RecurrenceHorizonDays (how far ahead recurring events' occurrences are kept), PollSeconds
(how often Google is asked for changes between passes; 0: never); [Cloud] BaseUrl (the cloud
database service); [Database] WatchChanges (0: no change triggers: agenda changes wait for
the timer's pass, which reads every agenda's rows), CheckSeconds (MySQL agendas' change
counts), ColumnKey, TimeZone, CodePage, AgendaIndexes,
MassDeletionPercent, MassDeletionMinimum, MySqlTls (required, preferred or off), MySqlCa,
FirebirdWireCrypt (Required, Enabled or Disabled). The README explains each.

Environment:
  OVAG_MINUTE_MS  testing aid: the length of one TimerSync minute in milliseconds
                  (1 to 60000); the first delay of 10 seconds shrinks with it.
  OVAG_APP_DIR    the application directory when --dir is not given.
  FIREBIRD        the installed Firebird whose firebird.conf the engine for Firebird
                  files reads (it adds TempCacheLimit = 16M unless that file sets it).

Under systemd (JOURNAL_STREAM set) every log line also goes to standard error with its
priority (<3> error, <4> warning, <6> information): journalctl -u OVAgGoogle.

Exit status: 0 done; 1 failed (for "once": no pass could start, Google refused the
login, a database could not be served, or a change did not reach the other side and
waits for the next pass: the log says why; for "authorize": cancelled, refused, no
answer in time, or Google refused the login: nothing is stored unless it says so); 2 bad
command line or value.
)";

// words holds the command followed by its arguments. Each option is recorded here and checked
// against the command later.
struct Parsed {
    std::vector<std::string> words;
    std::optional<std::string> dir;
    std::optional<std::string> unitDir;
    std::optional<std::string> user;
    std::optional<std::string> since;
    bool dryRun = false;
    bool help = false;
    bool version = false;
};

// Returns 2, the exit status for a bad command line.
int usageError(std::ostream& err, const std::string& message) {
    err << "OVAgGoogleSvc: " << message << "\nTry 'OVAgGoogleSvc --help'.\n";
    return 2;
}

// The value of the option `name` standing at args[i], as "--name=VALUE" or "--name VALUE" (then
// `i` moves past it); nothing when it has none.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       const std::string& name) {
    const std::string& a = args[i];
    // "--dir=/srv" yields "/srv", skipping the '='. This is reached only for "--name=..." words or
    // the bare name, which is handled next.
    if (a.size() > name.size()) return a.substr(name.size() + 1);
    if (i + 1 < args.size()) return args[++i];
    return std::nullopt;
}

// Options may stand anywhere (the unit runs "run --dir DIR"); after "--" every word is an
// argument. Returns a message on error.
std::optional<std::string> parse(const std::vector<std::string>& args, Parsed& p) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything that does not start with "--" is a word, so "-" (standard input for --code and
        // the config commands) stays an argument.
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            p.words.push_back(a);
            continue;
        }
        // "--" itself is not kept as a word; it only switches option parsing off.
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help") {
            p.help = true;
        } else if (a == "--version") {
            p.version = true;
        } else if (a == "--dry-run") {
            p.dryRun = true;
        } else if (a == "--since" || a.starts_with("--since=")) {
            p.since = optionValue(args, i, "--since");
            if (!p.since) return "--since needs a date";
        } else if (a == "--dir" || a == "--unit-dir" || a.starts_with("--dir=") ||
                   a.starts_with("--unit-dir=")) {
            // "--unit-dir" does not start with "--dir", so this tells the two options apart.
            const bool isDir = a.starts_with("--dir");
            const std::string name = isDir ? "--dir" : "--unit-dir";
            const std::string value = optionValue(args, i, name).value_or("");
            // A missing value and an empty value ("--dir=") are both refused.
            if (value.empty()) return name + " needs a directory";
            (isDir ? p.dir : p.unitDir) = value;
        } else if (a == "--user" || a.starts_with("--user=")) {
            p.user = optionValue(args, i, "--user");
            if (!p.user || p.user->empty()) return "--user needs an account name";
        } else if (!p.words.empty() && p.words[0] == "authorize") {
            p.words.push_back(a);  // the command's own options (AuthorizeCommand)
        } else {
            return "unknown option '" + a + "'";
        }
    }
    return std::nullopt;
}

// An existing directory, made absolute.
std::optional<std::string> directoryArgument(const std::string& value, std::string& problem) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    if (!fs::is_directory(value, ec)) {
        problem = "'" + value + "' is not a directory";
        return std::nullopt;
    }
    // Relative paths are resolved against the current directory and normalised: with current
    // directory /srv, "a/../b" becomes "/srv/b".
    return fs::absolute(value).lexically_normal().string();
}

// The event loop of this process: the one that exists, or one made for the command.
class EventLoopHost {
  public:
    EventLoopHost() {
        // If the process already has an application object, it is used and app_ stays empty.
        if (QCoreApplication::instance()) return;
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        // QCoreApplication adopts the environment's locale; numbers keep the C form.
        std::setlocale(LC_NUMERIC, "C");
    }

  private:
    // These are members because QCoreApplication keeps references to argc and argv, which must
    // stay valid while it exists.
    int argc_ = 1;
    // Fourteen bytes: the thirteen characters of the name plus the terminating null.
    char name_[14] = "OVAgGoogleSvc";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

int runService(const CommandLineHost& host, std::ostream& err) {
    std::string problem;
    // A bad timing value from the environment is reported as a usage error, with exit status 2.
    const std::optional<ServiceTiming> timing = ServiceTiming::fromEnvironment(problem);
    if (!timing) return usageError(err, problem);
    // Before any thread exists, so that every thread inherits the mask.
    blockSignals({SIGTERM, SIGINT, SIGUSR1, SIGUSR2});
    EventLoopHost loop;
    // host.jobs is not null here: runCommandLine checks it before calling.
    TOVAgGoogle module(*host.jobs, *timing);
    module.ServiceCreate();
    // SIGUSR1 pauses, SIGUSR2 continues, and SIGTERM or SIGINT ask the module to stop. The `done`
    // flag that pause and continue set is not used.
    SignalWatcher watcher({SIGTERM, SIGINT, SIGUSR1, SIGUSR2}, [&module](int signal) {
        bool done = false;
        switch (signal) {
            case SIGUSR1:
                module.ServicePause(done);
                break;
            case SIGUSR2:
                module.ServiceContinue(done);
                break;
            default:
                module.RequestStop();
                break;
        }
    });
    if (module.ServiceExecute() == TOVAgGoogle::ExecuteEnd::PassAbandoned) {
        // The pass still running cannot be waited for: leave without running destructors
        // under its feet.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return 0;
}

// Prints the plan and its totals. Returns 1 when the plan is incomplete, even though what could be
// read has been printed.
int printPlan(const PassPlan& plan, const TOVAgGoogle::OnceOutcome& outcome, std::ostream& out,
              std::ostream& err) {
    using A = PassPlan::Action;
    // An empty outcome message means everything was read.
    const bool complete = outcome.message.empty();
    out << "Plan of the pass (dry run: nothing was sent or written)\n";
    // A plan that could not read everything must not say there is nothing to do.
    if (!complete)
        out << "Incomplete: " << outcome.message << "; below is only what could be read.\n";
    // An incomplete plan with no items prints "Nothing found in what was read." instead of the
    // plan text. The totals line is printed in every case.
    out << (complete || !plan.items().empty() ? plan.text() : "Nothing found in what was read.\n")
        << "In all: " << plan.count(A::InsertOnGoogle) << " new on Google, "
        << plan.count(A::ChangeOnGoogle) << " changed on Google, " << plan.count(A::DeleteOnGoogle)
        << " deleted on Google; " << plan.count(A::WriteLocally) << " written into the agende, "
        << plan.count(A::DeleteLocally) << " deleted from the agende; " << plan.count(A::Conflict)
        << " conflicts; " << plan.count(A::HeldBack) << " deletions held back\n";
    if (!complete) {
        err << "OVAgGoogleSvc once --dry-run: the plan is incomplete: " << outcome.message
            << " (the messages are above)\n";
        return 1;
    }
    return 0;
}

int runOnce(const CommandLineHost& host, bool dryRun, std::ostream& out, std::ostream& err) {
    std::string problem;
    const std::optional<ServiceTiming> timing = ServiceTiming::fromEnvironment(problem);
    if (!timing) return usageError(err, problem);
    // Only the stop signals are handled: a single pass has no pause.
    blockSignals({SIGTERM, SIGINT});
    EventLoopHost loop;
    TOVAgGoogle module(*host.jobs, *timing);
    module.ServiceCreate();
    // A stop asks the pass to finish at its next safe point.
    SignalWatcher watcher({SIGTERM, SIGINT}, [&module](int) { module.RequestStop(); });
    TOVAgGoogle::OnceOutcome outcome;
    PassPlan plan;
    PassOptions options;
    // Setting options.plan makes the pass a dry run that gathers its plan into `plan`.
    if (dryRun) options.plan = &plan;
    // Progress only where someone watches it: a pipe or a file gets the summary alone.
    std::optional<ProgressLine> progress;
    // A dry run shows no progress line; only a non-dry run on a terminal gets one.
    if (host.terminal && !dryRun) {
        progress.emplace(out);
        // The lambda captures the optional by reference, and the optional lives in this function's
        // scope until the pass has returned.
        options.progress = [&progress](const std::string& agenda, int done, int total) {
            progress->update(agenda, done, total);
        };
    }
    try {
        outcome = module.RunOnce(options);
    } catch (const std::exception& e) {
        err << "OVAgGoogleSvc once: no pass started: " << e.what() << "\n";
        return 1;
    }
    // finish closes the progress line before the notices and summary are printed.
    if (progress) progress->finish();
    // Notices are printed even when no pass started.
    for (const std::string& notice : outcome.notices) err << "note: " << notice << "\n";
    if (!outcome.passRan) {
        err << "OVAgGoogleSvc once: no pass started: " << outcome.message << " (settings in "
            << platform::applicationDirectory() << ")\n";
        return 1;
    }
    // A dry run prints the plan instead of the summary, and printPlan decides the exit status.
    if (dryRun) return printPlan(plan, outcome, out, err);
    if (!outcome.summary.empty()) out << outcome.summary << "\n";
    // A pass that ran but left something undone still exits with 1.
    if (!outcome.message.empty()) {
        err << "OVAgGoogleSvc once: the pass did not do all it should: " << outcome.message
            << " (see " << logFileName() << ")\n";
        return 1;
    }
    out << "The pass has ended; its messages are in " << logFileName() << "\n";
    return 0;
}

int runStatus(std::ostream& out) {
    const std::string dir = platform::applicationDirectory();
    std::string text;
    // The exit status comes from the state file and from whether another process holds the pass
    // lock. The held-back deletions listed below do not change it.
    const StatusExit exit = describeStatus(
        ServiceState::read(dir), PassLock::heldElsewhere(TZazariSync().lockFileName()), text);
    out << text;
    const DeletionGuard guard(dir);
    // An agenda stays listed until a pass applies its deletions. A confirmed agenda is marked as
    // such instead of showing the command.
    for (const DeletionGuard::Held& h : DeletionGuard::held(dir))
        out << "Deletions held back for " << h.agenda << ": " << h.what
            << (guard.confirmed(h.agenda)
                    ? std::string(" (confirmed: the next pass applies them)")
                    : " (to apply them: OVAgGoogleSvc confirm-deletions \"" + h.agenda + "\")")
            << "\n";
    return static_cast<int>(exit);
}

// Only an agenda whose deletions a pass held back can be confirmed: a mistyped name would
// otherwise be confirmed for nothing, and wait to let through the mass deletions of whatever
// agenda is given that name later.
int runConfirmDeletions(const std::string& agenda, std::ostream& out, std::ostream& err) {
    const std::string dir = platform::applicationDirectory();
    const std::vector<DeletionGuard::Held> held = DeletionGuard::held(dir);
    // Matching ignores case, but the stored spelling is the one confirmed: typing "studio"
    // confirms "Studio" when that is how it was held.
    const auto it = std::find_if(held.begin(), held.end(), [&](const DeletionGuard::Held& h) {
        return sameTextIgnoringCase(h.agenda, agenda);
    });
    if (it == held.end()) {
        err << "OVAgGoogleSvc: no deletions are held back for \"" << agenda << "\"";
        if (held.empty()) {
            err << " (no agenda has deletions held back)";
        } else {
            err << " (held back for:";
            for (const DeletionGuard::Held& h : held) err << " \"" << h.agenda << "\"";
            err << ")";
        }
        err << "; nothing confirmed\n";
        return 1;
    }
    DeletionGuard::confirm(dir, it->agenda);
    out << "The next pass applies the deletions held back for " << it->agenda << " (" << it->what
        << ")\n";
    return 0;
}

// A day given as yyyy-mm-dd or in the short date form (dd/mm/yyyy); nothing when neither.
std::optional<DateTime> dayArgument(const std::string& text) {
    try {
        // A ten-character text with '-' at index 4 is read as yyyy-mm-dd; anything else goes to
        // the short date form. Either parser may throw, which yields nullopt.
        if (text.size() == 10 && text[4] == '-') return LeggiDataIso(text).datePart();
        return textToDate(text).datePart();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int runConflicts(const std::optional<std::string>& since, std::ostream& out, std::ostream& err) {
    std::optional<DateTime> from;
    if (since) {
        from = dayArgument(*since);
        if (!from) return usageError(err, "--since: '" + *since + "' is not a date");
    }
    // The journal's times are UTC: the day starts at midnight of this computer.
    if (from) from = LocalToUTC(*from);
    const std::vector<ConflictRecord> records =
        readConflicts(platform::applicationDirectory(), from);
    for (const ConflictRecord& r : records) out << r.describe() << "\n";
    // The total is always printed, even 0. The "since" part appears only when --since was given.
    out << records.size() << " conflicts" << (since ? " since " + *since : std::string()) << " ("
        << kConflictFileName << " and its archives)\n";
    return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, const CommandLineHost& host,
                   std::ostream& out, std::ostream& err) {
    Parsed p;
    // Parse errors come first. Then --help and --version win over any command, and need none.
    if (const auto problem = parse(args, p)) return usageError(err, *problem);
    if (p.help) {
        out << kHelp;
        return 0;
    }
    if (p.version) {
        out << "OVAgGoogleSvc " << OVAG_VERSION << "\n";
        return 0;
    }
    if (p.words.empty()) return usageError(err, "no command given");
    const std::string command = p.words[0];
    const std::vector<std::string> rest(p.words.begin() + 1, p.words.end());

    const bool unitCommand = command == "install" || command == "uninstall";
    // Each of these options belongs to one command (or to install and uninstall) and is refused
    // with any other.
    if (p.unitDir && !unitCommand) return usageError(err, "--unit-dir belongs to install");
    if (p.user && command != "install") return usageError(err, "--user belongs to install");
    if (p.dryRun && command != "once") return usageError(err, "--dry-run belongs to once");
    if (p.since && command != "conflicts") return usageError(err, "--since belongs to conflicts");
    if (p.dir) {
        std::string problem;
        const auto dir = directoryArgument(*p.dir, problem);
        if (!dir) return usageError(err, "--dir: " + problem);
        // Set before any command runs, so every later settings or file lookup uses this directory.
        platform::setApplicationDirectory(*dir);
    }

    // host.in, when given, replaces std::cin as the standard input of these two commands.
    if (command == "config") return runConfigCommand(rest, out, err, host.in ? *host.in : std::cin);
    if (command == "authorize")
        return runAuthorizeCommand(rest, host.in ? *host.in : std::cin, out, err);
    if (command == "confirm-deletions") {
        // confirm-deletions takes exactly one word.
        if (rest.size() != 1) return usageError(err, "confirm-deletions takes AGENDA");
        return runConfirmDeletions(rest[0], out, err);
    }
    // Every command below takes no words.
    if (!rest.empty()) return usageError(err, command + " takes no arguments");
    if (command == "status") return runStatus(out);
    if (command == "conflicts") return runConflicts(p.since, out, err);
    if (command == "run" || command == "once") {
        // host.jobs is null in a build without a sync job, so run and once are unavailable there.
        if (!host.jobs) {
            err << "OVAgGoogleSvc: no sync job in this build\n";
            return 1;
        }
        return command == "run" ? runService(host, err) : runOnce(host, p.dryRun, out, err);
    }
    if (unitCommand) {
        // The default unit directory, replaced by an existing --unit-dir made absolute.
        std::string unitDir = kDefaultUnitDirectory;
        if (p.unitDir) {
            std::string problem;
            const auto dir = directoryArgument(*p.unitDir, problem);
            if (!dir) return usageError(err, "--unit-dir: " + problem);
            unitDir = *dir;
        }
        if (command == "uninstall") return uninstallUnit(unitDir, out, err);
        UnitOptions options;
        options.executable = host.executable;
        options.appDirectory = platform::applicationDirectory();
        const char* env = std::getenv("OVAG_APP_DIR");
        // Records whether the application directory was chosen explicitly, by --dir or by a
        // non-empty OVAG_APP_DIR.
        options.passDirectory = p.dir.has_value() || (env && *env);
        options.user = p.user.value_or("");
        const TZazariSync settings;
        // The local database directories listed in FileList at install time become writable
        // directories of the unit.
        options.writableDirectories =
            localDatabaseDirectories(fileListLines(settings.FileList()), options.appDirectory);
        return installUnit(options, unitDir, out, err);
    }
    return usageError(err, "unknown command '" + command + "'");
}

std::string currentExecutable() {
    std::error_code ec;
    // The link /proc/self/exe names this program's file. If it cannot be read, the result is an
    // empty string.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

}  // namespace ovag::service
