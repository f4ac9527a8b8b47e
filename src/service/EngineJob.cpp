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

std::string runEngine(const EngineWiring& wiring, const std::function<void(TSyncGoogle&)>& job) {
    // Cloud databases are reached with the credentials the user chose to have remembered in
    // config.ini (unattended, nobody could answer the login prompt).
    loadStoredCloudCredentials(wiring.cloud);
    EngineEnvironment env =
        EngineEnvironment::forThisProcess(wiring.user, wiring.windows, wiring.cloud);
    if (wiring.adjust) wiring.adjust(env);
    // The agenda's times are the office's wall clock: the installation may name its zone when
    // the computer's is another (a server on UTC). A zone that cannot be read stops the job:
    // converting with a wrong one would move every appointment.
    env.agendaZone = serviceIni(env.applicationDirectory).read("Database", "TimeZone");
    if (!env.agendaZone.empty()) {
        try {
            platform::setTimeZoneOverride(platform::zoneByName(env.agendaZone));
        } catch (const std::exception& e) {
            const std::string problem = "fuso orario [Database] TimeZone=" + env.agendaZone +
                                        " non valido in OVAgGoogle.ini";
            env.log("Sincronizzazione non avviata: " + problem + " (" + e.what() + ")");
            return problem;
        }
    }
    // The cloud client, reached while databases are opened, asks the same user side.
    wiring.cloud.attach(env.interaction, env.hostWindows);
    struct Detach {
        TCloudState& cloud;
        ~Detach() { cloud.attach(nullptr, nullptr); }
    } detach{wiring.cloud};
    env.stop = wiring.stop;
    env.googlePace = wiring.pace;
    env.repeatedFailures = wiring.failures;
    TSyncGoogle engine(env);
    job(engine);
    return {};
}

void EngineJob::run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) {
    HeadlessInteraction nobody;
    platform::NoHostWindows noWindows;
    EngineWiring wiring{FCloud, nobody, noWindows, &stopRequested, &FPace, FFailures};
    wiring.adjust = [&](EngineEnvironment& env) {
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
        // A poll runs every minute: what it meets (Google out of reach, say) is written once
        // a day; the passes say it too.
        if (request.poll && FFailures)
            env.log = [failures = FFailures, write = env.log](const std::string& text) {
                if (failures->worthWriting(text, DateTime::nowUtc())) write(text);
            };
    };
    FZoneProblem = runEngine(wiring, [&](TSyncGoogle& engine) {
        if (request.poll) {
            engine.pollGoogle(*request.poll);
            FSummary = engine.summary();
            return;
        }
        if (request.onlyCrea) {
            engine.SincronizzaCreaAgende(request.databases, false);
        } else if (request.deleteAgGoogle) {
            engine.SincronizzaCreaAgende(request.databases, true);
        } else {
            engine.Sincronizza(request.databases, request.onlyCopy);
            FWatched = engine.watched();
        }
        FSummary = engine.summary();
        engine.environment().log("Sincronizzazione terminata. " + FSummary.text());
    });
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
