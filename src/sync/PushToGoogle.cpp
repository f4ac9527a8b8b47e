#include "sync/PushToGoogle.h"

#include <exception>

#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"

namespace ovag {

GooglePush::GooglePush(const EngineEnvironment& env, const GoogleConfig& google,
                       GoogleAuthorization& auth, AgendaTable& table, std::string calendarId,
                       DateTime stamp, PassSummary& summary)
    : FEnv(env),
      FGoogle(google),
      FAuth(auth),
      FTable(table),
      FCalendarId(std::move(calendarId)),
      FStamp(stamp),
      FSummary(summary) {}

std::string GooglePush::eventsPath(const std::string& eventId) const {
    std::string path = "calendar/v3/calendars/" + pathId(FCalendarId) + "/events";
    if (!eventId.empty()) path += "/" + pathId(eventId);
    return path;
}

StepResult GooglePush::AggiornaGoogle(TEvent& A, std::optional<ChangeKind> kind) {
    if (!kind) return StepResult::failed("modifica senza tipo: non inviata");
    if (!FAuth.ControlloValiditaAccesstoken())
        return StepResult::failed("accesso a Google non rinnovato");
    switch (*kind) {
        case ChangeKind::Insert:
            return insert(A);
        case ChangeKind::Change:
            return change(A);
        case ChangeKind::Deletion:
            return remove(A);
    }
    return StepResult::failed("tipo di modifica sconosciuto");
}

StepResult GooglePush::insert(TEvent& A) {
    // The row is found again by the slot it was read from: the start Google returns is in the
    // calendar's zone, which need not be the computer's.
    const DateTime data = A.data, ora = A.ora;
    const std::string body = A.ToStr();
    GoogleReply r;
    try {
        r = GoogleRequest(FGoogle, FAuth.AccessToken()).post(eventsPath(), body);
    } catch (const std::exception& e) {
        const std::string line = std::string("Err Ins in Google: ") + e.what() + " Evento: " + body;
        FEnv.log(line);
        ++FSummary.failures;
        return StepResult::failed(line);
    }
    const nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
    if (!textOf(reply, "kind").empty()) {
        A.FromSO(reply);
        FTable.linkInserted(data, ora, A.id, FStamp);
        ++FSummary.sentToGoogle;
        return StepResult::done();
    }
    const std::string line =
        "Errore nell'inserimento dell' appuntamento con id " + A.id + ", " + compactReply(r.body);
    if (reply.is_discarded() || hasError(reply)) FEnv.log(line);
    ++FSummary.failures;
    return StepResult::failed(line);
}

StepResult GooglePush::change(TEvent& A) {
    A.creatordisplayName = "Vexo";
    A.kind = "calendar#event";
    const std::string body = A.ToStr();
    try {
        const GoogleReply r =
            GoogleRequest(FGoogle, FAuth.AccessToken()).patch(eventsPath(A.id), body);
        if (r.status >= 200 && r.status < 300) {
            ++FSummary.sentToGoogle;
            return StepResult::done();
        }
        const std::string line = "Err Mod in Google: HTTP " + std::to_string(r.status) + " " +
                                 compactReply(r.body) + " Evento: " + A.id;
        FEnv.log(line);
        ++FSummary.failures;
        return StepResult::failed(line);
    } catch (const std::exception& e) {
        const std::string line = std::string("Err Mod in Google: ") + e.what() + " Evento: " + body;
        FEnv.log(line);
        ++FSummary.failures;
        return StepResult::failed(line);
    }
}

StepResult GooglePush::remove(const TEvent& A) {
    try {
        GoogleRequest(FGoogle, FAuth.AccessToken()).del(eventsPath(A.id));
    } catch (const net::TransportError& e) {
        // Google never heard of it: the deletion stays logged and is tried next pass.
        const std::string line =
            std::string("Err Canc in Google: ") + e.what() + " Evento: " + A.id;
        FEnv.log(line);
        ++FSummary.failures;
        return StepResult::failed(line);
    } catch (const std::exception&) {
        // Any other failure: Google answered; the deletion is done or was refused.
    }
    FTable.forgetDeletion(A.id);
    ++FSummary.deletedOnGoogle;
    return StepResult::done();
}

}  // namespace ovag
