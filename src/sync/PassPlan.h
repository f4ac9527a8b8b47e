// The plan of a dry run: what a pass would do, gathered from the engine's own decisions while
// nothing is written (see EngineEnvironment::plan). Each agenda's changes in the order a pass
// makes them: local changes to Google first, then Google's changes into the agenda.
#pragma once

#include <string>
#include <vector>

#include "sync/ConflictJournal.h"
#include "sync/GoogleCalendar.h"
#include "sync/PassSummary.h"

namespace ovag {

class PassPlan {
  public:
    enum class Action {
        InsertOnGoogle,
        ChangeOnGoogle,
        DeleteOnGoogle,
        WriteLocally,
        DeleteLocally,
        NotWritable,  // an all-day Google event: no slot in the agenda
        HeldBack,     // a deletion waiting for confirm-deletions
        Conflict,     // settled by the pairing; `detail` names the winner
        Note,         // anything else the pass would do (`detail`)
    };
    struct Item {
        std::string agenda;
        Action action;
        std::string start;  // the appointment's start text
        std::string text;   // its text (summary)
        std::string detail;
    };

    void add(const std::string& agenda, Action action, const TEvent& e, std::string detail = {});
    void note(const std::string& agenda, std::string detail);
    void conflict(const ConflictRecord& record);
    // A local change a pass would send to Google (`heldBack`: a deletion held back).
    void toGoogle(const std::string& agenda, const TEvent& e, bool heldBack);
    // What writing the Google change `g` did to the counts of a pass (from `before` to
    // `after`): written, deleted or not writable; nothing when it would change nothing.
    void fromGoogle(const std::string& agenda, const TEvent& g, const PassSummary& before,
                    const PassSummary& after);

    const std::vector<Item>& items() const { return FItems; }
    int count(Action action) const;
    // For the administrator: one line per item under a line per agenda.
    std::string text() const;

  private:
    std::vector<Item> FItems;
};

const char* actionText(PassPlan::Action action);

}  // namespace ovag
