#include "sync/GoogleEvents.h"

#include <exception>
#include <set>

#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

// No calendar has more pages than this (250 events a page).
constexpr std::size_t kMostPages = 10000;

std::string isoQueryTime(DateTime t) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", t, FormatoIso()) + ".000z";
}

std::string eventsPath(const TCalendar& cal, const std::string& query) {
    return "calendar/v3/calendars/" + pathId(cal.Fid) + "/events?" + query;
}

// An expired or unknown sync token: Google wants a full read.
bool fullSyncRequired(const GoogleReply& r, const nlohmann::json& reply) {
    if (r.status == 410) return true;
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return false;
    if (error->value("code", 0) == 410) return true;
    const auto errors = error->find("errors");
    if (errors == error->end() || !errors->is_array()) return false;
    for (const auto& e : *errors)
        if (textOf(e, "reason") == "fullSyncRequired") return true;
    return false;
}

// Reads one page of a calendar's events; false (logged) when no reply could be read.
bool fetchEvents(const EngineEnvironment& env, const GoogleRequest& google, const TCalendar& cal,
                 const std::string& query, GoogleReply& r, nlohmann::json& reply) {
    try {
        r = google.get(eventsPath(cal, query));
        reply = parseReply(r.body);
        return true;
    } catch (const std::exception& e) {
        env.log("Errore nella lettura degli eventi del calendario " + cal.Fid + ": " + e.what());
        return false;
    }
}

// The query of one page.
std::string pageQuery(const TCalendar& cal, const SyncWindow& window, DateTime today,
                      const std::string& pageToken, const std::string& strdate) {
    // Recurring events come as their occurrences, in every read: a sync token serves only
    // reads with the query it was given with.
    std::vector<std::string> parts{"singleEvents=true"};
    if (!pageToken.empty()) parts.push_back("pageToken=" + net::URLEncode(pageToken));
    if (!strdate.empty()) {
        parts.push_back("timeMin=" + isoQueryTime(textToDate(strdate)));
        parts.push_back("showDeleted=false");
    } else if (window.readsByDate()) {
        const DateTime floor = today.addDays(-7);
        parts.push_back("timeMin=" +
                        isoQueryTime(window.lastSync < floor ? floor : window.lastSync));
        parts.push_back("showDeleted=false");
    } else {
        if (!cal.nextSyncToken().empty())
            parts.push_back("syncToken=" + net::URLEncode(cal.nextSyncToken()));
        if (!window.forceOralegale) parts.push_back("showDeleted=True");
    }
    std::string query;
    for (const std::string& p : parts) query += (query.empty() ? "" : "&") + p;
    return query;
}

}  // namespace

GoogleEventReader::GoogleEventReader(const EngineEnvironment& env, const GoogleConfig& google,
                                     const std::string& accessToken, AgendaSettings& settings,
                                     TokenRenewal renew)
    : FEnv(env),
      FGoogle(google),
      FAccessToken(accessToken),
      FSettings(settings),
      FRenew(std::move(renew)) {}

void GoogleEventReader::setSyncToken(TCalendar& cal, const std::string& token) {
    cal.setNextSyncToken(token);
    FSettings.ScriviChiave(cal.Fid, token, "nextSyncToken");
}

bool GoogleEventReader::readPages(
    TCalendar& cal, const std::string& firstPageToken,
    const std::function<std::string(const std::string&)>& query,
    const std::function<void(const nlohmann::json&, const std::string&)>& onPage,
    const std::function<bool(const GoogleReply&, const nlohmann::json&)>& refusal) {
    bool readAgain = false;
    std::set<std::string> pagesSeen;
    // One request per page; every page repeats the query with the next page token.
    std::string pageToken = firstPageToken;
    for (;;) {
        const std::string q = query(pageToken);
        GoogleReply r;
        nlohmann::json reply;
        if (!fetchEvents(FEnv, GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew), cal, q, r,
                         reply))
            return false;
        if (hasError(reply) || !reply.is_object()) {
            FEnv.log("Errore nella lettura degli eventi del calendario " + cal.Fid + ": HTTP " +
                     std::to_string(r.status) + " " + compactReply(r.body));
            if (readAgain || !refusal || !refusal(r, reply)) return false;
            readAgain = true;
            pagesSeen.clear();
            pageToken = firstPageToken;
            continue;
        }
        onPage(reply, q);
        pageToken = textOf(reply, "nextPageToken");
        if (pageToken.empty()) return true;
        if (FEnv.stopRequested()) {
            // The read is left unfinished, and with it the calendar's old sync token.
            FEnv.log("Lettura degli eventi del calendario " + cal.Fid +
                     " interrotta: il servizio si arresta");
            return false;
        }
        // A page token met before, or more pages than any calendar has: Google is going round
        // in circles, and following it would never end.
        if (!pagesSeen.insert(pageToken).second || pagesSeen.size() > kMostPages) {
            FEnv.log("Lettura degli eventi del calendario " + cal.Fid +
                     " interrotta: le pagine non finiscono");
            return false;
        }
    }
}

