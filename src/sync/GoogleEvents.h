// Reading a Google calendar's events into its TCalendar: the changes since the calendar's sync
// token, or from a date; and asking Google for a fresh sync token. The token of each calendar
// is kept in step in the database's settings (section "nextSyncToken", key = calendar id).
//
// Every read asks for single events (singleEvents=true): a recurring series comes as its
// occurrences, each with its own id, and each becomes an appointment of its own. Occurrences
// are taken in the range the agenda holds (OccurrenceRange); how far ahead they were read is
// kept per calendar (section "OccorrenzeFino", key = calendar id, a date yyyy-mm-dd).
#pragma once

#include <functional>
#include <set>
#include <string>

#include "sync/AgendaSettings.h"
#include "sync/ChangeList.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleRequest.h"
#include "sync/OccurrenceRange.h"
#include "sync/SyncWindow.h"
#include "sync/WatchedDatabases.h"

namespace ovag {

// The settings' section of how far ahead each calendar's occurrences were read.
inline constexpr const char* kOccurrencesSection = "OccorrenzeFino";

class GoogleEventReader {
  public:
    // `accessToken` is read at every request, so a renewed token is used at once; `renew`
    // renews it when Google refuses it.
    GoogleEventReader(const EngineEnvironment& env, const GoogleConfig& google,
                      const std::string& accessToken, AgendaSettings& settings,
                      TokenRenewal renew = {});

    // Reads the events of `cal` into it, page by page: changes since its sync token; from a
    // date on a first or forced pass (`window`); or from `strdate` when given. Each event gets
    // its slots (`slotMinutes`). An expired sync token is cleared and the calendar read again
    // at once without it (changes since the window's last sync). False when a page could not
    // be read or the pages never end (logged); the calendar then holds what was read.
    bool ListaAppuntamenti(TCalendar& cal, const SyncWindow& window, int slotMinutes,
                           const std::string& nextPageToken, const std::string& strdate);
    // Asks Google for a fresh sync token of `cal` and keeps it; "" when done, else what failed.
    std::string richiediNuovoSyncToken(TCalendar& cal);

    // Whether Google changed anything of `cal` since `syncToken` (not the calendar's own: it is
    // left alone), in one request that reads at most one change: the poll between passes. A
    // token Google no longer takes counts as a change (the pass reads the calendar again).
    PolledCalendar::Answer changedSince(const TCalendar& cal, const std::string& syncToken);

    // Sets the calendar's sync token and the settings' copy of it ("" removes it).
    void setSyncToken(TCalendar& cal, const std::string& token);

    // The occurrences the agenda holds; taken from every read from now on (default: none left
    // out).
    void setOccurrenceRange(const OccurrenceRange& range) { FRange = range; }
    // Adds to `cal` the occurrences of recurring events that start from `from` up to `to`
    // (local dates) and are not in it yet: those that came inside the range as days passed.
    // The sync token is not touched. False when a page could not be read (logged).
    bool readOccurrences(TCalendar& cal, DateTime from, DateTime to, int slotMinutes);
    // From now on the events read go to `list` (nullptr: into the calendar, as by default),
    // each as soon as it is read: a pass holds no page's events beyond that page.
    void spoolInto(ChangeList* list) { FSpool = list; }
    // The ids of the series whose occurrences (or cancelled occurrences) the reads met, whether
    // taken or not.
    const std::set<std::string>& seriesMet() const { return FSeriesMet; }

    // The local date up to which the occurrences of `cal` were read (excluded); a null date
    // when they never were (the calendar was read as series and events until now).
    DateTime occurrencesReadTo(const TCalendar& cal) const;
    void setOccurrencesReadTo(const TCalendar& cal, DateTime to);

  private:
    void addEvent(TCalendar& cal, const nlohmann::json& item, const SyncWindow& window,
                  bool acceptAll, int slotMinutes);
    // Whether `item`, an occurrence of a series read as `event`, starts out of the range the
    // agenda holds (noting its series as met); false for any other event.
    bool occurrenceOutOfRange(const nlohmann::json& item, const TEvent& event);
    // Reads the pages of `query` (given each page's token; the first is `firstPageToken`),
    // giving each page's reply to `onPage`; false when a page could not be read, Google
    // refused it, or the pages never end (logged). `refusal` is given a refused page's reply
    // after it is logged, and says whether to read again from the first page (once).
    bool readPages(TCalendar& cal, const std::string& firstPageToken,
                   const std::function<std::string(const std::string&)>& query,
                   const std::function<void(const nlohmann::json&, const std::string&)>& onPage,
                   const std::function<bool(const GoogleReply&, const nlohmann::json&)>& refusal);

    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    const std::string& FAccessToken;
    AgendaSettings& FSettings;
    TokenRenewal FRenew;
    OccurrenceRange FRange{DateTime(), DateTime::fromDate(9999, 12, 31)};
    std::set<std::string> FSeriesMet;
    ChangeList* FSpool = nullptr;
};

}  // namespace ovag
