// The command line of OVAgGoogleSvc: run as the service, run one pass, install or remove the
// systemd unit, read and change the settings. main() only gathers what it needs and calls in.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "sync/SyncJob.h"

namespace ovag::service {

struct CommandLineHost {
    SyncJobFactory* jobs = nullptr;  // makes the job of every pass (run, once)
    std::string executable;          // absolute path of this program, for the unit
    std::istream* in = nullptr;      // secrets typed by the administrator; std::cin when null
    bool terminal = false;           // `out` is a terminal: `once` shows its progress
};

// `args` without the program name. Returns the exit status: 0 success, 1 failure, 2 a bad
// command line. Changes the process's application directory when --dir is given.
int runCommandLine(const std::vector<std::string>& args, const CommandLineHost& host,
                   std::ostream& out, std::ostream& err);

// The absolute path of the running program.
std::string currentExecutable();

}  // namespace ovag::service
