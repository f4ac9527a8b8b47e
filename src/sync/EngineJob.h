// The sync engine as the job a service worker runs: one TSyncGoogle per pass.
#pragma once

#include <memory>

#include "sync/PassSummary.h"
#include "sync/SyncJob.h"

namespace ovag {

class EngineJob : public SyncJob {
  public:
    void run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) override;
    std::string summary() const override { return summary_.text(); }
    std::string problem() const override;
    const PassSummary& passSummary() const { return summary_; }

  private:
    PassSummary summary_;
};

class EngineJobFactory : public SyncJobFactory {
  public:
    std::unique_ptr<SyncJob> create() override { return std::make_unique<EngineJob>(); }
};

}  // namespace ovag
