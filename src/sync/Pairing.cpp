#include "sync/Pairing.h"

namespace ovag {

void ControllaDoppioAppuntamenti(TCalendar& local, TCalendar& google, PassSummary& summary,
                                 const OnlineBookingHook& onlineBookingHook,
                                 const ConflictHook& settled,
                                 const LocalWinsHook& localWins) {
    // Counts a settled pair and tells the hook, while both events are at hand.
    const auto conflict = [&](const TEvent& l, const TEvent& g, bool agendaWins) {
        ++summary.conflicts;
        if (settled) settled(l, g, agendaWins);
    };
    const auto onlineBooking = [&](TEvent& g) {
        if (g.extprenotazione_online == "1" && onlineBookingHook) onlineBookingHook(g);
    };
    constexpr std::size_t ahead = TCalendar::kPrefetchAhead;
    for (std::size_t i = local.Count(); i-- > 0;) {
        if (i >= ahead) local.Item(i - ahead)->prefetchFields();
        TEvent* l = local.Item(i);
        const bool deletion = l->change == ChangeKind::Deletion;
        if (!l->id.empty()) {
            if (TEvent* g = google.TrovadaEntryId(l->id)) {
                if (deletion) {
                    // Deleted here and changed on Google: the deletion wins, so neither side
                    // ends up with a re-created copy linked to a cancelled event. Deleted on
                    // both sides, they agree.
                    if (g->status != "cancelled") conflict(*l, *g, true);
                    google.MarkRemoved(g);
                    continue;
                }
                if (g->status == "cancelled" && g->updated.empty()) {
                    // Deleted on Google at no stated time (an occurrence of a series) and
                    // changed here: the deletion wins, as a local one does.
                    conflict(*l, *g, false);
                    local.MarkRemoved(l);
                    continue;
                }
                const int r = l->comparacon(*g);
                if (r == -1 || r == 0) {
                    conflict(*l, *g, false);
                    local.MarkRemoved(l);
                } else if (r == 1) {
                    conflict(*l, *g, true);
                    if (localWins) localWins(*l, *g);
                    google.MarkRemoved(g);
                } else {
                    onlineBooking(*g);  // -2: both stay; the scan goes on
                }
                continue;
            }
        }
        // A deletion found only by its start time is another appointment: both go their way.
        if (deletion) continue;
        TEvent* g = google.TrovadaOrario(l->startdateTime);
        if (!g) continue;
        const int r = l->comparaDateUpdate(*g);
        if (r == -1 || r == 0) {
            if (g->extprenotazione_online == "1") {
                onlineBooking(*g);
            } else {
                conflict(*l, *g, false);
                local.MarkRemoved(l);
            }
        } else if (r == 1) {
            onlineBooking(*g);
            conflict(*l, *g, true);
            google.MarkRemoved(g);
        }
    }
    local.SweepRemoved();
    google.SweepRemoved();
}

}  // namespace ovag
