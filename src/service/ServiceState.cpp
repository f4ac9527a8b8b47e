/*
 * Holds the state file and the `status` report. The daemon calls write on each change of state.
 * `status` calls read, then describeStatus, which checks through serviceProcessRunning that the
 * recorded pid is still a service process and builds the text and exit code. stateTimeNow gives
 * the time format used by the time fields of the file.
 */
#include "service/ServiceState.h"

#include <signal.h>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/DateTime.h"
#include "base/FormatSettings.h"
#include "base/TextFile.h"

namespace ovag::service {

using json = nlohmann::ordered_json;

void ServiceState::write(const std::string& directory) const {
    // ordered_json keeps the members in this order in the file.
    const json j{{"pid", pid},
                 {"paused", paused},
                 {"passStarted", passStarted},
                 {"passStartedBy", passStartedBy},
                 {"lastPassEnded", lastPassEnded},
                 {"lastStartedBy", lastStartedBy},
                 {"lastSummary", lastSummary},
                 {"lastProblem", lastProblem},
                 {"lastErrors", lastErrors},
                 {"nextPassDue", nextPassDue}};
    // The `replace` handler writes invalid UTF-8 in the texts, such as quoted appointments, as
    // replacement characters instead of raising.
    writeFileAtomically(directory + kStateFileName,
                        j.dump(2, ' ', false, json::error_handler_t::replace) + "\n", 0600, true);
}

std::optional<ServiceState> ServiceState::read(const std::string& directory) {
    std::optional<std::string> text;
    try {
        // A file that cannot be read and a file that is absent both give nothing, the same as
        // having no state.
        text = readWholeFile(directory + kStateFileName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    // With exceptions off, malformed text parses to a non-object and is refused on the next line.
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    ServiceState s;
    try {
        // value() fills in the default for each absent member, so a file lacking some members
        // still reads. 0L makes the pid a long.
        s.pid = j.value("pid", 0L);
        s.paused = j.value("paused", false);
        s.passStarted = j.value("passStarted", "");
        s.passStartedBy = j.value("passStartedBy", "");
        s.lastPassEnded = j.value("lastPassEnded", "");
        s.lastStartedBy = j.value("lastStartedBy", "");
        s.lastSummary = j.value("lastSummary", "");
        s.lastProblem = j.value("lastProblem", "");
        s.lastErrors = j.value("lastErrors", std::vector<std::string>{});
        s.nextPassDue = j.value("nextPassDue", "");
    } catch (const json::exception&) {
        return std::nullopt;  // a member of the wrong type: not our file
    }
    return s;
}

std::string stateTimeNow(long long msFromNow) {
    // DateTime counts in days, so milliseconds are divided by a day's 86,400,000; for example,
    // 60000 ms adds about 0.000694 days.
    const DateTime t(DateTime::now().days() + static_cast<double>(msFromNow) / 86400000.0);
    return formatDateTime("yyyy-MM-dd HH:mm:ss", t, FormatoIso());
}

bool serviceProcessRunning(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only asks whether the process exists. EPERM, a process of another user, falls
    // through to the name check.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const auto comm = readWholeFile("/proc/" + std::to_string(pid) + "/comm");
    // This tests for the name as a prefix, so the newline that ends `comm` does not matter.
    return comm && comm->rfind("OVAgGoogleSvc", 0) == 0;
}

namespace {

std::string startedBy(const std::string& what) {
    return what.empty() ? std::string() : ", started by " + what;
}

}  // namespace

StatusExit describeStatus(const std::optional<ServiceState>& state, bool passRunsNow,
                          std::string& text) {
    // A file left behind by a dead service gives "not running", because its pid no longer names a
    // service process.
    const bool running = state && serviceProcessRunning(state->pid);
    text = "OVAgGoogle: ";
    if (running)
        text += std::string(state->paused ? "paused" : "running") + " (pid " +
                std::to_string(state->pid) + ")\n";
    else
        text += "not running\n";
    if (passRunsNow)
        text += "Pass: running now" +
                (state && !state->passStarted.empty()
                     ? " (since " + state->passStarted + startedBy(state->passStartedBy) + ")"
                     : std::string()) +
                "\n";
    if (!state || state->lastPassEnded.empty()) {
        text += "Last pass: none yet\n";
    } else {
        text += "Last pass: ended " + state->lastPassEnded + startedBy(state->lastStartedBy) + "\n";
        if (!state->lastSummary.empty()) text += "  " + state->lastSummary + "\n";
        if (!state->lastProblem.empty()) text += "  not done: " + state->lastProblem + "\n";
    }
    // The due time is shown only for a running service, so one recorded by a dead service is not
    // shown.
    if (running && !state->nextPassDue.empty())
        text += "Next pass: due " + state->nextPassDue + "\n";
    if (state && !state->lastErrors.empty()) {
        text += "Last errors:\n";
        for (const std::string& e : state->lastErrors) text += "  " + e + "\n";
    }
    // Not running is checked first and outranks a failed last pass, giving 3 rather than 1.
    if (!running) return StatusExit::NotRunning;
    return state->lastProblem.empty() ? StatusExit::Healthy : StatusExit::LastPassFailed;
}

}  // namespace ovag::service
