#include "service/SystemdUnit.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "db/LoginCloud.h"
#include "service/OVAgGoogle.h"

extern char** environ;

namespace ovag::service {
namespace {

namespace fs = std::filesystem;

// "%" introduces a specifier everywhere in a unit file.
std::string escapeSpecifiers(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// One word of a command line of the unit: "$" would expand a variable, blanks and quotes would
// split or end the word.
std::string commandWord(const std::string& word) {
    std::string escaped;
    bool quote = word.empty();
    for (char c : word) {
        switch (c) {
            case '%':
                escaped += "%%";
                break;
            case '$':
                escaped += "$$";
                break;
            case '\\':
                escaped += "\\\\";
                quote = true;
                break;
            case '"':
                escaped += "\\\"";
                quote = true;
                break;
            case '\'':
                escaped += c;
                quote = true;
                break;
            default:
                if (c == ' ' || c == '\t') quote = true;
                escaped += c;
        }
    }
    return quote ? "\"" + escaped + "\"" : escaped;
}

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// One path of a list such as ReadWritePaths=: quoted when it holds blanks or quotes, "%"
// doubled (a specifier otherwise).
std::string pathWord(const std::string& path) {
    std::string escaped;
    bool quote = false;
    for (char c : path) {
        if (c == '%') {
            escaped += "%%";
        } else if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
            quote = true;
        } else {
            if (c == ' ' || c == '\t' || c == '\'') quote = true;
            escaped += c;
        }
    }
    return quote ? "\"" + escaped + "\"" : escaped;
}

bool isUnderHome(const std::string& dir) {
    for (const char* home : {"/home", "/root", "/run/user"})
        if (dir == home || dir.starts_with(std::string(home) + "/")) return true;
    return false;
}

bool isDefaultDirectory(const std::string& dir) {
    std::error_code ec;
    return fs::equivalent(dir, kDefaultUnitDirectory, ec) ||
           withoutTrailingSlash(dir) == kDefaultUnitDirectory;
}

// systemctl with `args`, when this system runs systemd and has it. Reports what it did.
void systemctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (sd_booted() <= 0) return;
    std::vector<std::string> words{"systemctl"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string shown;
    for (const std::string& w : words) shown += (shown.empty() ? "" : " ") + w;
    pid_t pid = 0;
    if (const int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        err << "Could not run " << shown << ": " << std::strerror(rc) << "\n";
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        out << "Ran " << shown << "\n";
    } else {
        err << shown << " failed\n";
    }
}

// The files of the application directory the service writes (the log's archives, "…_"
// + the log's name, and the "database" folder are looked for besides).
constexpr const char* kServiceFiles[] = {"ZazariSync.cpd", "ZazariSync.pid", "ZazariSync.log",
                                         "SyncGoogle.ini", "OVAgGoogle.ini", "config.ini"};

// Gives the application directory and the service's files in it to the account the unit runs
// as; false (with the reason on `err`) when the account does not exist or a change failed.
bool giveToServiceUser(const UnitOptions& o, std::ostream& out, std::ostream& err) {
    const passwd* account = ::getpwnam(o.user.c_str());
    if (!account) {
        err << "No account " << o.user
            << " on this system: create it first, e.g. useradd --system --user-group "
               "--home-dir /nonexistent --shell /usr/sbin/nologin "
            << o.user << "\n";
        return false;
    }
    const fs::path dir = withoutTrailingSlash(o.appDirectory);
    std::vector<fs::path> owned{dir};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const bool serviceFile = std::find(std::begin(kServiceFiles), std::end(kServiceFiles),
                                           name) != std::end(kServiceFiles) ||
                                 name.ends_with("_ZazariSync.log");
        if (serviceFile && entry.is_regular_file(ec) && !entry.is_symlink(ec))
            owned.push_back(entry.path());
    }
    if (fs::is_directory(dir / "database", ec) && !fs::is_symlink(dir / "database", ec)) {
        owned.push_back(dir / "database");
        for (const auto& entry : fs::recursive_directory_iterator(dir / "database", ec))
            if (!entry.is_symlink(ec)) owned.push_back(entry.path());
    }
    for (const fs::path& path : owned) {
        // lchown: a link is never followed out of the directory.
        if (::lchown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
            err << "Cannot give " << path.string() << " to " << o.user << ": "
                << std::strerror(errno) << "\n";
            return false;
        }
    }
    out << "Gave " << dir.string() << " and the service's files in it to " << o.user << "\n";
    const fs::path exe = fs::path(o.executable).parent_path().lexically_normal();
    if (exe == dir.lexically_normal())
        err << "warning: " << o.executable << " lies in the application directory, which " << o.user
            << " can write: whoever runs as it could replace the program that root runs for "
               "the config commands. Install the program elsewhere (e.g. /usr/local/bin) and "
               "name the directory with --dir\n";
    for (const std::string& extra : o.writableDirectories)
        out << "The service writes the databases in " << extra << ": " << o.user
            << " needs write access to them\n";
    return true;
}

}  // namespace

