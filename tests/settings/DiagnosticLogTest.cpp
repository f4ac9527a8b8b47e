/*
 * Tests for the diagnostic log. Each fixture test points the application directory at a fresh
 * temporary directory, so the log and its archive land there, and forces a dot time separator so
 * line times match the regular expressions. The tests cover the line format, archiving once the
 * file passes kLogSizeLimit, owner-only permissions, refusing to write through a symbolic link,
 * the file size helper, and the copy of each line sent to standard error with a priority prefix
 * when JOURNAL_STREAM is set. logPriority is checked on its own, outside the fixture.
 */
#include "settings/DiagnosticLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <regex>

#include "../support/TempDir.h"
#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "platform/Host.h"
#include "settings/LogPriority.h"

namespace ovag {
namespace {

// Redirects the application directory and swaps the process-wide format settings. TearDown
// restores both, so later tests see neither the temporary directory nor the dot separator.
class DiagnosticLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This must run before any test calls logFileName or ScriviLog, because the log's location
        // is derived from this directory.
        platform::setApplicationDirectory(dir.dir());
        // The settings are saved before forceDotTimeSeparator changes them, so TearDown can put
        // back exactly what was there.
        saved = processFormatSettings();
        forceDotTimeSeparator();
    }
    void TearDown() override {
        platform::setApplicationDirectory("");
        processFormatSettings() = saved;
    }
    // Returns the whole log text, or empty when the file is missing or unreadable, so a missing
    // log fails the comparisons instead of throwing.
    std::string log() { return readWholeFile(logFileName()).value_or(""); }
    // Replaces the log with `bytes` filler characters, which puts its size exactly at, or just
    // past, the archiving limit.
    void fillLog(std::size_t bytes) { writeFileAtomically(logFileName(), std::string(bytes, 'x')); }

    test::TempDir dir;
    FormatSettings saved;
};

TEST_F(DiagnosticLogTest, LineFormat) {
    ScriviLog("Errore lettura eventi: caffè");
    EXPECT_EQ(logFileName(), dir.file("ZazariSync.log"));
    // The line is day/month/four-digit year, then the time with dots as forced in SetUp, one
    // space, the message and CRLF. regex_match requires the whole file to be this single line.
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d\.\d\d\.\d\d Errore lettura eventi: caffè\r\n)");
    EXPECT_TRUE(std::regex_match(log(), line)) << log();
    ScriviLog("second");
    const std::string text = log();
    // Two messages give exactly two line feeds, so the second message was appended and did not
    // replace the first.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(DiagnosticLogTest, MultiLineMessageSpansPhysicalLines) {
    ScriviLog("first\r\nsecond");
    const std::string text = log();
    const std::size_t br = text.find("\r\n");
    ASSERT_NE(br, std::string::npos);
    // Only the first physical line gets the date and time. The text after the message's own CRLF
    // is written as it is, then terminated.
    EXPECT_EQ(text.substr(br + 2), "second\r\n");  // no date or time on the second line
}

TEST_F(DiagnosticLogTest, ArchivesOnlyAboveTheLimit) {
    fillLog(kLogSizeLimit);
    // The limit is exclusive. A file of exactly kLogSizeLimit bytes is appended to, not archived,
    // so it grows past the limit.
    ScriviLog("at the limit");
    EXPECT_FALSE(fileExists(logArchiveName()));
    EXPECT_GT(DimensioneFile(logFileName()), kLogSizeLimit);

    fillLog(kLogSizeLimit + 1);
    // One byte over the limit makes the next write move the file, unchanged at limit+1 bytes, to
    // the archive. It then starts a new log holding only the new line.
    ScriviLog("fresh");
    ASSERT_TRUE(fileExists(logArchiveName()));
    EXPECT_EQ(DimensioneFile(logArchiveName()), kLogSizeLimit + 1);
    EXPECT_EQ(log().find('x'), std::string::npos);
    EXPECT_NE(log().find("fresh"), std::string::npos);
    // The archive's name holds the date without "/" and lives beside the log.
    const std::string name = std::filesystem::path(logArchiveName()).filename().string();
    // The archive's name is day-month-year with dashes, then an underscore, then the log's own
    // file name.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d\d-\d\d-\d{4}_ZazariSync\.log)"))) << name;
    EXPECT_EQ(std::filesystem::path(logArchiveName()).parent_path(), dir.path());

    // A second archiving on the same day replaces the first archive.
    fillLog(kLogSizeLimit + 7);
    // The same day gives the same archive name, so the limit+7 archive overwrites the earlier
    // limit+1 one.
    ScriviLog("again");
    EXPECT_EQ(DimensioneFile(logArchiveName()), kLogSizeLimit + 7);
}

