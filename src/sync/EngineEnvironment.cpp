/*
 * Builds conflict records and wires the environment of the running process. `settled` stamps each
 * record with `utcNow` and routes it to the dry run's plan or else to the `conflict` callback.
 * `forThisProcess` sets the directory, name, system clocks, log and journal. It leaves agendaZone
 * empty and stop, googlePace, repeatedFailures, plan and progress null.
 */
#include "sync/EngineEnvironment.h"

#include <exception>

#include "platform/Host.h"
#include "settings/DiagnosticLog.h"

namespace ovag {

void EngineEnvironment::logOnceADay(const std::string& line) const {
    // Without a FailureLog every line is logged; with one, `worthWriting` decides from the line
    // and the current UTC time.
    if (!repeatedFailures || repeatedFailures->worthWriting(line, utcNow())) log(line);
}

void EngineEnvironment::settled(const std::string& agenda, const TEvent& local,
                                const TEvent& google, bool agendaWins) const {
    ConflictRecord record;
    record.time = utcNow();
    record.agenda = agenda;
    record.agendaWins = agendaWins;
    record.local = ConflictVersion::ofLocal(local);
    record.google = ConflictVersion::ofGoogle(google);
    // The plan is checked first, so a dry run never reaches the journal even when `conflict` is
    // set.
    if (plan)
        plan->conflict(record);
    else if (conflict)
        conflict(record);
}

EngineEnvironment EngineEnvironment::forThisProcess(Interaction& interaction,
                                                    platform::HostWindows& windows,
                                                    TCloudState& cloud) {
    EngineEnvironment env;
    env.applicationDirectory = platform::applicationDirectory();
    env.computerName = platform::computerName();
    env.localNow = &DateTime::now;
    env.utcNow = &DateTime::nowUtc;
    // The directory is captured by value, so the callback does not depend on `env` outliving it.
    env.log = [dir = env.applicationDirectory](const std::string& text) {
        ScriviLogOrStderr(dir, text);
    };
    env.conflict = [dir = env.applicationDirectory](const ConflictRecord& record) {
        try {
            recordConflict(dir, record);
        } catch (const std::exception& e) {
            ScriviLogOrStderr(dir, std::string("Errore nel giornale dei conflitti: ") + e.what());
        }
    };
    env.interaction = &interaction;
    env.hostWindows = &windows;
    env.cloud = &cloud;
    return env;
}

}  // namespace ovag
