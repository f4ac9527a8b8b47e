#include "service/EngineJob.h"

#include <cstdio>

#include "cloud/CloudCredentials.h"
#include "cloud/CloudState.h"
#include "platform/Host.h"
#include "platform/HostWindows.h"
#include "platform/TimeZone.h"
#include "settings/HeadlessInteraction.h"
#include "settings/LogPriority.h"
#include "settings/ServiceIni.h"
#include "sync/SyncGoogle.h"

namespace ovag::service {
namespace {

constexpr std::size_t kLastErrors = 5;

}  // namespace

void EngineJob::run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) {
    // Nobody can answer the cloud login prompt here: cloud databases are reached with the
    // credentials the user chose to have remembered in config.ini.
    loadStoredCloudCredentials(FCloud);
    HeadlessInteraction nobody;
    platform::NoHostWindows noWindows;
    EngineEnvironment env = EngineEnvironment::forThisProcess(nobody, noWindows, FCloud);
    if (request.plan) {
        // A dry run writes no file, not even the log: its lines go to standard error.
        env.log = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
        env.conflict = nullptr;
        env.plan = request.plan;
    }
    // The pass's errors, for the service's state (status).
    env.log = [this, write = env.log](const std::string& text) {
        write(text);
        if (logPriority(text) != LogPriority::Error) return;
        if (FErrors.size() == kLastErrors) FErrors.erase(FErrors.begin());
        FErrors.push_back(text);
    };
    env.progress = request.progress;
    // The agenda's times are the office's wall clock: the installation may name its zone when
    // the computer's is another (a server on UTC). A zone that cannot be read stops the pass:
    // converting with a wrong one would move every appointment.
    env.agendaZone = serviceIni(env.applicationDirectory).read("Database", "TimeZone");
    if (!env.agendaZone.empty()) {
        try {
            platform::setTimeZoneOverride(platform::zoneByName(env.agendaZone));
        } catch (const std::exception& e) {
            FZoneProblem = "fuso orario [Database] TimeZone=" + env.agendaZone +
                           " non valido in OVAgGoogle.ini";
            env.log("Sincronizzazione non avviata: " + FZoneProblem + " (" + e.what() + ")");
            return;
        }
    }
    // The cloud client, reached while databases are opened, asks the same user side.
    FCloud.attach(env.interaction, env.hostWindows);
    struct Detach {
        TCloudState& cloud;
        ~Detach() { cloud.attach(nullptr, nullptr); }
    } detach{FCloud};
    env.stop = &stopRequested;
    env.googlePace = &FPace;
    env.repeatedFailures = FFailures;
    TSyncGoogle engine(env);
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
    return std::make_unique<EngineJob>(*FCloud, FPace, &FFailures);
}

std::string EngineJob::problem() const {
    if (!FZoneProblem.empty()) return FZoneProblem;
    if (FSummary.loginFailed) return "accesso a Google non riuscito";
    if (FSummary.databasesFailed > 0)
        return std::to_string(FSummary.databasesFailed) + " database non sincronizzati";
    if (FSummary.failures > 0)
        return std::to_string(FSummary.failures) +
               " modifiche non consegnate (il prossimo passaggio le ripropone)";
    return {};
}

}  // namespace ovag::service
