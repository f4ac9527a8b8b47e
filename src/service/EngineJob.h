// The sync engine as the job a service worker runs: one TSyncGoogle per pass, wired to this
// process's environment with the daemon's headless user side and no host windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudState.h"
#include "platform/HostWindows.h"
#include "platform/Interaction.h"
#include "sync/FailureLog.h"
#include "sync/PassSummary.h"
#include "sync/RequestPace.h"
#include "sync/SyncJob.h"

namespace ovag {
class TSyncGoogle;
struct EngineEnvironment;
}  // namespace ovag

namespace ovag::service {

// What an engine of this process is wired with beyond the process's own environment.
struct EngineWiring {
    TCloudState& cloud;  // the cloud client, attached to `user` for the job
    Interaction& user;
    platform::HostWindows& windows;
    const std::atomic<bool>* stop = nullptr;
    RequestPace* pace = nullptr;
    FailureLog* failures = nullptr;
    // Changes the process's environment before the engine is made (its log, a dry run's plan,
    // the progress of `once`). Null: none.
    std::function<void(EngineEnvironment&)> adjust = {};
};

// Runs `job` on one TSyncGoogle wired to this process: cloud credentials remembered in
// config.ini, the agenda zone named in OVAgGoogle.ini, `wiring`'s user side and windows. An
// agenda zone that cannot be read runs nothing: the returned text says why ("" otherwise).
std::string runEngine(const EngineWiring& wiring, const std::function<void(TSyncGoogle&)>& job);

class EngineJob : public SyncJob {
  public:
    // `cloud`: the cloud client of the process (its credentials and login count outlive the
    // pass); `pace`: the pace of the process's requests to Google.
    EngineJob(TCloudState& cloud, RequestPace& pace, FailureLog* failures = nullptr)
        : FCloud(cloud), FPace(pace), FFailures(failures) {}
    void run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) override;
    std::string summary() const override { return FSummary.text(); }
    std::string problem() const override;
    std::vector<std::string> errors() const override { return FErrors; }
    std::vector<WatchedDatabase> watched() const override { return FWatched; }
    const PassSummary& passSummary() const { return FSummary; }

  private:
    TCloudState& FCloud;
    RequestPace& FPace;
    FailureLog* FFailures;
    PassSummary FSummary;
    std::string FZoneProblem;          // the configured zone could not be read
    std::vector<std::string> FErrors;  // the last error lines of the pass
    std::vector<WatchedDatabase> FWatched;
};

// Makes the jobs of the daemon; owns the cloud client they share, made with the first job
// (after the command line has chosen the application directory), the pace of requests and
// the failures already logged.
class EngineJobFactory : public SyncJobFactory {
  public:
    std::unique_ptr<SyncJob> create() override;

  private:
    std::unique_ptr<TCloudState> FCloud;
    RequestPace FPace;
    FailureLog FFailures;
};

}  // namespace ovag::service
