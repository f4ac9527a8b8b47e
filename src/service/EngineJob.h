// The sync engine as the job a service worker runs: one TSyncGoogle per pass, wired to this
// process's environment with the daemon's headless user side and no host windows.
#pragma once

#include <memory>

#include "sync/PassSummary.h"
#include "sync/SyncJob.h"

namespace ovag::service {

class EngineJob : public SyncJob {
  public:
    void run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) override;
    std::string summary() const override { return FSummary.text(); }
    std::string problem() const override;
    const PassSummary& passSummary() const { return FSummary; }

  private:
    PassSummary FSummary;
};

class EngineJobFactory : public SyncJobFactory {
  public:
    std::unique_ptr<SyncJob> create() override { return std::make_unique<EngineJob>(); }
};

}  // namespace ovag::service
