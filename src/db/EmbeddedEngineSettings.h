// The settings of this process's embedded Firebird engine (the one that opens agenda files
// with no server). Firebird reads them from firebird.conf in its root directory: the
// environment variable FIREBIRD, else the installed root. The installed file is the server's,
// sized for a machine's worth of connections: in the default server mode up to 64 MB of
// memory for sorts, which building the ENTRYID index of a 100,000-row agenda fills once, in
// the middle of a pass. This process gets a root of its own instead: every entry of the
// installed root linked or copied (plugins, character sets, messages, aliases), and a
// firebird.conf that includes the installed one and then sets what only this process's engine
// uses. A setting the installed file sets itself is the administrator's, and stays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovag::db {

// What this process's engine is given: "TempCacheLimit = 16M" (a sort beyond it goes on in
// temporary files).
std::vector<std::string> embeddedEngineDefaults();

// The installed Firebird root: $FIREBIRD when set, else the root found at build time; none
// when it holds no firebird.conf. A root made by makeEngineRoot (a parent's, inherited with
// FIREBIRD) stands for the installed root it was made from.
std::optional<std::filesystem::path> installedEngineRoot();

// Fills the empty directory `root` as a Firebird root: a link to every entry of `installed`
// but firebird.conf and the character sets (intl, copied), and a firebird.conf that includes
// the installed one and then holds each of `settings` ("Key = value") whose key the installed
// file does not set.
void makeEngineRoot(const std::filesystem::path& installed, const std::filesystem::path& root,
                    const std::vector<std::string>& settings);

// Removes the roots under `dir` that processes of this user left when they were killed
// (their process has ended); nothing else.
void removeRootsOfEndedProcesses(const std::filesystem::path& dir);

// For the life of the object, this process's engine runs on a root of its own (a private
// directory under the temporary directory, removed again; one a killed process left is
// removed by the next). Make it at the start of main, before the first database call and
// before any thread: it sets FIREBIRD. Without an installed root, or when the directory
// cannot be made, the engine keeps the installed settings: a pass needs the memory, not the
// setting.
class EmbeddedEngineSettings {
  public:
    explicit EmbeddedEngineSettings(
        const std::vector<std::string>& settings = embeddedEngineDefaults());
    ~EmbeddedEngineSettings();
    EmbeddedEngineSettings(const EmbeddedEngineSettings&) = delete;
    EmbeddedEngineSettings& operator=(const EmbeddedEngineSettings&) = delete;

    // The root in use; empty when the installed settings stand.
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

}  // namespace ovag::db
