/*
 * Gathers a dry run's plan as a list of items, each with an agenda, an action, the appointment's
 * start as this computer's wall clock, its summary and a detail. Local changes become items by
 * their change kind, and a settled conflict by whichever version won. What a Google change did is
 * judged by comparing pass counts taken before and after it was written. The text form prints the
 * items in the order they were added.
 */
#include "sync/PassPlan.h"

#include <algorithm>
#include <exception>

#include "base/FormatSettings.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

// A start as the agenda shows it (this computer's wall clock), whichever side's text it is.
std::string startText(const std::string& iso) {
    // An empty start stays empty, and text() then leaves it out of the line.
    if (iso.empty()) return {};
    try {
        return formatDateTime("yyyy-MM-dd HH:mm", LeggiDataIsoLocale(iso), FormatoIso());
    } catch (const std::exception&) {
        // A start that fails to read is shown as written, so one bad text never stops the plan.
        return iso;
    }
}

}  // namespace

const char* actionText(PassPlan::Action action) {
    switch (action) {
        case PassPlan::Action::InsertOnGoogle:
            return "new on Google";
        case PassPlan::Action::ChangeOnGoogle:
            return "change on Google";
        case PassPlan::Action::DeleteOnGoogle:
            return "delete on Google";
        case PassPlan::Action::WriteLocally:
            return "write into the agenda";
        case PassPlan::Action::DeleteLocally:
            return "delete from the agenda";
        case PassPlan::Action::NotWritable:
            return "not written (all-day event)";
        case PassPlan::Action::HeldBack:
            return "deletion held back";
        case PassPlan::Action::Conflict:
            return "conflict";
        case PassPlan::Action::Note:
            return "note";
    }
    // Reached only for a value outside the enumerators, since each of them returns above.
    return "";
}

void PassPlan::add(const std::string& agenda, Action action, const TEvent& e, std::string detail) {
    FItems.push_back(
        {agenda, action, startText(e.startdateTime.str()), e.summary, std::move(detail)});
}

void PassPlan::note(const std::string& agenda, std::string detail) {
    FItems.push_back({agenda, Action::Note, "", "", std::move(detail)});
}

void PassPlan::conflict(const ConflictRecord& r) {
    // The kept version is the agenda's when it won and Google's otherwise; the detail reads as:
    // winner wins (change updated), over "lost summary" (change updated).
    const ConflictVersion& kept = r.agendaWins ? r.local : r.google;
    const ConflictVersion& lost = r.agendaWins ? r.google : r.local;
    FItems.push_back({r.agenda, Action::Conflict, startText(kept.start), kept.summary,
                      r.winner() + " wins (" + kept.change + " " + kept.updated + "), over \"" +
                          lost.summary + "\" (" + lost.change + " " + lost.updated + ")"});
}

void PassPlan::toGoogle(const std::string& agenda, const TEvent& e, bool heldBack) {
    // A row with no change kind adds no item.
    if (!e.change) return;  // nothing is sent for it
    switch (*e.change) {
        case ChangeKind::Insert:
            return add(agenda, Action::InsertOnGoogle, e);
        case ChangeKind::Change:
            return add(agenda, Action::ChangeOnGoogle, e);
        case ChangeKind::Deletion:
            return add(agenda, heldBack ? Action::HeldBack : Action::DeleteOnGoogle, e);
    }
}

void PassPlan::fromGoogle(const std::string& agenda, const TEvent& g, const PassSummary& before,
                          const PassSummary& after) {
    // Only the first counter found to have grown decides, in this order; if none grew, no item is
    // added.
    if (after.writtenLocally > before.writtenLocally)
        add(agenda, Action::WriteLocally, g);
    else if (after.deletedLocally > before.deletedLocally)
        add(agenda, Action::DeleteLocally, g, "event " + g.id);  // Google keeps only its id
    else if (after.skipped > before.skipped)
        add(agenda, Action::NotWritable, g);
    else if (after.failures > before.failures)
        add(agenda, Action::Note, g, "could not be read from the agenda (see the messages)");
}

int PassPlan::count(Action action) const {
    // Counts across every agenda in the plan.
    return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                          [&](const Item& i) { return i.action == action; }));
}

std::string PassPlan::text() const {
    std::string out;
    std::string agenda;
    bool first = true;
    for (const Item& i : FItems) {
        // A header is written whenever the agenda differs from the previous item's, so an agenda
        // that comes back after another gets a second header.
        if (first || i.agenda != agenda) {
            out += "Agenda " + i.agenda + ":\n";
            agenda = i.agenda;
            first = false;
        }
        out += std::string("  ") + actionText(i.action) + ":";
        if (!i.start.empty()) out += " " + i.start;
        if (!i.text.empty()) out += " \"" + i.text + "\"";
        // With neither a start nor a text, as for a note, the detail follows after a space;
        // otherwise it follows after " - ".
        if (!i.detail.empty()) out += (i.start.empty() && i.text.empty() ? " " : " - ") + i.detail;
        out += "\n";
    }
    // An empty plan prints only this line.
    if (FItems.empty()) out += "Nothing to do.\n";
    return out;
}

}  // namespace ovag
