/*
 * Builds the schedule's timing from the defaults or from a shortened minute set in the
 * environment, scaling the delays to that minute.
 */
#include "service/ServiceTiming.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace ovag::service {

ServiceTiming ServiceTiming::withMinute(int minuteMs) {
    ServiceTiming t;
    t.minuteMs = minuteMs;
    // Each delay keeps its share of a 60 s minute, with at least 1 ms. A minute of 600 ms gives
    // 100, 1200, 20 and 80. A minute of 30 gives first tick 5, quiet 1 and burst 4. stopWaitMs
    // keeps its default.
    t.firstTickMs = std::max(1, static_cast<int>(10000LL * minuteMs / 60000));
    t.passWaitMs = 2 * minuteMs;
    t.quietMs = std::max(1, static_cast<int>(2000LL * minuteMs / 60000));
    t.burstMs = std::max(1, static_cast<int>(8000LL * minuteMs / 60000));
    return t;
}

std::optional<ServiceTiming> ServiceTiming::fromEnvironment(std::string& problem) {
    const char* text = std::getenv(kMinuteVariable);
    // Unset or empty gives the defaults, which match withMinute(60000).
    if (!text || !*text) return ServiceTiming{};
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // `ptr != end` refuses trailing text such as "100ms". from_chars also refuses leading spaces
    // and '+'.
    if (ec != std::errc() || ptr != end || value < 1 || value > 60000) {
        problem = std::string(kMinuteVariable) +
                  " must be a whole number of milliseconds from 1 to " + "60000, not '" + text +
                  "'";
        return std::nullopt;
    }
    return withMinute(value);
}

}  // namespace ovag::service
