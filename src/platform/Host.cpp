/*
 * Answers where the application files live and what the computer is called. Each answer first
 * checks a process-wide override, guarded by one mutex, and otherwise falls back to the
 * environment or the system. The user name comes from the password database.
 */
#include "platform/Host.h"

#include <pwd.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace ovag::platform {
namespace {

std::mutex mutex;
std::string appDirOverride;
std::string computerNameOverride;

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string executableDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // `readlink` writes no terminator, so `n` gives the length. On failure the current directory
    // "./" is used.
    if (n <= 0) return "./";
    const std::string exe(buf, static_cast<std::size_t>(n));
    // The trailing slash is kept: "/opt/x/bin/app" gives "/opt/x/bin/".
    return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

std::string applicationDirectory() {
    {
        std::lock_guard lock(mutex);
        // The lock covers only the override read, so the environment lookup and `readlink` run
        // unlocked.
        if (!appDirOverride.empty()) return appDirOverride;
    }
    if (const char* env = std::getenv("OVAG_APP_DIR"); env && *env) return withSlash(env);
    return executableDirectory();
}

void setApplicationDirectory(const std::string& dir) {
    std::lock_guard lock(mutex);
    appDirOverride = dir.empty() ? std::string() : withSlash(dir);
}

std::string computerName() {
    {
        std::lock_guard lock(mutex);
        if (!computerNameOverride.empty()) return computerNameOverride;
    }
    char buf[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if it was
    // truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

void setComputerName(const std::string& name) {
    std::lock_guard lock(mutex);
    computerNameOverride = name;
}

std::string userName() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // Success with a null result means the uid has no entry. The code then falls back to `$USER`,
    // then to the numeric uid.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result) return pw.pw_name;
    if (const char* env = std::getenv("USER")) return env;
    return std::to_string(::getuid());
}

}  // namespace ovag::platform
