/*
 * Talks to Google's calendar list and calendars endpoints, building a fresh GoogleRequest for each
 * call from the shared environment, config, token reference and renewal hook. list pages through
 * the calendar list, keeps the entries an agenda may bind to, and gives each one the sync token
 * held in the agenda settings. Both create overloads post a three-field body and copy Google's
 * reply into a calendar. Failures are logged and returned as nullptr, nothing or false instead of
 * thrown.
 */
#include "sync/GoogleCalendars.h"

#include <exception>
#include <optional>
#include <set>

#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"

namespace ovag {
namespace {

constexpr const char* kCalendarList = "calendar/v3/users/me/calendarList";
constexpr const char* kCalendars = "calendar/v3/calendars";

// Only a JSON boolean true counts: a missing member, the string "true" or a number all give false,
// so such an entry is kept.
bool isTrue(const nlohmann::json& obj, const char* name) {
    const auto it = obj.find(name);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Copies a member into `field` when present and non-empty, dequoted or as it stands.
void copyMember(const nlohmann::json& obj, const char* name, std::string& field, bool dequote) {
    // An empty text leaves `field` as it was, so a member that is missing from the entry never
    // wipes a value already held.
    const std::string v = textOf(obj, name);
    if (!v.empty()) field = dequote ? dequoted(v) : v;
}

// No account has more pages of calendars than this.
constexpr std::size_t kMostPages = 1000;

// A calendar-list entry as a calendar, with the sync token the settings hold for it.
std::unique_ptr<TCalendar> calendarOf(const nlohmann::json& entry, const AgendaSettings& settings) {
    auto cal = std::make_unique<TCalendar>();
    cal->FEscludiFromSync = false;
    copyMember(entry, "id", cal->Fid, true);
    copyMember(entry, "kind", cal->FKind, true);
    copyMember(entry, "etag", cal->Fetag, true);
    copyMember(entry, "summary", cal->Fsummary, true);
    copyMember(entry, "timeZone", cal->FtimeZone, true);
    copyMember(entry, "location", cal->Flocation, true);
    copyMember(entry, "colorId", cal->FcolorId, true);
    copyMember(entry, "backgroundColor", cal->FbackgroundColor, true);
    copyMember(entry, "foregroundColor", cal->FforegroundColor, true);
    copyMember(entry, "accessRole", cal->FaccessRole, true);
    // The token is looked up under the id copied at the top, so that copy must come first; when
    // nothing is stored the token is empty.
    cal->setNextSyncToken(settings.LeggiChiave(cal->Fid, "nextSyncToken", ""));
    return cal;
}

void fillFromReply(const nlohmann::json& reply, TCalendar& cal) {
    // Taken even when empty, unlike the members below; createCalendar passes on only replies with
    // a non-empty id, and here nothing is dequoted.
    cal.Fid = textOf(reply, "id");
    copyMember(reply, "kind", cal.FKind, false);
    copyMember(reply, "etag", cal.Fetag, false);
    copyMember(reply, "summary", cal.Fsummary, false);
    copyMember(reply, "timeZone", cal.FtimeZone, false);
    copyMember(reply, "location", cal.Flocation, false);
}

// Both names are needed to create an agenda's calendar; a missing one is logged.
bool calendarNamesGiven(const EngineEnvironment& env, const std::string& name,
                        const std::string& table) {
    if (name.empty()) {
        env.log("Errore Crea Calendario - Nome calendario non impostato");
        return false;
    }
    if (table.empty()) {
        env.log("Errore Crea Calendario - Nome tabella non impostato");
        return false;
    }
    return true;
}

// Creates a Google calendar; its resource, or nothing (logged) when none was created.
std::optional<nlohmann::json> createCalendar(const EngineEnvironment& env,
                                             const GoogleRequest& google,
                                             const nlohmann::ordered_json& body,
                                             const char* failurePrefix) {
    std::string text;
    nlohmann::json reply;
    // The request and the parse share one try, so a network failure and an unreadable body are
    // both logged under `failurePrefix`.
    try {
        text = google.post(kCalendars, body.dump()).body;
        reply = parseReply(text);
    } catch (const std::exception& e) {
        env.log(failurePrefix + std::string(e.what()));
        return std::nullopt;
    }
    // A reply without an id creates no calendar; it is logged only when it carries an error
    // member, otherwise nothing comes back silently.
    if (textOf(reply, "id").empty()) {
        if (hasError(reply)) env.log("Errore in CreaCalendario " + compactReply(text));
        return std::nullopt;
    }
    return reply;
}

}  // namespace

GoogleCalendars::GoogleCalendars(const EngineEnvironment& env, const GoogleConfig& google,
                                 const std::string& accessToken, TokenRenewal renew)
    : FEnv(env), FGoogle(google), FAccessToken(accessToken), FRenew(std::move(renew)) {}

std::unique_ptr<TCalendarList> GoogleCalendars::list(const AgendaSettings& settings) const {
    auto list = std::make_unique<TCalendarList>();
    // Page tokens already followed, so that a token handed back twice stops the loop.
    std::set<std::string> pagesSeen;
    std::string pageToken;
    try {
        // Every page: a calendar on a later page is as bound as one on the first.
        for (;;) {
            const std::string path =
                pageToken.empty()
                    ? std::string(kCalendarList)
                    : std::string(kCalendarList) + "?pageToken=" + net::URLEncode(pageToken);
            const GoogleReply r = GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew).get(path);
            const nlohmann::json reply = parseReply(r.body);
            // A failed page discards the whole listing, including the calendars gathered from
            // earlier pages.
            if (hasError(reply) || !reply.is_object()) {
                FEnv.log("Errore in lista calendari " + compactReply(r.body) + " (HTTP " +
                         std::to_string(r.status) + ")");
                return nullptr;
            }
            const auto items = reply.find("items");
            if (items != reply.end() && items->is_array()) {
                for (const auto& entry : *items) {
                    if (isTrue(entry, "primary")) continue;
                    if (textOf(entry, "id").find("v.calendar") != std::string::npos) continue;
                    // An entry with etag "0" ends the listing at once: it and every later entry,
                    // on this page and on the pages after it, are left out, and what was gathered
                    // so far is returned as a success.
                    if (dequoted(textOf(entry, "etag")) == "0") return list;
                    // Add makes each calendar current, so afterwards the current calendar is the
                    // last entry kept.
                    list->Add(calendarOf(entry, settings));
                }
            }
            pageToken = textOf(reply, "nextPageToken");
            if (pageToken.empty()) return list;
            // Tokens A, B, A stop at the second A, and more than kMostPages distinct tokens stop
            // as well; both give nullptr.
            if (!pagesSeen.insert(pageToken).second || pagesSeen.size() > kMostPages) {
                FEnv.log("Lista dei calendari interrotta: le pagine non finiscono");
                return nullptr;
            }
        }
    } catch (const std::exception& e) {
        FEnv.log(std::string("errore in ListaAgendeGoogle: ") + e.what());
        return nullptr;
    }
}

bool GoogleCalendars::create(TCalendar& cal) const {
    if (!calendarNamesGiven(FEnv, cal.Fsummary, cal.TabAgenda())) return false;
    // ordered_json keeps the keys in the order they are written; the time zone is fixed, and the
    // agenda table travels in the calendar's location.
    nlohmann::ordered_json body;
    body["timeZone"] = "Europe/Rome";
    body["location"] = cal.TabAgenda();
    body["summary"] = cal.Fsummary;
    const auto reply = createCalendar(FEnv, GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew),
                                      body, "errore in AggiornaGoogle: ");
    if (!reply) return false;
    // Only id, kind, etag, summary, time zone and location are overwritten; the table and sync
    // token of `cal` stay as they were.
    fillFromReply(*reply, cal);
    return true;
}

std::unique_ptr<TCalendar> GoogleCalendars::create(const std::string& nome,
                                                   const std::string& NomeTabella) const {
    if (!calendarNamesGiven(FEnv, nome, NomeTabella)) return nullptr;
    nlohmann::ordered_json body;
    body["summary"] = nome;
    body["location"] = NomeTabella;
    body["timeZone"] = "Europe/Rome";
    const auto reply = createCalendar(FEnv, GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew),
                                      body, "errore in CreaCalendario: ");
    if (!reply) return nullptr;
    auto cal = std::make_unique<TCalendar>();
    cal->FEscludiFromSync = false;
    cal->setTabAgenda(NomeTabella);
    fillFromReply(*reply, *cal);
    return cal;
}

bool GoogleCalendars::remove(const std::string& calendarId) const {
    try {
        // The path names the entry under the calendar list; anything thrown, network or HTTP,
        // becomes false.
        GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew)
            .del(std::string(kCalendarList) + "/" + pathId(calendarId));
        return true;
    } catch (const std::exception& e) {
        FEnv.log("Rimozione del calendario " + calendarId + " non riuscita: " + e.what());
        return false;
    }
}

}  // namespace ovag
