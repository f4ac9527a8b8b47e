// OVAgGoogleSvc: the OVAgGoogle daemon and its administrator's command line.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/EmbeddedEngineSettings.h"
#include "service/CommandLine.h"
#include "service/EngineJob.h"

int main(int argc, char** argv) {
    const ovag::db::EmbeddedEngineSettings engine;  // before any thread: it sets FIREBIRD
    const std::vector<std::string> args(argv + 1, argv + argc);
    ovag::service::EngineJobFactory jobs;  // every pass runs the sync engine
    ovag::service::CommandLineHost host;
    host.jobs = &jobs;
    host.executable = ovag::service::currentExecutable();
    host.terminal = ::isatty(STDOUT_FILENO) == 1;
    const int status = ovag::service::runCommandLine(args, host, std::cout, std::cerr);
    ovag::db::shutdownDatabaseEngines();  // the embedded engine's threads end before the exit
    return status;
}
