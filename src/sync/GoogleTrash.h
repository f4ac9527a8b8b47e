// The Google trash of one calendar: its cancelled events in a date range, and putting chosen
// ones back (status "confirmed"). The restored events reach the agenda with the next pass.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"

namespace ovag {

// The range a trash search covers, as local wall-clock times: Google keeps cancelled events
// for a while only, so the start goes back 7 days from `today` at most (to midnight); an end
// before the start becomes one day after it.
struct TrashRange {
    DateTime start;
    DateTime end;
};
TrashRange trashSearchRange(DateTime start, DateTime end, DateTime today);

// The query of one page of a search: the page token, then the range as UTC times.
std::string trashQuery(const TrashRange& range, const std::string& pageToken);

// How a restore ended: done; refused by Google (an error reply); or no reply at all.
enum class TrashRestore { Restored, Refused, Failed };

class GoogleTrash {
  public:
    // `env` and `google` must outlive this object.
    GoogleTrash(const EngineEnvironment& env, const GoogleConfig& google, std::string calendarId,
                std::string accessToken);

    // Lists the cancelled events of the range page by page: `onPage` gets those of every page
    // that held at least one entry (the other entries are dropped). False when a page failed
    // (logged); the pages before it were handed over.
    bool search(const TrashRange& range,
                const std::function<void(std::vector<std::unique_ptr<TEvent>>)>& onPage) const;

    // Sets `event` back to confirmed on Google. Refused and Failed are logged with the body.
    TrashRestore restore(TEvent& event) const;

    const std::string& calendarId() const { return FCalendarId; }

  private:
    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    std::string FCalendarId;
    std::string FAccessToken;
};

}  // namespace ovag