std::string unitFileText(const UnitOptions& o) {
    const std::string dir = withoutTrailingSlash(o.appDirectory);
    std::string exec = commandWord(o.executable) + " run";
    if (o.passDirectory) exec += " --dir " + commandWord(dir);
    std::string writable = pathWord(dir);
    bool underHome = isUnderHome(dir);
    for (const std::string& extra : o.writableDirectories) {
        writable += " " + pathWord(withoutTrailingSlash(extra));
        underHome = underHome || isUnderHome(extra);
    }
    const bool ownUser = !o.user.empty();
    std::vector<std::string> lines = {
        "[Unit]",
        "Description=" + escapeSpecifiers(kDisplayName),
        "Wants=network-online.target",
        "After=network-online.target",
        "",
        "[Service]",
        "Type=notify",
        "ExecStart=" + exec,
        "WorkingDirectory=" + escapeSpecifiers(dir),
        "Restart=on-failure",
        // Longer than the service waits for a running pass when told to stop.
        "TimeoutStopSec=60",
    };
    if (ownUser) lines.push_back("User=" + escapeSpecifiers(o.user));  // and its own group
    const std::vector<std::string> confinement = {
        // Files it creates are its own: they hold tokens, keys and appointments.
        "UMask=0077",
        "NoNewPrivileges=yes",
        // Everything read-only but the application directory (and the local databases' own).
        "ProtectSystem=strict",
        "ReadWritePaths=" + writable,
        // The embedded Firebird engine keeps its lock and sort files in /tmp: a private one.
        "PrivateTmp=yes",
        "PrivateMounts=yes",
        // A directory under /home stays reachable (ReadWritePaths opens it again).
        underHome ? "ProtectHome=read-only" : "ProtectHome=yes",
        "PrivateDevices=yes",
        "ProtectKernelTunables=yes",
        "ProtectKernelModules=yes",
        "ProtectKernelLogs=yes",
        "ProtectControlGroups=yes",
        "ProtectClock=yes",
        "ProtectHostname=yes",
        "ProtectProc=invisible",
        // Unix for systemd's notifications, IP for Google, the cloud and database servers.
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
        "RestrictNamespaces=yes",
        "RestrictRealtime=yes",
        "RestrictSUIDSGID=yes",
        "LockPersonality=yes",
        "MemoryDenyWriteExecute=yes",
        "SystemCallArchitectures=native",
        "SystemCallFilter=@system-service",
        // Nothing it runs changes priorities, affinities or limits.
        "SystemCallFilter=~@resources",
        // A call filtered out fails with EPERM instead of killing the service.
        "SystemCallErrorNumber=EPERM",
    };
    lines.insert(lines.end(), confinement.begin(), confinement.end());
    if (ownUser) {
        lines.push_back("SystemCallFilter=~@privileged");
        lines.push_back("CapabilityBoundingSet=");
        lines.push_back("RemoveIPC=yes");
    } else {
        // As root: reading and writing files whatever their owner (agenda databases, the
        // files of the application directory given to their owner), nothing more.
        lines.push_back(
            "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER");
    }
    for (const char* line : {"", "[Install]", "WantedBy=multi-user.target"}) lines.push_back(line);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> localDatabaseDirectories(const std::vector<std::string>& databasePaths,
                                                  const std::string& appDirectory) {
    const std::string app = withoutTrailingSlash(appDirectory);
    std::vector<std::string> dirs;
    for (const std::string& line : databasePaths) {
        std::string host, port, file;
        int kind = 0;
        SeparaHost(line, host, port, file, kind);
        // Kind 3: no host, a file of this computer; a bare name lives in the application
        // directory's "database" folder.
        if (kind != 3 || !file.starts_with('/')) continue;
        const std::string parent = fs::path(file).parent_path().lexically_normal().string();
        if (parent == app || parent.starts_with(app + "/")) continue;
        if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end()) dirs.push_back(parent);
    }
    return dirs;
}

int installUnit(const UnitOptions& options, const std::string& unitDirectory, std::ostream& out,
                std::ostream& err) {
    if (!options.user.empty() && !giveToServiceUser(options, out, err)) return 1;
    const fs::path file = fs::path(unitDirectory) / kUnitFileName;
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f << unitFileText(options);
        f.close();
        if (!f) {
            err << "Cannot write " << file.string() << ": " << std::strerror(errno)
                << " (installing into " << kDefaultUnitDirectory
                << " needs root; --unit-dir DIR writes elsewhere)\n";
            return 1;
        }
    }
    out << "Wrote " << file.string() << "\n";
    if (isDefaultDirectory(unitDirectory)) {
        systemctl({"daemon-reload"}, out, err);
        out << "Start it now and at every boot with: systemctl enable --now " << kUnitFileName
            << "\n";
    }
    return 0;
}

int uninstallUnit(const std::string& unitDirectory, std::ostream& out, std::ostream& err) {
    const fs::path file = fs::path(unitDirectory) / kUnitFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        out << "No unit to remove: " << file.string() << " does not exist\n";
        return 0;
    }
    const bool defaultDir = isDefaultDirectory(unitDirectory);
    if (defaultDir) systemctl({"disable", "--now", kUnitFileName}, out, err);
    if (!fs::remove(file, ec) || ec) {
        err << "Cannot remove " << file.string() << ": " << ec.message() << "\n";
        return 1;
    }
    out << "Removed " << file.string() << "\n";
    if (defaultDir) systemctl({"daemon-reload"}, out, err);
    return 0;
}

}  // namespace ovag::service