bool GoogleEventReader::ListaAppuntamenti(TCalendar& cal, const SyncWindow& window, int slotMinutes,
                                          const std::string& nextPageToken,
                                          const std::string& strdate) {
    const DateTime today = FEnv.localNow().datePart();
    return readPages(
        cal, nextPageToken,
        [&](const std::string& pageToken) {
            return pageQuery(cal, window, today, pageToken, strdate);
        },
        [&](const nlohmann::json& reply, const std::string& query) {
            if (const auto items = reply.find("items"); items != reply.end() && items->is_array()) {
                // Changes since a sync token are all new to this side; the update-time filter
                // is for reads without one.
                const bool acceptAll = window.readsByDate() || !strdate.empty() ||
                                       query.find("syncToken=") != std::string::npos;
                for (const auto& item : *items) addEvent(cal, item, window, acceptAll, slotMinutes);
            }
            if (const std::string token = textOf(reply, "nextSyncToken"); !token.empty())
                setSyncToken(cal, token);
        },
        [&](const GoogleReply& r, const nlohmann::json& reply) {
            if (!fullSyncRequired(r, reply) || cal.nextSyncToken().empty()) return false;
            // Kept, the token would fail the same way on every pass. The calendar is read
            // again at once without it, by update time from the unchanged last sync, so that
            // nothing Google changed since then is passed over.
            setSyncToken(cal, "");
            FEnv.log("Token di sincronizzazione scaduto per " + cal.Fid +
                     ": il calendario viene riletto per intero");
            cal.Clear();
            if (FSpool) FSpool->clear();
            return true;
        });
}

PolledCalendar::Answer GoogleEventReader::changedSince(const TCalendar& cal,
                                                      const std::string& syncToken) {
    // The query of the pass's read (a token serves only the query it was given with), asking
    // for one item.
    const std::string query = "singleEvents=true&maxResults=1&syncToken=" +
                              net::URLEncode(syncToken) + "&showDeleted=True";
    GoogleReply r;
    nlohmann::json reply;
    if (!fetchEvents(FEnv, GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew), cal, query, r,
                     reply))
        return PolledCalendar::Answer::Failed;
    if (fullSyncRequired(r, reply)) return PolledCalendar::Answer::Changed;
    if (hasError(reply) || !reply.is_object()) {
        FEnv.log("Errore nella lettura degli eventi del calendario " + cal.Fid + ": HTTP " +
                 std::to_string(r.status) + " " + compactReply(r.body));
        return PolledCalendar::Answer::Failed;
    }
    const auto items = reply.find("items");
    const bool any = (items != reply.end() && items->is_array() && !items->empty()) ||
                     !textOf(reply, "nextPageToken").empty();
    return any ? PolledCalendar::Answer::Changed : PolledCalendar::Answer::Unchanged;
}

bool GoogleEventReader::readOccurrences(TCalendar& cal, DateTime from, DateTime to,
                                        int slotMinutes) {
    const std::string query = "singleEvents=true&showDeleted=false&timeMin=" +
                              isoQueryTime(LocalToUTC(from)) +
                              "&timeMax=" + isoQueryTime(LocalToUTC(to));
    const SyncWindow any;
    return readPages(
        cal, "",
        [&](const std::string& pageToken) {
            return pageToken.empty() ? query : query + "&pageToken=" + net::URLEncode(pageToken);
        },
        [&](const nlohmann::json& reply, const std::string&) {
            const auto items = reply.find("items");
            if (items == reply.end() || !items->is_array()) return;
            for (const auto& item : *items)
                if (const std::string id = textOf(item, "id");
                    !textOf(item, "recurringEventId").empty() && !cal.TrovadaId(id) &&
                    !(FSpool && FSpool->withId(id)))
                    addEvent(cal, item, any, true, slotMinutes);
        },
        {});
}

