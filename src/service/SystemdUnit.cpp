#include "service/SystemdUnit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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

}  // namespace

std::string unitFileText(const UnitOptions& o) {
    const std::string dir = withoutTrailingSlash(o.appDirectory);
    std::string exec = commandWord(o.executable) + " run";
    if (o.passDirectory) exec += " --dir " + commandWord(dir);
    const std::vector<std::string> lines = {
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
        "",
        "[Install]",
        "WantedBy=multi-user.target",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

int installUnit(const UnitOptions& options, const std::string& unitDirectory, std::ostream& out,
                std::ostream& err) {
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
