// Everything the engine takes from the world around it, handed to it when it is made (as a
// storage engine is handed its Env): the clocks, the application directory, the computer's
// name, the diagnostic log, the user's side (interaction port) and the host's windows. The
// engine keeps no process-wide state of its own; the daemon wires the real environment
// (`forThisProcess`), tests wire theirs.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "base/DateTime.h"
#include "cloud/CloudState.h"
#include "platform/HostWindows.h"
#include "platform/Interaction.h"
#include "sync/ConflictJournal.h"
#include "sync/FailureLog.h"
#include "sync/PassPlan.h"
#include "sync/RequestPace.h"

namespace ovag {

struct EngineEnvironment {
    // Where SyncGoogle.ini, OVAgGoogle.ini and ZazariSync.log live; ends in "/".
    std::string applicationDirectory;
    // Names this computer's section of SyncGoogle.ini.
    std::string computerName;
    // The computer's wall clock and UTC.
    std::function<DateTime()> localNow;
    std::function<DateTime()> utcNow;
    // The zone the agenda's wall-clock times are in, as the installation names it
    // (OVAgGoogle.ini [Database] TimeZone); "" when it is this computer's, unnamed.
    std::string agendaZone;
    // Appends one line to the diagnostic log.
    std::function<void(const std::string&)> log;
    // Never null: the caller keeps them alive while the engine lives.
    Interaction* interaction = nullptr;
    platform::HostWindows* hostWindows = nullptr;
    // The cloud client that resolves cloud configurations (its prompts should go to the same
    // user side: the caller attaches it).
    TCloudState* cloud = nullptr;
    // Turns true when the service is stopping: the engine ends at its next safe point, and
    // reads and waits on Google are given up at once. Null: never.
    const std::atomic<bool>* stop = nullptr;
    // The pace of this process's requests to Google, kept across passes. Null: no pacing.
    RequestPace* googlePace = nullptr;
    // Failures of changes already logged, kept across passes. Null: every one is logged.
    FailureLog* repeatedFailures = nullptr;

    // Each conflict the pairing settled, with both versions (the conflict journal). Null: not
    // kept.
    std::function<void(const ConflictRecord&)> conflict;
    // Each agenda's progress: its name, the appointments done and their total. Null: none.
    std::function<void(const std::string& agenda, int done, int total)> progress;
    // A dry run when set: the pass reads both sides and gathers here what it would do; nothing
    // is written anywhere (no request but reads to Google, the database opened read-only, no
    // settings, tokens or journal stored).
    PassPlan* plan = nullptr;

    bool dryRun() const { return plan != nullptr; }
    // A conflict settled for `agenda` (both versions, and whether the agenda's won): into the
    // plan of a dry run, else to the conflict journal.
    void settled(const std::string& agenda, const TEvent& local, const TEvent& google,
                 bool agendaWins) const;
    bool stopRequested() const { return stop != nullptr && stop->load(); }
    // Logs a line about a lasting condition (a change Google keeps refusing, an index that
    // cannot be made) unless it was logged in the day before: not once every pass.
    void logOnceADay(const std::string& line) const;

    // This process's environment: its application directory and computer name, the system
    // clocks, ZazariSync.log and the conflict journal of that directory, with the given user side,
    // windows and cloud client.
    static EngineEnvironment forThisProcess(Interaction& interaction,
                                            platform::HostWindows& windows, TCloudState& cloud);
};

}  // namespace ovag
