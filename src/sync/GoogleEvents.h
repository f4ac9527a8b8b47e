// Reading a Google calendar's events into its TCalendar: the changes since the calendar's sync
// token, or from a date; and asking Google for a fresh sync token. The token of each calendar
// is kept in step in the database's settings (section "nextSyncToken", key = calendar id).
#pragma once

#include <string>

#include "sync/AgendaSettings.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleRequest.h"
#include "sync/SyncWindow.h"

namespace ovag {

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

    // Sets the calendar's sync token and the settings' copy of it ("" removes it).
    void setSyncToken(TCalendar& cal, const std::string& token);

  private:
    void addEvent(TCalendar& cal, const nlohmann::json& item, const SyncWindow& window,
                  bool acceptAll, int slotMinutes);

    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    const std::string& FAccessToken;
    AgendaSettings& FSettings;
    TokenRenewal FRenew;
};

}  // namespace ovag
