// The association job: one agenda of each database bound to the Google calendar the user picks,
// or its binding removed. The dialog is the user side's (Interaction::chooseAgendaCalendar).
#include <exception>

#include "base/Text.h"
#include "db/Connection.h"
#include "db/GoogleTableVerify.h"
#include "db/LoginCloud.h"
#include "sync/AgendaTable.h"
#include "sync/SyncGoogle.h"

namespace ovag {

// databasesOf logs any problem found in the JSON; the entries it did read still go through the
// association.
void TSyncGoogle::doAssocia(const std::string& JSON, const std::string& nameAgenda) {
    doAssocia(databasesOf(JSON), nameAgenda);
}

void TSyncGoogle::doAssocia(const DatabaseList& databases, const std::string& nameAgenda) {
    // When login fails, loggedIn marks it in the summary and no database is opened.
    if (!loggedIn()) return;
    for (const DatabaseEntry& entry : databases) {
        try {
            if (!leggiImpostazioni(entry)) continue;
            const std::unique_ptr<TCalendarList> g = ListaAgendeGoogle();
            AgendaAssociation question;
            // ListaAgendeGoogle returns an empty list rather than null when listing fails, so the
            // dialog may offer no calendars.
            for (const auto& c : *g) question.calendars.emplace_back(c->Fsummary, c->Fid);
            question.agenda = nameAgenda;
            question.accessToken = FAuth.AccessToken();
            question.interv = FDatabaseSettings.intervallo;
            TCalendar* L = nullptr;
            for (const auto& c : FCalendarList) {
                // The agenda is matched by summary, ignoring ASCII case; the first match wins.
                if (lowerAscii(c->Fsummary) == lowerAscii(nameAgenda)) {
                    L = c.get();
                    break;
                }
            }
            if (L) {
                question.boundId = L->Fid;
                question.bound = true;
            }
            const AssociationChoice choice = FEnv.interaction->chooseAgendaCalendar(question);
            // The dialog is shown even when no agenda matched, but its answer is then dropped.
            if (!L) continue;
            // Result 1 with an id binds the agenda and checks its deletion-log trigger. Result 3
            // clears the binding and unlinks every row. Any other answer changes nothing.
            if (choice.result == 1 && !choice.calendarId.empty()) {
                FSettings.ScriviChiave(L->Fsummary, choice.calendarId, "Googleid");
                SalvaImpostazioni(false, false);
                TTableAgVerify::VerificaTrigger(*FDatabase, L->TabAgenda());
            } else if (choice.result == 3) {
                FSettings.ScriviChiave(L->Fsummary, "", "Googleid");
                SalvaImpostazioni(false, false);
                AgendaTable(*FDatabase, L->TabAgenda(), "", FCodePageText).unlinkAll();
            }
        } catch (const std::exception& e) {
            FEnv.log("Errore nell'associazione dell'agenda " + nameAgenda + " del database " +
                     maskedDatabasePath(entry.path) + ": " +
                     maskedDatabaseMessage(e.what(), entry.path, entry.password));
        }
    }
}

}  // namespace ovag
