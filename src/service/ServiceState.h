// What `OVAgGoogleSvc status` reports, kept by the service in OVAgGoogle.state in the
// application directory: whether the service runs (its process), whether a pass runs, when the
// last pass ended with its summary, what it could not do and its last errors, and when the next
// pass is due. A small JSON document, replaced whole at every change (written atomically,
// owner-only like the other files: the errors may quote appointment texts).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovag::service {

inline constexpr const char* kStateFileName = "OVAgGoogle.state";

struct ServiceState {
    long pid = 0;  // the running service's process ("run"); 0 when stopped
    bool paused = false;
    std::string passStarted;              // when the pass running now began; "" when none runs
    std::string passStartedBy;            // what started it ("the timer", "a change in …")
    std::string lastPassEnded;            // "" before the first pass
    std::string lastStartedBy;            // what started the last pass
    std::string lastSummary;              // the last pass's own account
    std::string lastProblem;              // what the last pass could not do; "" when it did all
    std::vector<std::string> lastErrors;  // its error lines, the last ones last
    std::string nextPassDue;              // "" when no pass is due (paused, stopping, no timer)

    // Replaces the state file of `directory` (ends in "/"). Raises IoError.
    void write(const std::string& directory) const;
    // The state file of `directory`; nothing when it is absent or unreadable.
    static std::optional<ServiceState> read(const std::string& directory);
};

// The local time now, and `ms` from now, as the state file writes them.
std::string stateTimeNow(long long msFromNow = 0);

// Whether the process `pid` is a running OVAgGoogleSvc (a process of that name: a pid left by
// a service that died may have been given to another program).
bool serviceProcessRunning(long pid);

enum class StatusExit { Healthy = 0, LastPassFailed = 1, NotRunning = 3 };

// The text `status` prints and its exit status (as systemctl status uses them): not running
// (3) when no service process runs; the last pass failed (1); healthy (0). `passRunsNow`: a
// pass of any process holds the pass lock.
StatusExit describeStatus(const std::optional<ServiceState>& state, bool passRunsNow,
                          std::string& text);

}  // namespace ovag::service
