#include "sync/PushToGoogle.h"

#include <exception>

#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"

namespace ovag {

GooglePush::GooglePush(const EngineEnvironment& env, const GoogleConfig& google,
                       GoogleAuthorization& auth, AgendaTable& table, std::string calendarId,
                       const SyncWindow& window, PassSummary& summary, SyncState* state)
    : FEnv(env),
      FGoogle(google),
      FAuth(auth),
      FTable(table),
      FCalendarId(std::move(calendarId)),
      FStamp(window.initSync),
      // To the second: the last-sync time is read back from its text.
      FStampWithId(DateTime::compareToSecond(window.lastSync, window.initSync) < 0),
      FSummary(summary),
      FState(state) {}

std::string GooglePush::eventsPath(const std::string& eventId) const {
    std::string path = "calendar/v3/calendars/" + pathId(FCalendarId) + "/events";
    if (!eventId.empty()) path += "/" + pathId(eventId);
    return path;
}

GoogleRequest GooglePush::google() const {
    return GoogleRequest(FEnv, FGoogle, FAuth.AccessToken(), FAuth.renewal());
}

StepResult GooglePush::AggiornaGoogle(TEvent& A, std::optional<ChangeKind> kind) {
    if (!kind) return StepResult::done();  // a logged row of no known kind asks for nothing
    if (*kind != ChangeKind::Insert && !usableEventId(A.id.str())) {
        // Whoever wrote such an ENTRYID, it must not become a request on the calendar itself.
        return refused("Appuntamento con ENTRYID non valido (\"" + A.id +
                           "\") non inviato a Google: " + A.startdateTime,
                       false);
    }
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

StepResult GooglePush::refused(const std::string& line, bool again) {
    FEnv.logOnceADay(line);
    ++FSummary.failures;
    return again ? StepResult::failed(line) : StepResult::givenUp(line);
}

bool GooglePush::reserve(TEvent& A) {
    const std::string id = newEventId();
    const auto stamp =
        FStampWithId ? std::optional(RowStamp{FStamp, A.LastModification}) : std::nullopt;
    if (!FTable.reserveEventId(A.data, A.ora, id, stamp)) {
        FEnv.log("Appuntamento non più da inviare (cancellato o già collegato): " +
                 A.startdateTime);
        return false;
    }
    A.id = id;
    return true;
}

void GooglePush::record(std::function<void()> write) {
    if (FDefer) {
        FRecords.push_back(std::move(write));
    } else {
        write();
    }
}

void GooglePush::keepState(const TEvent& A, const RowDigest& sent, const nlohmann::json& reply,
                           DateTime rowTime) {
    if (!FState) return;
    record([this, id = A.id.str(), state = KeptState{sent, textOf(reply, "etag"),
                                                    textOf(reply, "updated")},
            rowTime] { FState->keep(id, state, rowTime); });
}

void GooglePush::flush() {
    if (FRecords.empty()) return;
    std::vector<std::function<void()>> records;
    records.swap(FRecords);
    FTable.inTransaction([&] {
        for (const auto& write : records) write();
    });
}

StepResult GooglePush::insert(TEvent& A) {
    if (A.id.empty() && !reserve(A)) return StepResult::done();
    return post(A, FStampWithId);
}

StepResult GooglePush::post(TEvent& A, bool stamped) {
    const std::string body = A.ToStr();
    const DateTime seen = A.LastModification;  // the reply replaces it with Google's time
    const RowDigest sent = RowDigest::of(A);   // and its fields with Google's
    GoogleReply r;
    try {
        r = google().post(eventsPath(), body);
    } catch (const std::exception& e) {
        // Google may have made it: the rows keep the id, and the next attempt names it again.
        return refused(std::string("Err Ins in Google: ") + e.what() + " Evento: " + body, true);
    }
    const nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
    const bool made = r.status >= 200 && r.status < 300 && !textOf(reply, "kind").empty();
    // 409: an earlier attempt whose answer never came back (or libcurl's own second sending
    // of it on a fresh connection) made the event already.
    if (made || r.status == 409) {
        if (made)
            A.FromSO(reply);
        else
            FEnv.log(
                "Appuntamento già presente su Google (risposta precedente persa), collegato: " +
                A.id);
        if (!stamped)
            record([this, id = A.id.str(), seen] {
                FTable.linkInserted(id, RowStamp{FStamp, seen});
            });
        // The rows hold the stamp, unless changed meanwhile (then read again next pass).
        keepState(A, sent, made ? reply : nlohmann::json::object(), FStamp);
        ++FSummary.sentToGoogle;
        return StepResult::done();
    }
    // A 2xx without a readable event may still have made it, as may a server error: the id
    // stays. A refusal for good unlinks the rows, which stay offered for a day as new.
    const bool again = worthSendingAgain(r.status);
    if (!again) record([this, id = A.id.str()] { FTable.releaseEventId(id); });
    return refused("Errore nell'inserimento dell' appuntamento con id " + A.id + ", HTTP " +
                       std::to_string(r.status) + " " + compactReply(r.body),
                   again);
}

StepResult GooglePush::change(TEvent& A) {
    A.creatordisplayName = "Vexo";
    A.kind = "calendar#event";
    const std::string body = A.ToPatch();
    GoogleReply r;
    try {
        r = google().patch(eventsPath(A.id.str()), body);
    } catch (const std::exception& e) {
        return refused(std::string("Err Mod in Google: ") + e.what() + " Evento: " + body, true);
    }
    // Google answers a change with the event: anything else did not come from it.
    if (const nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
        r.status >= 200 && r.status < 300 && reply.is_object()) {
        keepState(A, RowDigest::of(A), reply, A.LastModification);
        ++FSummary.sentToGoogle;
        return StepResult::done();
    }
    // An id chosen here whose insert never arrived (its answer lost, the process stopped
    // before sending it): the appointment is sent as new under that id.
    if (r.status == 404 && isClientEventId(A.id.str())) return post(A, false);
    return refused("Err Mod in Google: HTTP " + std::to_string(r.status) + " " +
                       compactReply(r.body) + " Evento: " + A.id,
                   worthSendingAgain(r.status));
}

StepResult GooglePush::remove(const TEvent& A) {
    GoogleReply r;
    try {
        r = google().del(eventsPath(A.id.str()));
    } catch (const std::exception& e) {
        // Google never heard of it: the deletion stays logged and is tried next pass.
        return refused(std::string("Err Canc in Google: ") + e.what() + " Evento: " + A.id, true);
    }
    // Done, or already gone: the logged deletion has arrived. Any other answer keeps it logged,
    // so that every pass tries it again; a 2xx with a page instead of Google's empty body did
    // not come from Google.
    const bool confirmed =
        r.status >= 200 && r.status < 300 &&
        (r.body.empty() || !nlohmann::json::parse(r.body, nullptr, false).is_discarded());
    if (confirmed || r.status == 404 || r.status == 410) {
        record([this, id = A.id.str()] {
            FTable.forgetDeletion(id);
            if (FState) FState->forget(id);
        });
        ++FSummary.deletedOnGoogle;
        return StepResult::done();
    }
    return refused("Err Canc in Google: HTTP " + std::to_string(r.status) + " " +
                       compactReply(r.body) + " Evento: " + A.id,
                   worthSendingAgain(r.status));
}

}  // namespace ovag
