// The failures of a change that fails the same way pass after pass (Google refusing it, an
// entry it cannot take) are written to the log once a day, not every few minutes: the log
// stays readable and the first line says it all. Kept by the daemon for its life; the pass
// summary still counts every failure.
#pragma once

#include <map>
#include <string>

#include "base/DateTime.h"

namespace ovag {

class FailureLog {
  public:
    // Whether `line` is to be written at `now` (UTC): not written in the day before.
    bool worthWriting(const std::string& line, DateTime now);

  private:
    static constexpr std::size_t kMostLines = 10'000;  // then it starts afresh
    std::map<std::string, DateTime> FWritten;
};

}  // namespace ovag
