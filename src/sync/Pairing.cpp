#include "sync/Pairing.h"

#include <unordered_map>
#include <unordered_set>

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

namespace {

// Reads the changes marked in `in` into `into`, in order; returns which event is which change.
std::unordered_map<const TEvent*, std::size_t> readMarked(const ChangeList& list,
                                                          const std::vector<bool>& in,
                                                          TCalendar& into) {
    std::unordered_map<const TEvent*, std::size_t> position;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i]) position.emplace(into.Add(list.read(i)), i);
    return position;
}

// After the pairing: the changes it dropped go from the list, those it kept are held.
void settle(ChangeList& list, const TCalendar& paired,
            const std::unordered_map<const TEvent*, std::size_t>& position) {
    std::unordered_set<const TEvent*> kept;
    for (const auto& e : paired) kept.insert(e.get());
    for (const auto& [event, i] : position) {
        if (kept.contains(event)) {
            list.hold(i, const_cast<TEvent*>(event));
        } else {
            list.remove(i);
        }
    }
}

}  // namespace

void pairChanges(ChangeList& local, ChangeList& google, PairedChanges& paired,
                 PassSummary& summary, const OnlineBookingHook& onlineBooking,
                 const ConflictHook& settled, const LocalWinsHook& localWins) {
    std::vector<bool> localIn(local.positions()), googleIn(google.positions());
    if (!google.empty()) {
        for (std::size_t i = 0; i < local.positions(); ++i) {
            if (local.removed(i)) continue;
            bool met = false;
            for (const std::size_t g : google.holdingId(local.id(i))) met = googleIn[g] = true;
            if (!local.deletion(i)) {
                if (const std::optional<std::uint64_t> start = local.startKey(i)) {
                    for (const std::size_t g : google.startingAt(*start)) met = googleIn[g] = true;
                } else {
                    met = true;  // paired as it is, so that its start is read as there
                }
            }
            localIn[i] = met;
        }
    }
    const auto localAt = readMarked(local, localIn, paired.local);
    const auto googleAt = readMarked(google, googleIn, paired.google);
    ControllaDoppioAppuntamenti(paired.local, paired.google, summary, onlineBooking, settled,
                                localWins);
    settle(local, paired.local, localAt);
    settle(google, paired.google, googleAt);
}

}  // namespace ovag
