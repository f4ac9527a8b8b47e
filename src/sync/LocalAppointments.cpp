// Reading the local side of an agenda (changes since the last pass and logged deletions) and
// pairing it with the Google changes read for the same agenda.
#include "base/FormatSettings.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "sync/MyUTCDate.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

// Converts a local wall-clock time to UTC text with an explicit +00:00 offset, so the local side's
// start times already have the zone applied.
std::string utcStart(DateTime local) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", LocalToUTC(local), FormatoIso()) + "+00:00";
}

// The decrypted appointment text of a MySQL agenda. utf8mb4, so that characters outside the
// Basic Multilingual Plane (emoji) survive.
std::string mySqlAppunt() {
    // Ends with a comma because the caller appends the table's columns, giving select CONVERT(...)
    // as APPUNT, tab.* from tab. APPUNT therefore comes out as text, while the other columns come
    // as stored.
    return "select CONVERT(AES_DECRYPT(UNHEX(Appunt)," + ChiaveColonna() +
           ")USING 'utf8mb4') as APPUNT, ";
}

}  // namespace

void TSyncGoogle::ListaAppuntamentiOrvanta() {
    // Cleared first, so without a current calendar or database the local list is left empty.
    FCalendarOrvanta.Clear();
    TCalendar* cal = FCalendarList.CurCalendar();
    if (!cal || !DBAgenda) return;
    const std::string& tab = cal->TabAgenda();

    // Logged deletions of this agenda, matched by upper-casing both sides. Their status is taken
    // from the log row as stored, and ControllaDoppioAppuntamenti treats "2" as a deletion.
    db::Query deletions(*DBAgenda, "select * from LOG_GOOGLE where Upper(Agenda)= " +
                                       quotedSqlLiteral(upperAscii(tab)));
    deletions.open();
    for (; !deletions.eof(); deletions.next()) {
        auto e = std::make_unique<TEvent>();
        e->status = deletions.text("STATUS");
        e->id = deletions.text("ENTRYID");
        e->data = deletions.dateTime("DATA").datePart();
        e->ora = deletions.dateTime("ORA").timePart();
        // Date and time are day counts with fractions, so their sum is the start; changed rows
        // below are handled the same way.
        e->startdateTime = utcStart(DateTime(e->data.days() + e->ora.days()));
        FCalendarOrvanta.Add(std::move(e));
    }

    const bool firebird = DBAgenda->isFirebird();
    const std::string select =
        firebird ? "select * from " + tab : mySqlAppunt() + tab + ".* from " + tab;
    db::Query changes(*DBAgenda);
    // A first or forced pass takes every appointment from the day of FLastSync onward. Otherwise
    // it takes only rows changed since FLastSync, plus rows never sent (no ENTRYID) changed within
    // the day before it. Rows with STATO 'T' are left out in both cases.
    if (FFirstSync || FForceDate) {
        changes.setSql(
            select +
            " where (Data >= :LastSync) and (STATO IS NULL OR STATO <> 'T') order by data");
        changes.setDateTime("LastSync", FLastSync.datePart());
    } else {
        changes.setSql(
            select +
            " where ((LASTMODIFICATIONTIME>:LastSync) or (LASTMODIFICATIONTIME>:LastSync2  "
            "and ENTRYID is null)) and (STATO IS NULL OR STATO <> 'T') " +
            (firebird ? "" : " ") + "order by data");
        changes.setDateTime("LastSync", FLastSync);
        changes.setDateTime("LastSync2", FLastSync.addDays(-1));
    }
    changes.open();
    for (; !changes.eof(); changes.next()) {
        auto e = std::make_unique<TEvent>();
        e->id = changes.text("ENTRYID");
        // Status "0" marks a row never sent to Google, and "1" marks one already linked by its
        // ENTRYID.
        e->status = e->id.empty() ? "0" : "1";
        e->data = changes.dateTime("DATA").datePart();
        e->ora = changes.dateTime("ORA").timePart();
        const DateTime start(e->data.days() + e->ora.days());
        e->startdateTime = utcStart(start);
        const int tempo = static_cast<int>(changes.value("TEMPO").asInteger());
        // TEMPO counts slots beyond the first. With Fintervallo 15, TEMPO 2 gives an end 45
        // minutes after the start, and CalcolaTempo turns those 45 minutes back into 2.
        e->enddateTime = utcStart(start.addMinutes(static_cast<double>(tempo + 1) * Fintervallo));
        e->summary = changes.text("APPUNT");
        std::string note = changes.text("NOTE");
        // Line breaks are stored as the two characters backslash and n.
        replaceAll(note, "\r\n", "\\n");
        e->description = note;
        e->extBadge = changes.text("Badge");
        e->extFileGuid = changes.text("FileGuid");
        e->extRis = changes.text("STATO");
        e->extColor = changes.text("COLORE");
        e->updated = formatDateTime("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'",
                                    changes.dateTime("LASTMODIFICATIONTIME"), FormatoIso());
        e->extID_WEB = changes.text("ID_WEB");
        e->extCOD_N = changes.text("COD_NOTIFICA");
        e->extOR_N = changes.text("OR_NOTIFICA");
        e->extprenotazione_online = changes.text("prenotazione_online");
        FCalendarOrvanta.Add(std::move(e));
    }
}

void TSyncGoogle::ControllaDoppioAppuntamenti() {
    TCalendar* cal = FCalendarList.CurCalendar();
    if (!cal) return;
    const auto onlineBooking = [&](TEvent& g) {
        if (g.extprenotazione_online == "1") AggiornaPrenotazioneOnLine(g, cal->NomeAgenda(), 1);
    };
    // Walks backwards so that Delete(i) only shifts items already visited.
    for (std::size_t i = FCalendarOrvanta.Count(); i-- > 0;) {
        TEvent* l = FCalendarOrvanta.Item(i);
        const bool deletion = l->status == "2";
        if (!l->id.empty()) {
            // A local row with an id is first matched by that id. Without an id, or when no Google
            // event has it, the row falls through to a match by start time.
            if (TEvent* g = cal->TrovadaEntryId(l->id)) {
                if (deletion) {
                    // Deleted here and changed on Google: the deletion wins, so neither side
                    // ends up with a re-created copy linked to a cancelled event.
                    cal->Remove(g);
                    ++FSummary.conflicts;
                    continue;
                }
                // comparacon results -1 and 0 keep Google's copy and drop the local one, 1 drops
                // Google's copy, and any other result keeps both.
                const int r = l->comparacon(*g);
                if (r == -1 || r == 0) {
                    FCalendarOrvanta.Delete(i);
                    ++FSummary.conflicts;
                } else if (r == 1) {
                    cal->Remove(g);
                    ++FSummary.conflicts;
                } else {
                    onlineBooking(*g);  // -2: both stay; the scan goes on
                }
                continue;
            }
        }
        TEvent* g = cal->TrovadaOrario(l->startdateTime);
        // A deletion found only by its start time is another appointment: both go their way.
        if (!g || deletion) continue;
        const int r = l->comparaDateUpdate(*g);
        if (r == -1 || r == 0) {
            // At an equal start, a Google online booking keeps the local row too, and only the
            // booking is updated.
            if (g->extprenotazione_online == "1") {
                onlineBooking(*g);
            } else {
                FCalendarOrvanta.Delete(i);
                ++FSummary.conflicts;
            }
        } else if (r == 1) {
            // The booking is updated before the Google event is removed from the calendar.
            onlineBooking(*g);
            cal->Remove(g);
            ++FSummary.conflicts;
        }
    }
}

}  // namespace ovag
