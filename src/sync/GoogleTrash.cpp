/*
 * Searches one calendar's Google trash and restores events from it. trashSearchRange clamps the
 * chosen range, and trashQuery turns it into a page query with times in UTC. search reads pages
 * through GoogleRequest until no nextPageToken is left, handing the cancelled events to a
 * callback. restore sends a PATCH that marks an event confirmed. Both build their GoogleRequest
 * without a token renewal, so a 401 is not retried.
 */
#include "sync/GoogleTrash.h"

#include <exception>

#include "base/FormatSettings.h"
#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"
#include "sync/MyUTCDate.h"

namespace ovag {

TrashRange trashSearchRange(DateTime start, DateTime end, DateTime today) {
    // Example: today at 15:30 gives midnight seven days back. A start ten days back is moved up to
    // that midnight, while a start two days back stays.
    const DateTime earliest = today.datePart().addDays(-7);
    if (start < earliest) start = earliest;
    // Only an end strictly before the start is changed; an equal end stays.
    if (end < start) end = start.addDays(1);
    return {start, end};
}

std::string trashQuery(const TrashRange& range, const std::string& pageToken) {
    // The pickers hold the office's wall-clock times; Google reads "Z" times as UTC, so they
    // are converted (written as they stand, the range would be off by the zone's offset).
    const auto utc = [](DateTime local) {
        return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", LocalToUTC(local), FormatoIso()) + ".000z";
    };
    std::string query;
    // Encoded: a token may hold "+" or "/", which a query would read otherwise.
    if (!pageToken.empty()) query = "pageToken=" + net::URLEncode(pageToken) + "&";
    // showDeleted=true is what makes Google list cancelled events at all.
    return query + "timeMin=" + utc(range.start) + "&timeMax=" + utc(range.end) +
           "&showDeleted=true";
}

GoogleTrash::GoogleTrash(const EngineEnvironment& env, const GoogleConfig& google,
                         std::string calendarId, std::string accessToken)
    : FEnv(env),
      FGoogle(google),
      FCalendarId(std::move(calendarId)),
      FAccessToken(std::move(accessToken)) {}

bool GoogleTrash::search(
    const TrashRange& range,
    const std::function<void(std::vector<std::unique_ptr<TEvent>>)>& onPage) const {
    // The request holds a reference to FAccessToken, so it must not outlive this object; here it
    // lives only for the call.
    const GoogleRequest request(FEnv, FGoogle, FAccessToken);
    std::string pageToken;
    do {
        nlohmann::json reply;
        // Any exception from the request or the parse ends the search as failed, and the pages
        // already passed to onPage stay handed over.
        try {
            const GoogleReply r = request.get("calendar/v3/calendars/" + pathId(FCalendarId) +
                                              "/events?" + trashQuery(range, pageToken));
            reply = parseReply(r.body);
        } catch (const std::exception& e) {
            FEnv.log(std::string("errore in ListaAgendeGoogle: ") + e.what());
            return false;
        }
        if (hasError(reply)) {
            FEnv.log("Errore in richiediNuovoSyncToken " + reply.dump());
            return false;
        }
        const auto items = reply.find("items");
        if (items != reply.end() && items->is_array() && !items->empty()) {
            std::vector<std::unique_ptr<TEvent>> cancelled;
            for (const auto& item : *items) {
                // An item FromSO cannot read is logged and skipped. Only items with status
                // cancelled are passed on, so a page may hand over an empty vector.
                auto e = std::make_unique<TEvent>();
                try {
                    e->FromSO(item);
                } catch (const std::exception& bad) {
                    FEnv.log(std::string("errore in ListaAgendeGoogle: ") + bad.what());
                    continue;
                }
                if (e->status == "cancelled") cancelled.push_back(std::move(e));
            }
            onPage(std::move(cancelled));
        }
        // An absent or non-text token ends the loop after this page.
        pageToken = textOf(reply, "nextPageToken");
    } while (!pageToken.empty());
    return true;
}

TrashRestore GoogleTrash::restore(TEvent& event) const {
    // The event is changed in place before sending, so the caller's object shows confirmed even
    // when the restore fails.
    event.creatordisplayName = "Vexo";
    event.kind = "calendar#event";
    event.status = "confirmed";
    const std::string body = event.ToStr();
    GoogleReply r;
    try {
        // The whole event is sent as the PATCH body. Any exception, including the dry-run refusal,
        // counts as Failed.
        r = GoogleRequest(FEnv, FGoogle, FAccessToken)
                .patch("calendar/v3/calendars/" + pathId(FCalendarId) + "/events/" +
                           pathId(event.id.str()),
                       body);
    } catch (const std::exception& e) {
        FEnv.log(std::string("Err Mod in Google: ") + e.what() + " Evento: " + body);
        return TrashRestore::Failed;
    }
    // Google's refusal is no restore: the event stays in the trash.
    bool refused = r.status < 200 || r.status >= 300;
    try {
        refused = refused || hasError(parseReply(r.body));
    } catch (const std::exception&) {
        refused = true;  // a 2xx that is not Google's JSON is not taken as done
    }
    if (refused) {
        FEnv.log("Err Mod in Google: " + compactReply(r.body) + " Evento: " + body);
        return TrashRestore::Refused;
    }
    return TrashRestore::Restored;
}

}  // namespace ovag
