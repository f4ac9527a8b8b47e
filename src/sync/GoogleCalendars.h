// The account's Google calendars: listing those an agenda can be bound to, creating the
// calendar of an agenda, removing one from the account's list.
#pragma once

#include <memory>
#include <string>

#include "sync/AgendaSettings.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleRequest.h"

namespace ovag {

class GoogleCalendars {
  public:
    // `accessToken` is read at every request, so a renewed token is used at once; `renew`
    // renews it when Google refuses it.
    GoogleCalendars(const EngineEnvironment& env, const GoogleConfig& google,
                    const std::string& accessToken, TokenRenewal renew = {});

    // The account's calendars that can be bound to agendas (the primary one, read-only
    // "v.calendar" ones and what follows an entry with etag "0" are left out), each with the
    // sync token `settings` hold for it; nullptr (logged) when the listing failed.
    std::unique_ptr<TCalendarList> list(const AgendaSettings& settings) const;

    // Creates the Google calendar of an agenda and fills `cal` (id, kind, etag, summary, time
    // zone, location) from Google's reply; false (logged) when none was created. Both names
    // must be given.
    bool create(TCalendar& cal) const;
    // The same for a new calendar `nome` of the agenda table `NomeTabella`.
    std::unique_ptr<TCalendar> create(const std::string& nome,
                                      const std::string& NomeTabella) const;

    // Removes the calendar from the account's list; false (logged) when Google refused.
    bool remove(const std::string& calendarId) const;

  private:
    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    const std::string& FAccessToken;
    TokenRenewal FRenew;
};

}  // namespace ovag
