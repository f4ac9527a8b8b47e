// Pairing the local changes of an agenda with the Google changes read for its calendar, before
// anything is written: where both sides changed the same appointment, the later change wins and
// the other is dropped from its list.
#pragma once

#include <functional>

#include "sync/ChangeList.h"
#include "sync/GoogleCalendar.h"
#include "sync/PassSummary.h"

namespace ovag {

// Called for a Google event with an online booking met while pairing.
using OnlineBookingHook = std::function<void(TEvent& googleEvent)>;
// Called for each pair settled, before the losing side is dropped: both versions and whether
// the agenda's won.
using ConflictHook =
    std::function<void(const TEvent& local, const TEvent& google, bool agendaWins)>;

// Called for a local change that won over a Google change of the same appointment, before
// the Google change is dropped: the local change's `changed` fields are set to those it must
// send for both sides to end up alike.
using LocalWinsHook = std::function<void(TEvent& local, const TEvent& google)>;

// The lists hold what changed on each side since the last pass. Pairs by id first (a local
// deletion wins over a Google change, and meeting a Google deletion is no conflict; otherwise
// the later update time wins, a tie going to Google), then by start time (a local deletion
// found only by its start is another appointment: both stay). Counts each settled pair as a
// conflict.
void ControllaDoppioAppuntamenti(TCalendar& local, TCalendar& google, PassSummary& summary,
                                 const OnlineBookingHook& onlineBooking = {},
                                 const ConflictHook& settled = {},
                                 const LocalWinsHook& localWins = {});

// The changes of a pass that the pairing met, as it left them: the lists' held events.
struct PairedChanges {
    TCalendar local, google;
};

// The same pairing for lists of any size: only the changes that can meet one of the other
// side (a Google change whose id holds a local change's id, or that starts when a local
// change other than a deletion does; and those local changes) are read back and paired as
// above, in their order; the others cannot be met and stay. What the pairing drops is
// removed from the lists; what it keeps is held in `paired` (see ChangeList::hold), so the
// hooks' events (and a local change's fields set by `localWins`) are the ones carried.
void pairChanges(ChangeList& local, ChangeList& google, PairedChanges& paired,
                 PassSummary& summary, const OnlineBookingHook& onlineBooking = {},
                 const ConflictHook& settled = {}, const LocalWinsHook& localWins = {});

}  // namespace ovag
