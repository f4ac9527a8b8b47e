/*
 * Carries one Google event into the agenda table and counts each outcome in the shared
 * PassSummary. Cancellations go to AgendaTable::applyCancellation and timed events to
 * AgendaTable::writeEvent; all-day events are only logged. When a SyncState is given, it is
 * updated after each step. Exceptions from the table become a failed StepResult, so the caller's
 * pass goes on.
 */
#include "sync/ApplyGoogle.h"

#include <exception>

namespace ovag {

LocalWriter::LocalWriter(const EngineEnvironment& env, AgendaTable& table, std::string agendaName,
                         int syncMethod, PassSummary& summary, SyncState* state)
    : FEnv(env),
      FTable(table),
      FAgendaName(std::move(agendaName)),
      FSyncMethod(syncMethod),
      FSummary(summary),
      FState(state) {}

StepResult LocalWriter::AggiornaOrvanta(const TEvent& A, bool googleWon) {
    try {
        // A substring match: any status containing "cancelled" counts.
        if (A.status.find("cancelled") != std::string::npos) {
            // An empty id skips the table. The count rises only when the table reports it acted.
            if (!A.id.empty() && FTable.applyCancellation(A.id.str(), FSyncMethod))
                ++FSummary.deletedLocally;
            // The kept state is dropped even when no row was linked.
            if (FState) FState->forget(A.id.str());
            return StepResult::done();
        }
        if (A.startdateTime.empty()) {
            // An all-day event has no time of day: it has no slot in the agenda.
            FEnv.log("Evento Google senza orario (tutto il giorno) non scritto nell'agenda " +
                     FAgendaName + ": " + A.summary + " " + A.id);
            ++FSummary.skipped;
            return StepResult::done();
        }
        // The kept state is passed as a callback, not a value, so the lookup runs inside
        // writeEvent only if it calls it.
        const RowWrite w = FTable.writeEvent(
            A, [&]() -> const KeptState* { return FState ? FState->find(A.id.str()) : nullptr; },
            googleWon);
        if (w.written) ++FSummary.writtenLocally;
        if (w.conflict) {
            ++FSummary.conflicts;
            FEnv.settled(FAgendaName, *w.conflict, A, w.agendaWins);
        }
        // Stored only when the write reports what both sides now hold; rowTime goes with it.
        if (FState && w.holds)
            FState->keep(A.id.str(), KeptState{*w.holds, A.etag.str(), A.updated.str()},
                         w.rowTime);
        // Held but without a row time means this row must be read again by the next pass.
        if (w.holds && !w.rowTime) FRowsLeftToRead = true;
        return StepResult::done();
    } catch (const std::exception& e) {
        const std::string line =
            "Errore aggiornamento " + A.summary + " " + A.startdateTime + ": " + e.what();
        FEnv.log(line);
        ++FSummary.failures;
        return StepResult::failed(line);
    }
}

}  // namespace ovag
