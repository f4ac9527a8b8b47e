// The conflict journal's file: records written and read back with both versions, the archives
// read oldest first before the current file, the --since day, lines that are not records.
#include "sync/ConflictJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/TempDir.h"
#include "base/FormatSettings.h"
#include "base/TextFile.h"

namespace ovag {
namespace {

// The two versions differ in summary, notes and the zone of the start, so reading back shows each
// side kept apart. Only the agenda, the time and the winner vary between calls.
ConflictRecord record(const std::string& agenda, DateTime time, bool agendaWins) {
    ConflictRecord r;
    r.time = time;
    r.agenda = agenda;
    r.agendaWins = agendaWins;
    r.local = {"ev1",
               "Visita Rossi",
               "riga 1\\nriga 2",
               "2026-12-16T09:00:00+00:00",
               "2026-12-16T09:30:00+00:00",
               "2026-12-13T10:00:00.000Z",
               "changed"};
    r.google = {"ev1",
                "Visita Bianchi",
                "",
                "2026-12-16T10:00:00+01:00",
                "2026-12-16T10:30:00+01:00",
                "2026-12-13T10:05:00.000Z",
                "changed"};
    return r;
}

TEST(ConflictJournal, RecordsComeBackWholeOldestArchiveFirst) {
    test::TempDir dir;
    const DateTime day1 = DateTime::fromDate(2026, 11, 2), day2 = DateTime::fromDate(2026, 12, 1);
    // Two archives, named by the day they were moved aside, and the current file.
    writeFileAtomically(dir.file("01-12-2026_ZazariSync-conflitti.log"),
                        record("B", day2, true).toLine() + "\r\n", 0600);
    // This archive's name sorts after the 01-12 one, yet its records must come first. Archives are
    // therefore ordered by the day in their names, not by file name.
    writeFileAtomically(dir.file("02-11-2026_ZazariSync-conflitti.log"),
                        record("A", day1, false).toLine() + "\r\nnot a record\r\n", 0600);
    // The current file, written at 10:00 on 13 December (600 minutes past midnight).
    recordConflict(dir.dir(), record("C", DateTime::fromDate(2026, 12, 13).addMinutes(600), false));

    const std::vector<ConflictRecord> all = readConflicts(dir.dir());
    // Three records: the line "not a record" is left out.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].agenda, "A");
    EXPECT_EQ(all[1].agenda, "B");
    EXPECT_EQ(all[2].agenda, "C");
    EXPECT_TRUE(all[1].agendaWins);
    EXPECT_EQ(all[2].local.summary, "Visita Rossi");
    EXPECT_EQ(all[2].local.description, "riga 1\\nriga 2");
    EXPECT_EQ(all[2].google.summary, "Visita Bianchi");
    EXPECT_EQ(all[2].google.start, "2026-12-16T10:00:00+01:00");
    EXPECT_EQ(formatDateTime("yyyy-MM-dd HH:mm", all[2].time, FormatoIso()), "2026-12-13 10:00");

    // Keeps B, dated on the day given, and C. Only A, from November, is dropped.
    const auto since = readConflicts(dir.dir(), DateTime::fromDate(2026, 12, 1));
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].agenda, "B");

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ZazariSync-conflitti.log").c_str(), &st), 0);
    // The journal file is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With agendaWins false, the text names Google as the winner and shows the agenda version as
    // the one overwritten, with its update time and start.
    const std::string shown = all[2].describe();
    EXPECT_NE(shown.find("agenda C: Google wins\n  agenda (overwritten): changed at "
                         "2026-12-13T10:00:00.000Z\n    start 2026-12-16T09:00:00+00:00"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("    notes: riga 1\\nriga 2\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ovag
