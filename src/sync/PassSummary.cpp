/*
 * Renders a pass's counts as one Italian line for the log and a command-line run.
 */
#include "sync/PassSummary.h"

namespace ovag {

std::string PassSummary::text() const {
    // A failed login replaces every count, since no database was reached.
    if (loginFailed) return "Accesso a Google non riuscito: nessun database sincronizzato";
    // Counts come in a fixed order: commas join related pairs and semicolons separate the groups.
    return "Database sincronizzati: " + std::to_string(databases) +
           ", non sincronizzati: " + std::to_string(databasesFailed) +
           "; agende: " + std::to_string(agendas) +
           "; inviati a Google: " + std::to_string(sentToGoogle) +
           ", cancellati su Google: " + std::to_string(deletedOnGoogle) +
           "; scritti in agenda: " + std::to_string(writtenLocally) +
           ", cancellati in agenda: " + std::to_string(deletedLocally) +
           "; conflitti: " + std::to_string(conflicts) +
           "; eventi non scrivibili: " + std::to_string(skipped) +
           "; errori: " + std::to_string(failures);
}

}  // namespace ovag
