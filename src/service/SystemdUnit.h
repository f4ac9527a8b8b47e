// The systemd unit OVAgGoogle.service that runs the daemon: its text, and installing or
// removing it.
#pragma once

#include <ostream>
#include <string>

namespace ovag::service {

inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
inline constexpr const char* kUnitFileName = "OVAgGoogle.service";

struct UnitOptions {
    std::string executable;      // absolute path of OVAgGoogleSvc
    std::string appDirectory;    // absolute; the service's working directory
    bool passDirectory = false;  // ExecStart names the application directory with --dir
};

std::string unitFileText(const UnitOptions& options);

// Writes (or replaces) the unit in `unitDirectory`. In the default directory, on a system run
// by systemd, systemd is then told to reload its units. Returns the exit status.
int installUnit(const UnitOptions& options, const std::string& unitDirectory, std::ostream& out,
                std::ostream& err);
// Removes the unit; in the default directory, on a system run by systemd, the service is first
// stopped and disabled, and systemd reloads its units after. No unit is not an error.
int uninstallUnit(const std::string& unitDirectory, std::ostream& out, std::ostream& err);

}  // namespace ovag::service
