// The systemd unit OVAgGoogle.service that runs the daemon: its text, and installing or
// removing it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ovag::service {

inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
inline constexpr const char* kUnitFileName = "OVAgGoogle.service";

struct UnitOptions {
    std::string executable;      // absolute path of OVAgGoogleSvc
    std::string appDirectory;    // absolute; the service's working directory
    bool passDirectory = false;  // ExecStart names the application directory with --dir
    std::string user;            // the account the service runs as; empty: root
    // Directories the service writes besides the application directory: those of the local
    // Firebird databases it serves (the embedded engine writes into the database files).
    std::vector<std::string> writableDirectories;
};

// The unit: the daemon confined to what it needs (see the README, "Install"): its own
// account when one is named, no new privileges, the file system read-only but for the
// application directory and `writableDirectories`, a private /tmp (where the embedded Firebird
// engine keeps its lock and sort files), no home directories, devices, kernel settings or
// address families other than Unix and IP.
std::string unitFileText(const UnitOptions& options);

// The directories of the local Firebird database files among `databasePaths` (the lines of
// FileList) that lie outside `appDirectory`, each once, in order.
std::vector<std::string> localDatabaseDirectories(const std::vector<std::string>& databasePaths,
                                                  const std::string& appDirectory);

// Writes (or replaces) the unit in `unitDirectory`. With a user, that account must exist; the
// application directory and the service's files in it are given to it. In the default
// directory, on a system run by systemd, systemd is then told to reload its units. Returns the
// exit status.
int installUnit(const UnitOptions& options, const std::string& unitDirectory, std::ostream& out,
                std::ostream& err);
// Removes the unit; in the default directory, on a system run by systemd, the service is first
// stopped and disabled, and systemd reloads its units after. No unit is not an error.
int uninstallUnit(const std::string& unitDirectory, std::ostream& out, std::ostream& err);

}  // namespace ovag::service
