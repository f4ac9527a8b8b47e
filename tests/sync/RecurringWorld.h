// A synced agenda whose calendar holds recurring series made on Google: appointments told
// apart by their day (after the test day) and start, with the Google id each is linked to.
#pragma once

#include "TwoSidedWorld.h"
#include "sync/OccurrenceId.h"

namespace ovag::test {

// An appointment as the agenda or Google shows it: its day (after the test day), start, text
// and the Google id it is linked to.
struct Appt {
    int dayOffset = 0;
    int minute = 0;
    std::string text;
    std::string id;
    bool operator==(const Appt&) const = default;
    auto operator<=>(const Appt&) const = default;
    friend void PrintTo(const Appt& a, std::ostream* os) {
        *os << "+" << a.dayOffset << "d " << a.minute / 60 << ":" << a.minute % 60 << " ["
            << a.text << "] " << a.id;
    }
};

class RecurringWorld : public TwoSidedWorld {
  protected:
    static std::string iso(DateTime utc) {
        return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", utc, FormatoIso());
    }
    DateTime localAt(int dayOffset, int minute) const {
        return DateTime(day.days() + dayOffset + minute / 1440.0);
    }
    // The event times of a start on the test day + `dayOffset`, 30 minutes long.
    json timesAt(int dayOffset, int minute) const {
        const DateTime start = LocalToUTC(localAt(dayOffset, minute));
        return json{{"start", {{"dateTime", iso(start)}, {"timeZone", "Europe/Rome"}}},
                    {"end", {{"dateTime", iso(start.addMinutes(30))}, {"timeZone", "Europe/Rome"}}}};
    }
    // A series made on Google (as a phone makes one), from the test day + `firstDay`.
    std::string googleSeries(const std::string& title, int minute, const std::string& rule,
                             int firstDay = 0) {
        json e = timesAt(firstDay, minute);
        e["summary"] = title;
        e["recurrence"] = json::array({"RRULE:" + rule});
        return google->calendars().insertEvent(kAccount, calendarId, e)["id"];
    }
    // The id of the occurrence of `series` on the test day + `dayOffset` at `minute`.
    std::string occurrence(const std::string& series, int dayOffset, int minute = 9 * 60) const {
        return occurrenceIdAt(series, LocalToUTC(localAt(dayOffset, minute)));
    }
    // The rule's UNTIL for the end of the test day + `dayOffset`.
    std::string untilEndOf(int dayOffset) const {
        return formatDateTime("yyyyMMdd'T'HHmmss'Z'", LocalToUTC(localAt(dayOffset, 23 * 60)),
                              FormatoIso());
    }

    Appt apptAt(DateTime local, const std::string& text, const std::string& id) const {
        const auto minutes = local.timePart().wholeSecond().totalMilliseconds() / 60000;
        return {static_cast<int>(local.datePart().days() - day.days()),
                static_cast<int>(minutes), text, id};
    }
    std::vector<Appt> agenda() {
        db::Query q(*db, std::string("select ") +
                             (db->isFirebird() ? "APPUNT"
                                               : "CONVERT(AES_DECRYPT(UNHEX(APPUNT),:K) USING "
                                                 "'utf8mb4') as APPUNT") +
                             ", DATA, ORA, ENTRYID from AG1 where STATO is null or STATO <> 'T'");
        if (!db->isFirebird()) q.setText("K", columnKey());
        std::vector<Appt> out;
        q.openEach([&] {
            out.push_back(apptAt(DateTime(q.dateTime("DATA").datePart().days() +
                                          q.dateTime("ORA").timePart().days()),
                                 q.text("APPUNT"), q.text("ENTRYID")));
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    // The live occurrences and single events on Google, as singleEvents=true lists them.
    std::vector<Appt> onGoogle() {
        std::vector<Appt> out;
        for (const json& e : google->calendars().singleEvents(calendarId)) {
            if (!e["start"].contains("dateTime")) continue;
            out.push_back(apptAt(LeggiDataIsoLocale(e["start"]["dateTime"].get<std::string>()),
                                 e.value("summary", ""), e["id"]));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The host edits or moves (to `newMinute`) the row on the test day + `dayOffset`, on a
    // workstation `clockSeconds` off.
    void hostEditOn(int dayOffset, int minute, const std::optional<std::string>& text,
                    std::optional<int> newMinute = std::nullopt, double clockSeconds = 0) {
        std::string set = "LASTMODIFICATIONTIME = :LMT";
        if (text) set += ", APPUNT = " + appuntValue();
        if (newMinute) set += ", ORA = :NEWORA";
        db::Query q(*db, "update AG1 set " + set + " where DATA = :D and ORA = :ORA");
        if (text) {
            q.setText("T", *text);
            if (!db->isFirebird()) q.setText("K", columnKey());
        }
        if (newMinute) q.setTime("NEWORA", timeAt(*newMinute));
        q.setDateTime("LMT", stampOf(clockSeconds));
        q.setDate("D", day.addDays(dayOffset));
        q.setTime("ORA", timeAt(minute));
        q.execSql();
    }
    void hostDeleteOn(int dayOffset, int minute) {
        deleteAppointment(*db, "AG1", day.addDays(dayOffset), timeAt(minute));
    }
    // Requests of this pass that wrote to the series' own id.
    int writesToSeries(const std::string& series) const {
        int n = 0;
        for (const auto& r : google->requests())
            if (r.method != "GET" && r.path.ends_with("/events/" + series)) ++n;
        return n;
    }
    void expectQuietPass() {
        nextPass();
        EXPECT_EQ(writes(), 0) << log();
        EXPECT_EQ(lastSummary.writtenLocally + lastSummary.deletedLocally, 0)
            << lastSummary.text();
        EXPECT_EQ(agenda(), onGoogle());
    }
};

}  // namespace ovag::test