TEST_F(DiagnosticLogTest, FailedArchiveStillRestartsTheLog) {
    // A non-empty directory in the archive's place makes the move fail.
    std::filesystem::create_directories(logArchiveName() + "/blocker");
    // The directory named like the archive blocks the move. The log must still restart small,
    // under 1000 bytes, with a line reporting the failure ahead of the new message.
    fillLog(kLogSizeLimit + 1);
    ScriviLog("after");
    const std::string text = log();
    EXPECT_LT(text.size(), 1000u);
    EXPECT_NE(text.find("non riuscita"), std::string::npos);
    EXPECT_NE(text.find("after\r\n"), std::string::npos);
}

TEST_F(DiagnosticLogTest, SizeOfMissingFileOrDirectory) {
    // DimensioneFile returns -1 both for a missing path and for a directory, and the byte count
    // for a regular file.
    EXPECT_EQ(DimensioneFile(dir.file("none")), -1);
    EXPECT_EQ(DimensioneFile(dir.dir()), -1);
    writeFileAtomically(dir.file("five"), "12345");
    EXPECT_EQ(DimensioneFile(dir.file("five")), 5);
}

TEST_F(DiagnosticLogTest, LogAndArchiveAreOwnerOnly) {
    const auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file
        // type, so the result compares directly with 0600.
        return st.st_mode & 07777;
    };
    // The log is first created with mode 0644; writing must tighten an existing file to 0600, not
    // only create new files that way.
    writeFileAtomically(logFileName(), "written by an earlier version\r\n", 0644);
    ScriviLog("Appuntamento: visita Rossi");
    EXPECT_EQ(mode(logFileName()), 0600u);

    // Archiving must leave both the moved archive and the fresh log at 0600.
    writeFileAtomically(logFileName(), std::string(kLogSizeLimit + 1, 'x'), 0644);
    ScriviLog("fresh");
    EXPECT_EQ(mode(logArchiveName()), 0600u);
    EXPECT_EQ(mode(logFileName()), 0600u);
}

