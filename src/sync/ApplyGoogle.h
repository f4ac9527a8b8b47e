// Writing one Google change into the agenda table of its agenda: a cancellation deletes or
// marks the linked row (by the database's sync method), any other event is written into its
// row unless the row holds a later change.
#pragma once

#include <string>

#include "sync/AgendaTable.h"
#include "sync/ChangeKind.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleCalendar.h"
#include "sync/PassSummary.h"

namespace ovag {

class LocalWriter {
  public:
    // Writes into `table` of the agenda `agendaName`; `syncMethod` 1 deletes the rows of
    // cancelled events, any other value marks them STATO 'T'. With `state`, what both sides
    // agree on after each write is kept there (see AgendaTable::writeEvent).
    LocalWriter(const EngineEnvironment& env, AgendaTable& table, std::string agendaName,
                int syncMethod, PassSummary& summary, SyncState* state = nullptr);

    // Done also when there was nothing to write (no linked row for a cancellation, a local
    // change of the row's own) and for an all-day event, which has no slot in the agenda
    // (logged and counted as skipped). `googleWon`: the pairing settled a change made on both
    // sides for Google. A database error fails the step (logged with its reason).
    StepResult AggiornaOrvanta(const TEvent& A, bool googleWon = false);
    // Whether a write left a row to be read again by the next pass (a change of its own,
    // later than Google's, to be sent): that pass must visit the rows whatever the change
    // marks say.
    bool rowsLeftToRead() const { return FRowsLeftToRead; }

  private:
    const EngineEnvironment& FEnv;
    AgendaTable& FTable;
    std::string FAgendaName;
    int FSyncMethod;
    PassSummary& FSummary;
    SyncState* FState;
    bool FRowsLeftToRead = false;
};

}  // namespace ovag
