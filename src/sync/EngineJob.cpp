#include "sync/EngineJob.h"

#include "settings/DiagnosticLog.h"
#include "sync/SyncGoogle.h"

namespace ovag {

void EngineJob::run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) {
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

}  // namespace ovag