TEST_F(DiagnosticLogTest, ALinkPlantedAtTheLogsNameIsRefusedNotFollowed) {
    test::TempDir outside;
    const std::string victim = outside.file("shadow");
    writeFileAtomically(victim, "root:*:19000\n", 0640);
    // The log's name is a symbolic link to a file outside the directory. ScriviLog must throw an
    // IoError that mentions the link instead of appending to the target.
    std::filesystem::create_symlink(victim, logFileName());
    try {
        ScriviLog("Appuntamento: visita Rossi");
        ADD_FAILURE() << "written through the link";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    // The daemon's and the engine's lines go on: to standard error, never through the link.
    ::testing::internal::CaptureStderr();
    // ScriviLogOrStderr takes the directory explicitly. When the log write fails, it prints the
    // message and the reason to standard error instead of throwing.
    ScriviLogOrStderr(dir.dir(), "Servizio avviato");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Servizio avviato (log not written: Refused to write"), std::string::npos)
        << err;
    // The link's target keeps exactly its original content.
    EXPECT_EQ(readWholeFile(victim).value_or(""), "root:*:19000\n");

    // The same when the link is found at archiving time: the link moves, its target stays.
    std::filesystem::remove(logFileName());
    // Here the target is over the limit, so archiving moves the link itself. The target keeps its
    // limit+1 bytes, and a regular new log takes the link's place.
    writeFileAtomically(victim, std::string(kLogSizeLimit + 1, 'x'), 0640);
    std::filesystem::create_symlink(victim, logFileName());
    ScriviLog("after");
    EXPECT_EQ(DimensioneFile(victim), kLogSizeLimit + 1);
    EXPECT_FALSE(std::filesystem::is_symlink(logFileName()));
    EXPECT_NE(log().find("after"), std::string::npos);
}

TEST_F(DiagnosticLogTest, UnwritableLogRaises) {
    // A directory that does not exist cannot hold the log, and the failure surfaces as IoError.
    platform::setApplicationDirectory(dir.file("missing-dir"));
    EXPECT_THROW(ScriviLog("x"), IoError);
}

// The journal's priority of the lines the service writes, by what they say.
TEST(LogPriorityTest, LinesOfTheServiceAndTheEngine) {
    // Each case pairs a line the service writes with the priority logPriority must give it. The
    // final summary line moves from Info to Warning only when its error count is not zero.
    const struct {
        const char* line;
        LogPriority priority;
    } cases[] = {
        {"Servizio avviato", LogPriority::Info},
        {"Errore Login - Nessun AccessToken da Refresh ritornato (HTTP 400)", LogPriority::Error},
        {"Err Ins in Google: HTTP 400 Evento: {}", LogPriority::Error},
        {"Sincronizzazione non avviata: fuso orario non valido", LogPriority::Error},
        {"Sincronizzazione incompleta: le modifiche non arrivate saranno riproposte",
         LogPriority::Warning},
        {"Google: HTTP 503 - GET calendar/v3/x ripetuta fra 1000 ms (invio 2 di 4)",
         LogPriority::Warning},
        {"Cancellazioni dell'agenda Studio non inviate a Google: 30 appuntamenti su 40",
         LogPriority::Warning},
        {"Sincronizzazione terminata. Database sincronizzati: 1, non sincronizzati: 0; agende: 1; "
         "inviati a Google: 2, cancellati su Google: 0; scritti in agenda: 0, cancellati in "
         "agenda: 0; conflitti: 0; eventi non scrivibili: 0; errori: 0",
         LogPriority::Info},
        {"Sincronizzazione terminata. Database sincronizzati: 1, non sincronizzati: 0; agende: 1; "
         "inviati a Google: 2, cancellati su Google: 0; scritti in agenda: 0, cancellati in "
         "agenda: 0; conflitti: 0; eventi non scrivibili: 0; errori: 10",
         LogPriority::Warning},
        {"Sincronizzazione terminata. Accesso a Google non riuscito: nessun database "
         "sincronizzato",
         LogPriority::Error},
    };
    for (const auto& c : cases) EXPECT_EQ(logPriority(c.line), c.priority) << c.line;
}

// Under systemd every line also reaches standard error with its priority, each physical line
// of a message an entry of its own; the file is unchanged.
TEST_F(DiagnosticLogTest, UnderSystemdEveryLineAlsoGoesToTheJournal) {
    ::setenv("JOURNAL_STREAM", "8:12345", 1);
    ::testing::internal::CaptureStderr();
    // With JOURNAL_STREAM set, each line also goes to standard error with a priority prefix: <6>
    // for Info, <3> for Error.
    ScriviLog("Servizio avviato");
    // A two-line message becomes two entries, each with the message's priority, ending in LF
    // instead of CRLF.
    ScriviLog("Errore in lista calendari: riga 1\r\nriga 2");
    const std::string journal = ::testing::internal::GetCapturedStderr();
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(journal, "<6>Servizio avviato\n<3>Errore in lista calendari: riga 1\n<3>riga 2\n");
    // The file still receives the CRLF-ended line as usual.
    EXPECT_NE(log().find("Servizio avviato\r\n"), std::string::npos);

    ::testing::internal::CaptureStderr();
    // After unsetenv nothing reaches standard error, so the variable is checked again on each
    // write.
    ScriviLog("not under systemd");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ovag
