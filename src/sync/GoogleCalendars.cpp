// The account's Google calendars: listing, the primary calendar, creating and binding.
#include <exception>
#include <optional>

#include "db/Connection.h"
#include "db/GoogleTableVerify.h"
#include "settings/DiagnosticLog.h"
#include "sync/GoogleRequest.h"
#include "sync/GoogleTokens.h"
#include "sync/ImpostazioniAgenda.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

constexpr const char* kCalendarList = "calendar/v3/users/me/calendarList";
constexpr const char* kCalendars = "calendar/v3/calendars";

bool isTrue(const nlohmann::json& obj, const char* name) {
    const auto it = obj.find(name);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Copies a member into `field` when present and non-empty, dequoted or as it stands.
void copyMember(const nlohmann::json& obj, const char* name, std::string& field, bool dequote) {
    const std::string v = textOf(obj, name);
    if (!v.empty()) field = dequote ? dequoted(v) : v;
}

void fillFromReply(const nlohmann::json& reply, TCalendar& cal) {
    cal.Fid = textOf(reply, "id");
    copyMember(reply, "kind", cal.FKind, false);
    copyMember(reply, "etag", cal.Fetag, false);
    copyMember(reply, "summary", cal.Fsummary, false);
    copyMember(reply, "timeZone", cal.FtimeZone, false);
    copyMember(reply, "location", cal.Flocation, false);
}

}  // namespace

std::unique_ptr<TCalendarList> TSyncGoogle::ListaAgendeGoogle() {
    auto list = std::make_unique<TCalendarList>();
    FListingFailed = true;
    try {
        const GoogleReply r = GoogleRequest(FGoogle, FAccessToken).get(kCalendarList);
        const nlohmann::json reply = parseReply(r.body);
        if (hasError(reply)) {
            ScriviLog("Errore in lista calendari " + compactReply(r.body));
            return std::make_unique<TCalendarList>();
        }
        const auto items = reply.find("items");
        if (items == reply.end() || !items->is_array()) {
            FListingFailed = false;
            return list;
        }
        for (const auto& entry : *items) {
            if (isTrue(entry, "primary")) continue;
            if (textOf(entry, "id").find("v.calendar") != std::string::npos) continue;
            if (dequoted(textOf(entry, "etag")) == "0") break;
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
            cal->assignNextSyncToken(LeggiChiave(cal->Fid, "nextSyncToken", ""));
            list->Add(std::move(cal));
        }
        FListingFailed = false;
    } catch (const std::exception& e) {
        ScriviLog(std::string("errore in ListaAgendeGoogle: ") + e.what());
        return std::make_unique<TCalendarList>();
    }
    return list;
}

void TSyncGoogle::ScriviIdPrimary() {
    if (!Login()) return;
    try {
        const GoogleReply r = GoogleRequest(FGoogle, FAccessToken)
                                  .get(std::string(kCalendarList) + "?fields=items(id%2Cprimary)");
        const nlohmann::json reply = parseReply(r.body);
        const auto items = reply.find("items");
        if (items == reply.end() || !items->is_array()) return;
        for (const auto& entry : *items) {
            if (isTrue(entry, "primary")) {
                ScriviChiaveIni("Utente", dequoted(textOf(entry, "id")), PCName);
                FUtente = dequoted(textOf(entry, "id"));
                return;
            }
        }
    } catch (const std::exception&) {
        // Recording the primary calendar is a convenience: a failure changes nothing.
    }
}

namespace {

// Both names are needed to create an agenda's calendar; a missing one is logged.
bool calendarNamesGiven(const std::string& name, const std::string& table) {
    if (name.empty()) {
        ScriviLog("Errore Crea Calendario - Nome calendario non impostato");
        return false;
    }
    if (table.empty()) {
        ScriviLog("Errore Crea Calendario - Nome tabella non impostato");
        return false;
    }
    return true;
}

// Creates a Google calendar; its resource, or nothing (logged) when none was created.
std::optional<nlohmann::json> createCalendar(const GoogleConfig& google, const std::string& token,
                                             const nlohmann::ordered_json& body,
                                             const char* failurePrefix) {
    std::string text;
    nlohmann::json reply;
    try {
        text = GoogleRequest(google, token).post(kCalendars, body.dump()).body;
        reply = parseReply(text);
    } catch (const std::exception& e) {
        ScriviLog(failurePrefix + std::string(e.what()));
        return std::nullopt;
    }
    if (textOf(reply, "id").empty()) {
        if (hasError(reply)) ScriviLog("Errore in CreaCalendario " + compactReply(text));
        return std::nullopt;
    }
    return reply;
}

}  // namespace

bool TSyncGoogle::CreaCalendario(TCalendar& Cal) {
    if (!calendarNamesGiven(Cal.Fsummary, Cal.TabAgenda())) return false;
    nlohmann::ordered_json body;
    body["timeZone"] = "Europe/Rome";
    body["location"] = Cal.TabAgenda();
    body["summary"] = Cal.Fsummary;
    const auto reply = createCalendar(FGoogle, FAccessToken, body, "errore in AggiornaGoogle: ");
    if (!reply) return false;
    fillFromReply(*reply, Cal);
    ScriviChiave(Cal.Fsummary, Cal.Fid, "Googleid");
    if (DBAgenda) {
        try {
            TTableAgVerify().VerificaVersione(*DBAgenda, true);
        } catch (const std::exception&) {
            // The deletion log is checked again by every pass.
        }
        DBAgenda->execute("Update " + Cal.TabAgenda() + " set ENTRYID = null");
    }
    return true;
}

std::unique_ptr<TCalendar> TSyncGoogle::CreaCalendario(const std::string& nome,
                                                       const std::string& NomeTabella) {
    if (!calendarNamesGiven(nome, NomeTabella)) return nullptr;
    nlohmann::ordered_json body;
    body["summary"] = nome;
    body["location"] = NomeTabella;
    body["timeZone"] = "Europe/Rome";
    const auto reply = createCalendar(FGoogle, FAccessToken, body, "errore in CreaCalendario: ");
    if (!reply) return nullptr;
    auto cal = std::make_unique<TCalendar>();
    cal->FEscludiFromSync = false;
    cal->setTabAgenda(NomeTabella);
    fillFromReply(*reply, *cal);
    ScriviChiave(cal->Fsummary, cal->Fid, "Googleid");
    if (DBAgenda) DBAgenda->execute("Update " + NomeTabella + " set ENTRYID = null");
    return cal;
}

}  // namespace ovag
