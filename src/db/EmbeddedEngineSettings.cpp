#include "db/EmbeddedEngineSettings.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/Text.h"

#ifndef OVAG_FIREBIRD_ROOT
#define OVAG_FIREBIRD_ROOT ""
#endif

namespace ovag::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConf = "firebird.conf";
// A root's name under the temporary directory: this, the process's id, a unique part.
constexpr std::string_view kRootPrefix = "ovaggoogle-firebird-";
// The character sets' module: the engine loads it only from within its root (it follows the
// path to the file), so it is copied, not linked. A megabyte.
constexpr const char* kCharacterSets = "intl";
// The first two lines of a firebird.conf that makeEngineRoot writes.
constexpr std::string_view kOwnRootMark =
    "# This process's embedded engine: the installed settings, then its own.";
constexpr std::string_view kInclude = "include ";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The key of a "Key = value" line, folded (Firebird's keys ignore case); empty for a comment
// or a line without one.
std::string keyOf(const std::string& line) {
    const std::string text = trimmed(line);
    const auto equals = text.find('=');
    if (text.empty() || text[0] == '#' || equals == std::string::npos) return {};
    return lowerAscii(trimmed(text.substr(0, equals)));
}

std::set<std::string> keysSetIn(const fs::path& conf) {
    std::set<std::string> keys;
    std::ifstream in(conf);
    for (std::string line; std::getline(in, line);)
        if (std::string key = keyOf(line); !key.empty()) keys.insert(std::move(key));
    return keys;
}

}  // namespace

std::vector<std::string> embeddedEngineDefaults() {
    return {"TempCacheLimit = 16M"};
}

std::optional<fs::path> installedEngineRoot() {
    const char* env = std::getenv("FIREBIRD");
    const fs::path root = env && *env ? fs::path(env) : fs::path(OVAG_FIREBIRD_ROOT);
    std::error_code ec;
    if (root.empty() || !fs::exists(root / kConf, ec)) return std::nullopt;
    // One of ours (a parent's, which may end before this process does): the root it includes.
    std::ifstream conf(root / kConf);
    std::string first, second;
    if (std::getline(conf, first) && first == kOwnRootMark && std::getline(conf, second) &&
        second.starts_with(kInclude))
        return fs::path(second.substr(kInclude.size())).parent_path();
    return root;
}

void makeEngineRoot(const fs::path& installed, const fs::path& root,
                    const std::vector<std::string>& settings) {
    for (const fs::directory_entry& entry : fs::directory_iterator(installed)) {
        const fs::path name = entry.path().filename();
        if (name == kConf) continue;
        if (name == kCharacterSets)
            fs::copy(entry.path(), root / name,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        else
            fs::create_symlink(entry.path(), root / name);
    }
    const std::set<std::string> administrators = keysSetIn(installed / kConf);
    std::ofstream conf(root / kConf);
    conf << kOwnRootMark << "\n" << kInclude << (installed / kConf).string() << "\n";
    for (const std::string& setting : settings)
        if (!administrators.contains(keyOf(setting))) conf << setting << "\n";
    if (!conf.flush()) throw std::runtime_error("cannot write " + (root / kConf).string());
}

void removeRootsOfEndedProcesses(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kRootPrefix)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + kRootPrefix.size()));
        struct stat st {};
        // Only a directory of this user's (never a link), of a process that has ended.
        if (pid <= 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

EmbeddedEngineSettings::EmbeddedEngineSettings(const std::vector<std::string>& settings) {
    const std::optional<fs::path> installed = installedEngineRoot();
    if (!installed) return;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return;
    removeRootsOfEndedProcesses(temp);
    std::string pattern =
        (temp / (std::string(kRootPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    try {
        makeEngineRoot(*installed, pattern, settings);
    } catch (const std::exception&) {
        fs::remove_all(pattern, ec);
        return;
    }
    root_ = pattern;
    ::setenv("FIREBIRD", root_.c_str(), 1);
}

EmbeddedEngineSettings::~EmbeddedEngineSettings() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

}  // namespace ovag::db
