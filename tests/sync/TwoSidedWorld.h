// A synced agenda with both sides at hand, for passes between changes made on either side: the
// host application changing rows on workstations whose clocks disagree with this computer's,
// a phone changing events on Google. Appointments are told apart by their start (each in a
// slot of its own on the test day) and their texts begin with a tag of their own.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "PassFixture.h"
#include "base/Encoding.h"

namespace ovag::test {

class TwoSidedWorld : public PassFixture {
  protected:
    // What one side shows of an appointment.
    struct Seen {
        std::string text, note;
        int minute = 0;  // start, minutes after midnight on the test day
        auto operator<=>(const Seen&) const = default;
        friend void PrintTo(const Seen& s, std::ostream* os) {
            *os << s.minute << " [" << s.text << "] [" << s.note << "]";
        }
    };

    DateTime timeAt(int minute) const { return DateTime::fromTime(minute / 60, minute % 60); }
    // A workstation's stamp: this computer's time `clockSeconds` off.
    static DateTime stampOf(double clockSeconds) {
        return DateTime::nowUtc().addSeconds(clockSeconds);
    }
    std::string appuntValue() const { return db->isFirebird() ? ":T" : "HEX(AES_ENCRYPT(:T,:K))"; }

    void hostInsert(int minute, const std::string& text, const std::string& note,
                    double clockSeconds) {
        Appointment a;
        a.data = day;
        a.ora = timeAt(minute);
        a.appunt = text;
        a.note = note;
        a.tempo = 1;
        a.lastModification = stampOf(clockSeconds);
        insertAppointment(*db, "AG1", a, columnKey());
    }
    // The host changes the row at `minute` on a workstation `clockSeconds` off.
    void hostUpdate(int minute, const std::optional<std::string>& text,
                    const std::optional<std::string>& note, std::optional<int> newMinute,
                    double clockSeconds) {
        std::string set = "LASTMODIFICATIONTIME = :LMT";
        if (text) set += ", APPUNT = " + appuntValue();
        if (note) set += ", NOTE = :N";
        if (newMinute) set += ", ORA = :NEWORA";
        db::Query q(*db, "update AG1 set " + set + " where DATA = :D and ORA = :ORA");
        if (text) {
            q.setText("T", *text);
            if (!db->isFirebird()) q.setText("K", columnKey());
        }
        if (note) q.setText("N", *note);
        if (newMinute) q.setTime("NEWORA", timeAt(*newMinute));
        q.setDateTime("LMT", stampOf(clockSeconds));
        q.setDate("D", day);
        q.setTime("ORA", timeAt(minute));
        q.execSql();
    }
    void hostDelete(int minute) { deleteAppointment(*db, "AG1", day, timeAt(minute)); }

    std::vector<Seen> localSeen() {
        db::Query q(*db, std::string("select ") +
                             (db->isFirebird()
                                  ? "APPUNT"
                                  : "CONVERT(AES_DECRYPT(UNHEX(APPUNT),:K) USING 'utf8mb4') as APPUNT") +
                             ", NOTE, ORA from AG1 where STATO is null or STATO <> 'T'");
        if (!db->isFirebird()) q.setText("K", columnKey());
        std::vector<Seen> out;
        q.openEach([&] {
            const auto ms = q.dateTime("ORA").timePart().wholeSecond().totalMilliseconds();
            out.push_back({q.text("APPUNT"), q.text("NOTE"), static_cast<int>(ms / 60000)});
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Seen> googleSeen() {
        std::vector<Seen> out;
        for (const json& e : googleEvents()) {
            if (e.value("status", "") == "cancelled") continue;
            const DateTime start = LeggiDataIsoLocale(e["start"].value("dateTime", ""));
            const auto ms = start.timePart().wholeSecond().totalMilliseconds();
            out.push_back({e.value("summary", ""), e.value("description", ""),
                           static_cast<int>(ms / 60000)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Google events at a local start on the test day, 30 minutes long.
    json googleTimes(int minute) const {
        const DateTime start = LocalToUTC(DateTime(day.days() + minute / 1440.0));
        const auto iso = [](DateTime t) {
            return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", t, FormatoIso());
        };
        return json{{"start", {{"dateTime", iso(start)}}},
                    {"end", {{"dateTime", iso(start.addMinutes(30))}}}};
    }
    std::string googleInsert(const std::string& title, const std::string& note, int minute) {
        json e = googleTimes(minute);
        e["summary"] = title;
        if (!note.empty()) e["description"] = note;
        return google->calendars().putEvent(calendarId, e)["id"];
    }
    void googlePatch(const std::string& id, const json& fields) {
        google->calendars().patchEvent(kAccount, calendarId, id, fields);
    }
    void googleDelete(const std::string& id) {
        google->calendars().deleteEvent(kAccount, calendarId, id);
    }
    // The live event whose title begins with `tag`.
    std::string googleIdOf(const std::string& tag) {
        for (const json& e : googleEvents())
            if (e.value("status", "") != "cancelled" &&
                e.value("summary", "").starts_with(tag))
                return e["id"];
        return {};
    }

    // The next pass, its clock a second further on than the last one's: passes in later
    // seconds, as on the timer, with no wait for the next second.
    void nextPass() {
        const double ahead = ++passes;
        utcClock = [ahead] { return DateTime::nowUtc().addSeconds(ahead); };
        pass();
    }
    int passes = 0;
};

}  // namespace ovag::test
