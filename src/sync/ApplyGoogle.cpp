// Writing Google's changes into the agenda table of the current agenda.
#include <exception>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "settings/DiagnosticLog.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

void setTextOrNull(db::Query& q, const char* name, const std::string& value) {
    if (value.empty()) {
        q.setNull(name);
    } else {
        q.setText(name, value);
    }
}

std::string noteOf(const TEvent& a) {
    std::string note = a.description;
    replaceAll(note, "\\n", "\r\n");
    return note;
}

// The values of every insert and update; `inserting` decides the forms of COLORE and OP.
void bindEventColumns(db::Query& q, const TEvent& a, bool inserting) {
    setTextOrNull(q, "APPUNT", utf8Prefix(a.summary, 40));
    if (inserting) {
        if (a.extColor.empty()) {
            q.setNull("COLORE");
        } else {
            q.setInteger("COLORE", textToInt(a.extColor));
        }
    } else {
        setTextOrNull(q, "COLORE", a.extColor);
    }
    q.setInteger("TEMPO", a.Tempo);
    setTextOrNull(q, "NOTE", noteOf(a));
    setTextOrNull(q, "BADGE", a.extBadge);
    const std::string op = utf8Prefix(a.extOp, 2);
    if (inserting) {
        setTextOrNull(q, "OP", op);
    } else {
        q.setText("OP", op);
    }
    q.setDateTime("LASTMODIFICATIONTIME", a.LastModification.wholeSecond());
    q.setText("ENTRYID", a.id);
    setTextOrNull(q, "ID_WEB", a.extID_WEB);
    setTextOrNull(q, "OR_NOTIFICA", a.extOR_N);
    setTextOrNull(q, "COD_NOTIFICA", a.extCOD_N);
    setTextOrNull(q, "prenotazione_online", a.extprenotazione_online);
    setTextOrNull(q, inserting ? "FILEGUID" : "FileGuid", a.extFileGuid);
}

std::string appuntExpression(const db::Connection& c) {
    return c.isFirebird() ? ":APPUNT" : "HEX(AES_ENCRYPT(:APPUNT," + ChiaveColonna() + "))";
}

const char* const kUpdateTail[] = {"COLORE = :COLORE,",
                                   "TEMPO = :TEMPO,",
                                   "NOTE = :NOTE,",
                                   "BADGE = :BADGE,",
                                   "OP = :OP,",
                                   "LASTMODIFICATIONTIME = :LASTMODIFICATIONTIME,",
                                   "ID_WEB = :ID_WEB,",
                                   "OR_NOTIFICA = :OR_NOTIFICA,",
                                   "COD_NOTIFICA = :COD_NOTIFICA,",
                                   "ENTRYID = :ENTRYID,",
                                   "prenotazione_online = :prenotazione_online,",
                                   "FileGuid = :FileGuid",
                                   "where"};

}  // namespace

