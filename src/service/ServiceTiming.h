// The clock of the service's schedule. A real installation uses the defaults; test runs shrink
// the minute (environment variable OVAG_MINUTE_MS) so that passes follow each other in
// milliseconds, and the first delay shrinks with it.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

namespace ovag::service {

struct ServiceTiming {
    // Delay from the start of the service to its first tick.
    int firstTickMs = 10000;
    // Length of one minute of TimerSync.
    int minuteMs = 60000;
    // How long a stop waits for a running pass before leaving it behind; below systemd's
    // stop time-out.
    int stopWaitMs = 30000;
    // How long `once` waits for a pass of another process to end before giving up.
    int passWaitMs = 120000;
    // A pass of changed agendas waits this long without a further change, and at most
    // burstMs after the first change (a burst of changes makes one pass).
    int quietMs = 2000;
    int burstMs = 8000;

    // A second of the watch's intervals (PollSeconds, CheckSeconds): a sixtieth of the minute.
    int secondMs() const { return std::max(1, minuteMs / 60); }

    // A minute of `minuteMs`; the first delay keeps its proportion to the minute (10 s of 60 s).
    static ServiceTiming withMinute(int minuteMs);

    // The timing of this process: the defaults, or OVAG_MINUTE_MS when set. Gives nothing and
    // sets `problem` when the variable holds no whole number from 1 to 60000.
    static std::optional<ServiceTiming> fromEnvironment(std::string& problem);
};

inline constexpr const char* kMinuteVariable = "OVAG_MINUTE_MS";

}  // namespace ovag::service
