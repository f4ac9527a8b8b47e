// OVAgGoogleSvc: the OVAgGoogle daemon and its administrator's command line.
#include <iostream>
#include <string>
#include <vector>

#include "service/CommandLine.h"
#include "service/PendingEngineJob.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The job of every pass. The sync engine is not part of this build yet.
    const auto jobs = ovag::service::makePendingEngineJobFactory();
    ovag::service::CommandLineHost host;
    host.jobs = jobs.get();
    host.executable = ovag::service::currentExecutable();
    host.engineNote = ovag::service::kEngineMissingNote;
    return ovag::service::runCommandLine(args, host, std::cout, std::cerr);
}