bool TSyncGoogle::AggiornaOrvanta(TEvent& A) {
    TCalendar* cal = FCalendarList.CurCalendar();
    if (!cal || !DBAgenda) return true;
    const std::string& tab = cal->TabAgenda();
    const std::string idLike = "%" + A.id + "%";
    try {
        if (A.status.find("cancelled") != std::string::npos) {
            if (A.id.empty()) return true;
            db::Query find(*DBAgenda,
                           "Select data,ora from " + tab + " where ENTRYID LIKE :ENTRYID");
            find.setText("ENTRYID", idLike);
            find.open();
            if (find.eof()) return true;
            const DateTime data = find.dateTime("DATA"), ora = find.dateTime("ORA");
            if (FDefaulSyncMethod == 1) {
                db::Query unlink(
                    *DBAgenda, "Update " + tab + " set ENTRYID = NULL where ENTRYID LIKE :ENTRYID");
                unlink.setText("ENTRYID", idLike);
                unlink.execSql();
                db::Query del(*DBAgenda, "Delete from " + tab + " where DATA=:DATA and ORA =:ORA");
                del.setDate("DATA", data);
                del.setTime("ORA", ora);
                del.execSql();
            } else {
                db::Query mark(*DBAgenda,
                               "Update " + tab + " set STATO='T' where ENTRYID LIKE :ENTRYID");
                mark.setText("ENTRYID", idLike);
                mark.execSql();
            }
            ++FSummary.deletedLocally;
            return true;
        }
        if (A.startdateTime.empty()) {
            // An all-day event has no time of day: it has no slot in the agenda.
            ScriviLog("Evento Google senza orario (tutto il giorno) non scritto nell'agenda " +
                      cal->NomeAgenda() + ": " + A.summary + " " + A.id);
            ++FSummary.skipped;
            return true;
        }

        db::Query linked(
            *DBAgenda, "Select LASTMODIFICATIONTIME from " + tab + " where ENTRYID LIKE :ENTRYID");
        linked.setText("ENTRYID", idLike);
        linked.prepare();
        linked.open();
        if (!linked.eof()) {
            if (A.comparaDateUpdate(linked.dateTime("LASTMODIFICATIONTIME")) == -1) return true;
            db::Query q(*DBAgenda);
            for (const std::string& line :
                 {"update " + tab, std::string("set"), std::string("DATA = :DATA,"),
                  std::string("ORA = :ORA,"), "APPUNT = " + appuntExpression(*DBAgenda) + ","})
                q.addLine(line);
            for (const char* line : kUpdateTail) q.addLine(line);
            q.addLine("ENTRYID LIKE :OLDENTRYID");
            q.setDate("DATA", A.data);
            q.setTime("ORA", A.ora);
            bindEventColumns(q, A, false);
            q.setText("OLDENTRYID", idLike);
            q.prepare();
            q.execSql();
            ++FSummary.writtenLocally;
            return true;
        }

        db::Query slot(*DBAgenda, "Select LASTMODIFICATIONTIME from " + tab +
                                      " where Data=:DATA and ORA=:ORA");
        slot.setDate("DATA", A.data);
        slot.setTime("ORA", A.ora);
        slot.prepare();
        slot.open();
        if (!slot.eof()) {
            if (A.comparaDateUpdate(slot.dateTime("LASTMODIFICATIONTIME")) == -1) return true;
            db::Query q(*DBAgenda);
            q.addLine("update " + tab);
            q.addLine("set");
            q.addLine("APPUNT = " + appuntExpression(*DBAgenda) + ",");
            for (const char* line : kUpdateTail) q.addLine(line);
            q.addLine("DATA = :DATA and ORA = :ORA ");
            q.setDate("DATA", A.data);
            q.setTime("ORA", A.ora);
            bindEventColumns(q, A, false);
            q.execSql();
            ++FSummary.writtenLocally;
            return true;
        }

        db::Query q(*DBAgenda);
        q.addLine("insert into " + tab);
        q.addLine(" ( DATA, ORA, APPUNT, COLORE, TEMPO, NOTE, BADGE, OP, ");
        q.addLine(
            "LASTMODIFICATIONTIME, "
            "ENTRYID,ID_WEB,OR_NOTIFICA,COD_NOTIFICA,FILEGUID,prenotazione_online)");
        q.addLine("values");
        q.addLine("(:DATA, :ORA, " + appuntExpression(*DBAgenda) +
                  ", :COLORE, :TEMPO, :NOTE, :BADGE, :OP,");
        q.addLine(
            " :LASTMODIFICATIONTIME, "
            ":ENTRYID,:ID_WEB,:OR_NOTIFICA,:COD_NOTIFICA,:FILEGUID,:prenotazione_online)");
        q.setDate("DATA", A.data);
        q.setTime("ORA", A.ora);
        bindEventColumns(q, A, true);
        q.execSql();
        ++FSummary.writtenLocally;
    } catch (const std::exception&) {
        ScriviLog("Errore aggiornamento " + A.summary + " " + A.startdateTime);
        ++FSummary.failures;
    }
    return true;
}

bool TSyncGoogle::AggiornaPrenotazioneOnLine(TEvent&, const std::string&, int) {
    return true;
}

void TSyncGoogle::CancellaAppGoogleDaData(DateTime d) {
    TCalendar* cal = FCalendarList.CurCalendar();
    if (!cal) return;
    ListaAppuntamenti("", dateToText(d));
    for (const auto& e : *cal) AggiornaGoogle(*e, 2);
    cal->Clear();
    db::Query q(*DBAgenda, "update " + cal->TabAgenda() +
                               " set LASTMODIFICATIONTIME=:LastSync,entryid=null where DATA >= "
                               "'03/29/2015' and LASTMODIFICATIONTIME is not null");
    q.setDateTime("LastSync", FLastSync.addMinutes(1));
    q.execSql();
    std::string result;
    richiediNuovoSyncToken(result);
    ScriviForceOralegale = true;
}

}  // namespace ovag
