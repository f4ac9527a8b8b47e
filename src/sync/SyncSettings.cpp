// The engine's settings: this computer's tokens and the settings text of each database.
#include <exception>

#include "base/FormatSettings.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "settings/DiagnosticLog.h"
#include "sync/GoogleTokens.h"
#include "sync/ImpostazioniAgenda.h"
#include "sync/MyUTCDate.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

void applyCredentialDefaults(std::string& user, std::string& pwd) {
    if (user.empty()) user = kDefaultDbUser;
    if (pwd.empty()) pwd = kDefaultDbPassword;
}

// Today's local date one calendar year back (29 February becomes 28 February).
DateTime oneYearBeforeToday() {
    const DateParts today = DateTime::today().parts();
    const int year = today.year - 1;
    return DateTime::fromDate(year, today.month,
                              std::min(today.day, daysInMonth(year, today.month)));
}

}  // namespace

bool TSyncGoogle::leggiImpostazioniLogin() {
    FClientSecret = kBuiltInClientSecret;
    GoogleTokens t{FAccessToken,  FAccessTokenRequest, FAccessTokenExpire,
                   FRefreshToken, FAuthorizationCode,  FTokenType,
                   FUtente};
    if (!readGoogleTokens(PCName, t)) return false;
    FAccessToken = t.AccessToken;
    FAccessTokenRequest = t.AccessTokenRequest;
    FAccessTokenExpire = t.AccessTokenExpire;
    FRefreshToken = t.RefreshToken;
    FAuthorizationCode = t.AuthorizationCode;
    FTokenType = t.TokenType;
    FUtente = t.Utente;
    return true;
}

bool TSyncGoogle::apriImpostazioni(std::string FPath, std::string FDBUser, std::string FDBPwd) {
    applyCredentialDefaults(FDBUser, FDBPwd);
    closeDatabase();
    creaDatabase(FPath, FDBUser, FDBPwd);
    if (!IBImpostazioni)
        IBImpostazioni = std::make_unique<db::Query>(*DBAgenda, "Select * From IMPOSTAZIONI");

    IBImpostazioni->open();
    const std::string text = IBImpostazioni->eof() ? "" : IBImpostazioni->text("IMPOSTAZIONI");
    if (IBImpostazioni->recordCount() > 1) {
        // Exactly the first row must remain. Deleting and inserting again in one transaction:
        // a failure in between must not leave the table without its settings.
        const db::Row first = IBImpostazioni->currentRow();
        DBAgenda->runInTransaction([&] {
            DBAgenda->execute("Delete from IMPOSTAZIONI");
            db::insertRow(*DBAgenda, "IMPOSTAZIONI", first);
        });
    }
    if (text.empty()) ScriviLog("Impossibile leggere le impostazioni dell'agenda");
    AgendaSettingsStore::instance().load(text);
    IBImpostazioni->close();
    return !text.empty();
}

bool TSyncGoogle::leggiImpostazioni(std::string FPath, std::string FDBUser, std::string FDBPwd) {
    applyCredentialDefaults(FDBUser, FDBPwd);
    if (!apriImpostazioni(FPath, FDBUser, FDBPwd)) return false;
    // To the whole second, as LastSync2 stores it: rows stamped with FInitSync must not count
    // as changed again by the next pass, which reads from the stored text.
    const DateTime now = DateTime::nowUtc().wholeSecond();
    FInitSync = now;
    FCalendarList.Clear();

    try {
        FClientSecret = LeggiChiave("ClientSecret", "LoginGoogle", kBuiltInClientSecret);
        if (FClientSecret.empty()) FClientSecret = kBuiltInClientSecret;
        std::string t = LeggiChiave("LastSync2", "LoginGoogle", "");
        if (t.empty()) {
            FLastSync = now.addDays(-1);
            FReadSync = "Prima sincronizzazione: dal " + dateTimeToText(UTCToLocal(FLastSync));
            FFirstSync = true;
        } else {
            replaceAll(t, ":", ".");
            FLastSync = textToDateTime(t);
            if (FLastSync < oneYearBeforeToday()) {
                FLastSync = now.addDays(-1);
                FFirstSync = true;
            } else {
                FFirstSync = false;
            }
            FReadSync = "Prossima sincronizzazione: dal " + dateTimeToText(UTCToLocal(FLastSync));
        }
    } catch (const std::exception&) {
        FLastSync = now;
        FReadSync = "Prima sincronizzazione: dal " + dateTimeToText(UTCToLocal(now));
        FFirstSync = true;
    }
    if (FLastSync.days() == 0 || FLastSync > now) FLastSync = now;

    FDefaulSyncMethod = textToInt(LeggiChiave("DefaulSyncMethod", "LoginGoogle", "1"));
    FDefaultCheck = LeggiChiave("defaultCheck", "LoginGoogle", std::string(56, '1'));
    if (FDefaultCheck.empty()) return false;
    FForceDate = LeggiChiave("ForceDate", "LoginGoogle", "") == "1";
    if (DateTime::today() < DateTime::fromDate(2015, 3, 30)) {
        FForceOralegale = LeggiChiave("oralegale2015", "Force", "1") == "1";
    } else {
        FForceOralegale = false;
    }
    Fintervallo = textToInt(LeggiChiave("intervallo", "Orari", "30"));
    FOraIniziale = LeggiChiave("Ora Iniziale", "Orari", "9.00.00");
    FOraFinale = LeggiChiave("Ora Finale", "Orari", "20.00.00");

    IniDocument* doc = AgendaSettingsStore::instance().document();
    std::size_t p = 0;
    for (const auto& [name, table] : doc->sectionValues("Agenda")) {
        auto c = std::make_unique<TCalendar>();
        c->Fsummary = name;
        c->setNomeAgenda(name);
        c->setTabAgenda(table);
        c->FtimeZone = "Europe/Rome";
        c->FEscludiFromSync = !(p < FDefaultCheck.size() && FDefaultCheck[p] == '1');
        FCalendarList.Add(std::move(c));
        ++p;
    }

    const auto ids = doc->sectionValues("Googleid");
    if (!ids.empty()) {
        for (const auto& c : FCalendarList) {
            c->Fid.clear();
            for (const auto& [name, id] : ids) {
                if (sameTextIgnoringCase(name, c->Fsummary)) {
                    c->Fid = id;
                    break;
                }
            }
            if (c->Fid.find("%40") != std::string::npos) {
                replaceAll(c->Fid, "%40", "@");
                ScriviChiave(c->Fsummary, c->Fid, "Googleid");
                SalvaImpostazioni(false, false);
            }
            c->setNextSyncToken(LeggiChiave(c->Fid, "nextSyncToken", ""));
        }
    }
    return true;
}

void TSyncGoogle::SalvaImpostazioni(bool LSync, bool Force) {
    AgendaSettingsStore& store = AgendaSettingsStore::instance();
    IniDocument* doc = store.document();
    if (!doc || !DBAgenda) return;  // this engine has loaded no database
    if (!Force) {
        if (!store.modified()) return;
        if (LSync) {
            if (FInitSync.days() != 0) {
                FLastSync = FInitSync;
                ScriviChiave("LastSync2", dateTimeToText(FInitSync), "LoginGoogle");
            } else {
                doc->deleteKey("LoginGoogle", "LastSync2");
            }
        }
    }
    // The table holds exactly one row (apriImpostazioni sees to it): that row is updated.
    db::Query q(*DBAgenda, "update IMPOSTAZIONI set IMPOSTAZIONI = :IMPOSTAZIONI");
    q.setText("IMPOSTAZIONI", doc->text());
    q.execSql();
}

}  // namespace ovag
