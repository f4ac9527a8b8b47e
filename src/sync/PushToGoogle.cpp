// Sending one local change (insert, change, deletion) to the Google calendar of the agenda.
#include <exception>

#include "db/Connection.h"
#include "db/Query.h"
#include "net/HttpsRequest.h"
#include "settings/DiagnosticLog.h"
#include "sync/GoogleRequest.h"
#include "sync/SyncGoogle.h"

namespace ovag {

bool TSyncGoogle::AggiornaGoogle(TEvent& A, int Tipo) {
    TCalendar* cal = FCalendarList.CurCalendar();
    if (!cal || !ControlloValiditaAccesstoken()) return false;
    const std::string events = "calendar/v3/calendars/" + pathId(cal->Fid) + "/events";
    const GoogleRequest google(FGoogle, FAccessToken);

    switch (Tipo) {
        case 0: {
            // The row is found again by the slot it was read from: the start Google returns is
            // in the calendar's zone, which need not be the computer's.
            const DateTime data = A.data, ora = A.ora;
            const std::string body = A.ToStr();
            GoogleReply r;
            try {
                r = google.post(events, body);
            } catch (const std::exception& e) {
                ScriviLog(std::string("Err Ins in Google: ") + e.what() + " Evento: " + body);
                return false;
            }
            const nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
            if (!textOf(reply, "kind").empty()) {
                A.FromSO(reply);
                db::Query q(*DBAgenda, "update " + cal->TabAgenda() +
                                           " set ENTRYID = :ENTRYID, "
                                           "LASTMODIFICATIONTIME=:LASTMODIFICATIONTIME where DATA "
                                           "= :DATA and ORA = :ORA ");
                q.setDateTime("LASTMODIFICATIONTIME", FInitSync);
                q.setText("ENTRYID", A.id);
                q.setDate("DATA", data);
                q.setTime("ORA", ora);
                q.prepare();
                q.execSql();
                ++FSummary.sentToGoogle;
                return true;
            }
            if (reply.is_discarded() || hasError(reply)) {
                ScriviLog("Errore nell'inserimento dell' appuntamento con id " + A.id + ", " +
                          compactReply(r.body));
            }
            ++FSummary.failures;
            return false;
        }
        case 1: {
            A.creatordisplayName = "Vexo";
            A.kind = "calendar#event";
            const std::string body = A.ToStr();
            try {
                const GoogleReply r = google.patch(events + "/" + pathId(A.id), body);
                if (r.status >= 200 && r.status < 300) {
                    ++FSummary.sentToGoogle;
                } else {
                    ++FSummary.failures;
                }
            } catch (const std::exception& e) {
                ScriviLog(std::string("Err Mod in Google: ") + e.what() + " Evento: " + body);
                ++FSummary.failures;
            }
            return false;
        }
        case 2: {
            try {
                google.del(events + "/" + pathId(A.id));
            } catch (const net::TransportError& e) {
                // Google never heard of it: the deletion stays logged and is tried next pass.
                ScriviLog(std::string("Err Canc in Google: ") + e.what() + " Evento: " + A.id);
                ++FSummary.failures;
                return true;
            } catch (const std::exception&) {
                // Any other failure: Google answered; the deletion is done or was refused.
            }
            db::Query q(*DBAgenda, "delete from LOG_GOOGLE where ENTRYID = :ENTRYID");
            q.setText("ENTRYID", A.id);
            q.prepare();
            q.execSql();
            ++FSummary.deletedOnGoogle;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ovag
