/*
 * Lets each distinct failure line through at most once a day, forgetting all remembered lines once
 * the table fills.
 */
#include "sync/FailureLog.h"

namespace ovag {

bool FailureLog::worthWriting(const std::string& line, DateTime now) {
    const auto it = FWritten.find(line);
    if (it != FWritten.end() && now < it->second.addDays(1)) return false;
    if (FWritten.size() >= kMostLines) FWritten.clear();
    FWritten[line] = now;
    return true;
}

}  // namespace ovag
