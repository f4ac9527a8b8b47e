#include "sync/ApplyGoogle.h"

#include <exception>

namespace ovag {

LocalWriter::LocalWriter(const EngineEnvironment& env, AgendaTable& table, std::string agendaName,
                         int syncMethod, PassSummary& summary)
    : FEnv(env),
      FTable(table),
      FAgendaName(std::move(agendaName)),
      FSyncMethod(syncMethod),
      FSummary(summary) {}

StepResult LocalWriter::AggiornaOrvanta(const TEvent& A) {
    try {
        if (A.status.find("cancelled") != std::string::npos) {
            if (!A.id.empty() && FTable.applyCancellation(A.id.str(), FSyncMethod))
                ++FSummary.deletedLocally;
            return StepResult::done();
        }
        if (A.startdateTime.empty()) {
            // An all-day event has no time of day: it has no slot in the agenda.
            FEnv.log("Evento Google senza orario (tutto il giorno) non scritto nell'agenda " +
                     FAgendaName + ": " + A.summary + " " + A.id);
            ++FSummary.skipped;
            return StepResult::done();
        }
        if (FTable.writeEvent(A)) ++FSummary.writtenLocally;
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
