// The guard against mass deletions: a pass that would delete more than a set share of an
// agenda's appointments on either side (a calendar emptied by mistake on Google, an agenda
// emptied by mistake here) does not apply those deletions until the administrator confirms them
// (`OVAgGoogleSvc confirm-deletions AGENDA`). The bounds and the confirmations live in
// OVAgGoogle.ini:
//   [Database] MassDeletionMinimum (default 20), MassDeletionPercent (default 50)
//   [ConfermaCancellazioni] AGENDA=1   — written by the command, used up by the next pass
//   [CancellazioniTrattenute] AGENDA=what is held — written by a pass that holds deletions back,
//                                removed by the first pass that holds none for the agenda
#pragma once

#include <string>
#include <vector>

#include "base/IniDocument.h"

namespace ovag {

class DeletionGuard {
  public:
    // The bounds and confirmations of OVAgGoogle.ini in `applicationDirectory`.
    explicit DeletionGuard(std::string applicationDirectory);

    // Whether `deletions` can need a confirmation at all (more than the minimum): below it
    // nothing about the agenda needs to be counted.
    bool aboveMinimum(int deletions) const { return deletions > FMinimum; }
    // Whether deleting `deletions` of `total` appointments needs a confirmation: more than the
    // minimum and more than the percentage.
    bool needsConfirmation(int deletions, int total) const;
    // Whether the deletions of `agenda` are confirmed; `useUp` removes the confirmation.
    bool confirmed(const std::string& agenda) const;
    void useUp(const std::string& agenda) const;
    // Records that this pass holds back deletions of `agenda` (`what`: how many, of what), or,
    // with `what` empty, that it holds none; writes the file only when that changes.
    void recordHeld(const std::string& agenda, const std::string& what) const;

    struct Held {
        std::string agenda, what;
    };
    // The agendas whose deletions the last pass held back, as it recorded them.
    static std::vector<Held> held(const std::string& applicationDirectory);
    // Records the confirmation for `agenda` (the administrator's command).
    static void confirm(const std::string& applicationDirectory, const std::string& agenda);

  private:
    std::string FDirectory;
    IniDocument FSettings;  // OVAgGoogle.ini as the pass found it
    int FMinimum = 20;
    int FPercent = 50;
};

}  // namespace ovag
