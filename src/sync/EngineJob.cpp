#include "sync/EngineJob.h"

#include "cloud/CloudCredentials.h"
#include "settings/DiagnosticLog.h"
#include "sync/SyncGoogle.h"

namespace ovag {

void EngineJob::run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) {
    // Nobody can answer the cloud login prompt here: cloud databases are reached with the
    // credentials the user chose to have remembered in config.ini.
    loadStoredCloudCredentials();
    TSyncGoogle engine;
    engine.setStopFlag(&stopRequested);
    if (request.onlyCrea) {
        engine.SincronizzaCreaAgende(request.json, false);
    } else if (request.deleteAgGoogle) {
        engine.SincronizzaCreaAgende(request.json, true);
    } else {
        engine.Sincronizza(request.json, request.onlyCopy);
    }
    summary_ = engine.summary();
    ScriviLog("Sincronizzazione terminata. " + summary_.text());
}

std::string EngineJob::problem() const {
    if (summary_.loginFailed) return "accesso a Google non riuscito";
    if (summary_.databasesFailed > 0)
        return std::to_string(summary_.databasesFailed) + " database non sincronizzati";
    return {};
}

}  // namespace ovag
