/*
 * Supplies a job that synchronises nothing and only logs the engine-missing line, with the number
 * of databases in the request, through its factory.
 */
#include "service/PendingEngineJob.h"

#include <nlohmann/json.hpp>

#include "service/ServiceLog.h"

namespace ovag::service {
namespace {

class PendingEngineJob : public SyncJob {
  public:
    void run(const SyncJobRequest& request, const std::atomic<bool>&) override {
        std::size_t databases = 0;
        // Parsing without exceptions turns malformed JSON into a non-object, so the count stays 0.
        const auto doc = nlohmann::json::parse(request.json, nullptr, false);
        if (doc.is_object() && doc.contains("database") && doc["database"].is_array()) {
            databases = doc["database"].size();
        }
        logLine(std::string(kEngineMissingLogLine) + " (" + std::to_string(databases) +
                " database in elenco)");
    }
};

class PendingEngineJobFactory : public SyncJobFactory {
  public:
    std::unique_ptr<SyncJob> create() override { return std::make_unique<PendingEngineJob>(); }
};

}  // namespace

std::unique_ptr<SyncJobFactory> makePendingEngineJobFactory() {
    return std::make_unique<PendingEngineJobFactory>();
}

}  // namespace ovag::service