DateTime GoogleEventReader::occurrencesReadTo(const TCalendar& cal) const {
    const std::string text = FSettings.LeggiChiave(cal.Fid, kOccurrencesSection, "");
    if (text.empty()) return DateTime();
    try {
        return LeggiDataIso(text).datePart();
    } catch (const ConversionError&) {
        return DateTime();  // read again as never read
    }
}

void GoogleEventReader::setOccurrencesReadTo(const TCalendar& cal, DateTime to) {
    FSettings.ScriviChiave(cal.Fid, to == DateTime() ? "" : formatDateTime("yyyy-MM-dd", to, FormatoIso()), kOccurrencesSection);
}

bool GoogleEventReader::occurrenceOutOfRange(const nlohmann::json& item, const TEvent& event) {
    const std::string series = textOf(item, "recurringEventId");
    if (series.empty()) return false;
    FSeriesMet.insert(series);
    if (event.status == "cancelled") return false;  // its row goes wherever it is
    if (!event.startdateTime.empty()) return !FRange.holds(event.data);
    // All day: the date is all there is of its start.
    const auto start = item.find("start");
    if (start == item.end() || !start->is_object()) return false;
    try {
        return !FRange.holds(LeggiDataIso(textOf(*start, "date")).datePart());
    } catch (const ConversionError&) {
        return false;  // no slot in the agenda either way
    }
}

void GoogleEventReader::addEvent(TCalendar& cal, const nlohmann::json& item,
                                 const SyncWindow& window, bool acceptAll, int slotMinutes) {
    auto event = std::make_unique<TEvent>();
    bool readable = true;
    try {
        event->FromSO(item);
    } catch (const ConversionError& e) {
        readable = false;
        if (textOf(item, "status") != "cancelled") {
            FEnv.log("Evento Google " + textOf(item, "id") + " ignorato: " + e.what());
            return;
        }
        // Google guarantees only the id of a deleted event: its deletion still applies.
        nlohmann::json bare = item;
        for (const char* k : {"updated", "start", "end"}) bare.erase(k);
        event = std::make_unique<TEvent>();
        event->FromSO(bare);
    }
    if (occurrenceOutOfRange(item, *event)) return;
    // An occurrence in range is taken whenever it was last changed: a read without a token
    // may be the first to meet it (occurrences are read from the range's start, not from the
    // last sync), and one the agenda holds already is recognised by what its row holds.
    if (!acceptAll && textOf(item, "recurringEventId").empty()) {
        // Changed since the last sync, its second included: times are compared to the second,
        // and a change made in the second the last pass started must not be passed over.
        const bool cancelledWithoutTime =
            event->status == "cancelled" && (!readable || event->updated.empty());
        if (!cancelledWithoutTime &&
            (event->updated.empty() || event->comparaDateUpdate(window.lastSync) < 0))
            return;
    }
    event->Tempo = CalcolaTempo(event->startdateTime, event->enddateTime, slotMinutes);
    if (FSpool) {
        FSpool->add(*event);
    } else {
        cal.Add(std::move(event));
    }
}

std::string GoogleEventReader::richiediNuovoSyncToken(TCalendar& cal) {
    const std::string query = "singleEvents=true&updatedMin=" + isoQueryTime(FEnv.localNow());
    GoogleReply r;
    nlohmann::json reply;
    if (!fetchEvents(FEnv, GoogleRequest(FEnv, FGoogle, FAccessToken, FRenew), cal, query, r,
                     reply))
        return "errore in ListaAgendeGoogle";
    if (hasError(reply)) {
        FEnv.log("Errore in richiediNuovoSyncToken " + compactReply(r.body));
        return "Errore in richiediNuovoSyncToken";
    }
    if (const std::string token = textOf(reply, "nextSyncToken"); !token.empty())
        setSyncToken(cal, token);
    return {};
}

}  // namespace ovag
