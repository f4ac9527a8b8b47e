// Facts about the machine and the installation that the rest of the system asks for: the
// application directory (where settings, tokens and the log live) and the computer's name.
// Both can be overridden, so tests and installs choose them.
#pragma once

#include <string>

namespace ovag::platform {

// The directory of the application files, always ending in "/". In order: the override set
// with setApplicationDirectory, the environment variable OVAG_APP_DIR, the directory of the
// running executable.
std::string applicationDirectory();
// An empty text removes the override.
void setApplicationDirectory(const std::string& dir);

// The computer's name (gethostname), unless overridden.
std::string computerName();
void setComputerName(const std::string& name);

// The name of the user running the process.
std::string userName();

}  // namespace ovag::platform
