#include "service/EngineJob.h"

#include "cloud/CloudCredentials.h"
#include "cloud/CloudState.h"
#include "platform/Host.h"
#include "platform/HostWindows.h"
#include "settings/HeadlessInteraction.h"
#include "sync/SyncGoogle.h"

namespace ovag::service {

void EngineJob::run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) {
    // Nobody can answer the cloud login prompt here: cloud databases are reached with the
    // credentials the user chose to have remembered in config.ini.
    loadStoredCloudCredentials(FCloud);
    HeadlessInteraction nobody;
    platform::NoHostWindows noWindows;
    const EngineEnvironment env = EngineEnvironment::forThisProcess(nobody, noWindows, FCloud);
    // The cloud client, reached while databases are opened, asks the same user side.
    FCloud.attach(env.interaction, env.hostWindows);
    struct Detach {
        TCloudState& cloud;
        ~Detach() { cloud.attach(nullptr, nullptr); }
    } detach{FCloud};
    TSyncGoogle engine(env);
    engine.setStopFlag(&stopRequested);
    if (request.onlyCrea) {
        engine.SincronizzaCreaAgende(request.databases, false);
    } else if (request.deleteAgGoogle) {
        engine.SincronizzaCreaAgende(request.databases, true);
    } else {
        engine.Sincronizza(request.databases, request.onlyCopy);
    }
    FSummary = engine.summary();
    env.log("Sincronizzazione terminata. " + FSummary.text());
}

std::unique_ptr<SyncJob> EngineJobFactory::create() {
    if (!FCloud) FCloud = std::make_unique<TCloudState>(platform::applicationDirectory());
    return std::make_unique<EngineJob>(*FCloud);
}

std::string EngineJob::problem() const {
    if (FSummary.loginFailed) return "accesso a Google non riuscito";
    if (FSummary.databasesFailed > 0)
        return std::to_string(FSummary.databasesFailed) + " database non sincronizzati";
    if (FSummary.failures > 0)
        return std::to_string(FSummary.failures) +
               " modifiche non consegnate (il prossimo passaggio le ripropone)";
    return {};
}

}  // namespace ovag::service
