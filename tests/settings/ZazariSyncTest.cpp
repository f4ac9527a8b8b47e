/*
 * Tests TZazariSync, whose settings are stored as enciphered XML in the application directory. The
 * tests cover defaults without a file, round trips through ScriviFile, damaged or foreign
 * documents, the lock file with its one-day staleness, and the authorisation state taken from
 * SyncGoogle.ini for the current computer name. Each test uses a fresh temporary application
 * directory and clears it afterwards.
 */
#include "settings/ZazariSync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/TempDir.h"
#include "base/Errors.h"
#include "base/IniDocument.h"
#include "base/TextFile.h"
#include "platform/Host.h"
#include "settings/FileCrypt.h"

namespace ovag {
namespace {

class ZazariSyncTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setApplicationDirectory(dir.dir()); }
    void TearDown() override { platform::setApplicationDirectory(""); }

    // Sets both the access and the modification time to `when`, so tests can age the lock file
    // without waiting.
    void setModified(const std::string& path, std::time_t when) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    test::TempDir dir;
};

TEST_F(ZazariSyncTest, DefaultsWithoutAFile) {
    TZazariSync s;
    // The settings file's path follows the application directory set in SetUp.
    EXPECT_EQ(s.fileName(), dir.file("ZazariSync.cpd"));
    EXPECT_EQ(s.TimerSync(), 15);
    EXPECT_EQ(s.ModCanc(), 1);
    EXPECT_EQ(s.Tempo(), 0);
    EXPECT_EQ(s.MetodoSync(), 0);
    EXPECT_FALSE(s.OPWhere());
    EXPECT_EQ(s.User(), "");
    EXPECT_EQ(s.Password(), "");
    EXPECT_EQ(s.FileList(), "");
    EXPECT_EQ(s.loadProblem(), "");
}

TEST_F(ZazariSyncTest, RoundTripIsEncipheredAndOwnerOnly) {
    {
        TZazariSync s;
        s.setTimerSync(5);
        s.setFileList("C:\\dati\\a.gdb\r\nsrv:/db/b.fdb");
        s.setUser("admin");
        s.setPassword("pà$$");
        s.setOPWhere(true);
        s.setMetodoSync(2);
        // ScriviFile is the only write here. Leaving the block destroys s, so `again` reads purely
        // from disk.
        s.ScriviFile();
    }
    const std::string bytes = *readWholeFile(dir.file("ZazariSync.cpd"));
    // Neither an element name nor a value appears in the raw bytes, so the file is not plain XML.
    EXPECT_EQ(bytes.find("TimerSync"), std::string::npos);
    EXPECT_EQ(bytes.find("admin"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("ZazariSync.cpd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TZazariSync again;
    EXPECT_EQ(again.TimerSync(), 5);
    // XML reads every line end as LF.
    EXPECT_EQ(again.FileList(), "C:\\dati\\a.gdb\nsrv:/db/b.fdb");
    EXPECT_EQ(again.User(), "admin");
    EXPECT_EQ(again.Password(), "pà$$");
    EXPECT_TRUE(again.OPWhere());
    EXPECT_EQ(again.MetodoSync(), 2);
    EXPECT_EQ(again.ModCanc(), 1);  // never written: still the default
}

TEST_F(ZazariSyncTest, ValuesOfBlanksAloneAreKept) {
    {
        TZazariSync s;
        s.setUser("admin");
        // A password of two spaces must come back as two spaces, not trimmed to empty.
        s.setPassword("  ");
        s.ScriviFile();
    }
    TZazariSync again;
    EXPECT_EQ(again.Password(), "  ");
    EXPECT_EQ(again.User(), "admin");
}

TEST_F(ZazariSyncTest, UndecipherableFileCountsAsEmptySettings) {
    // This is plain XML without encipherment. Loading keeps the defaults and records the reason in
    // loadProblem instead of throwing.
    writeFileAtomically(dir.file("ZazariSync.cpd"), "<Sincro><TimerSync>1</TimerSync></Sincro>");
    TZazariSync s;
    EXPECT_EQ(s.TimerSync(), 15);
    EXPECT_NE(s.loadProblem().find("cannot be deciphered"), std::string::npos);
    // Writing afterwards replaces the damaged file with a good one.
    s.setTimerSync(3);
    s.ScriviFile();
    // A fresh object re-reads the file, proving the rewrite replaced the damaged content.
    EXPECT_EQ(TZazariSync().TimerSync(), 3);
}

TEST_F(ZazariSyncTest, DocumentWrittenByAnotherProgram) {
    // Elements in any order, unknown ones kept, a non-numeric integer raises when read.
    std::istringstream xml(
        "<?xml version=\"1.0\"?><Sincro><Other>keep</Other><TimerSync>abc</TimerSync>"
        "<OPWhere>-1</OPWhere><FileList>a.gdb</FileList><User>old<b/>tail</User></Sincro>");
    // The document is written through TFileCrypt, so decipherment succeeds and only the content is
    // foreign.
    TFileCrypt::ScriviFile(dir.file("ZazariSync.cpd"), xml);
    TZazariSync s;
    // Construction succeeded; the non-numeric value raises only when TimerSync is read.
    EXPECT_THROW(s.TimerSync(), ConversionError);
    // The value -1 reads as true.
    EXPECT_TRUE(s.OPWhere());
    EXPECT_EQ(s.FileList(), "a.gdb");
    // Only the text before the nested <b/> element is returned.
    EXPECT_EQ(s.User(), "old");
    s.setTimerSync(7);
    s.setUser("new");  // replaces the element's whole content
    s.ScriviFile();
    const std::string plain = TFileCrypt::LeggiFile(dir.file("ZazariSync.cpd")).str();
    // The unknown element survives the rewrite.
    EXPECT_NE(plain.find("<Other>keep</Other>"), std::string::npos);
    EXPECT_EQ(TZazariSync().TimerSync(), 7);
    EXPECT_EQ(TZazariSync().User(), "new");
}

TEST_F(ZazariSyncTest, LockFile) {
    TZazariSync s;
    const std::string pid = dir.file("ZazariSync.pid");
    EXPECT_EQ(s.lockFileName(), pid);
    // No lock file means not locked.
    EXPECT_FALSE(s.Lock());
    s.setLock(true);
    EXPECT_TRUE(s.Lock());
    EXPECT_EQ(*readWholeFile(pid), "syncing\r\n");

    // A second lock leaves the file as it is: same content, same time stamp.
    setModified(pid, std::time(nullptr) - 5);
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(pid.c_str(), &before), 0);
    s.setLock(true);
    ASSERT_EQ(stat(pid.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
    EXPECT_EQ(*readWholeFile(pid), "syncing\r\n");

    // A lock from yesterday is stale: reading deletes it.
    setModified(pid, std::time(nullptr) - 86400);
    EXPECT_FALSE(s.Lock());
    EXPECT_FALSE(fileExists(pid));

    s.setLock(true);
    // Unlocking deletes the lock file.
    s.setLock(false);
    EXPECT_FALSE(fileExists(pid));
    EXPECT_FALSE(s.Lock());
}

TEST_F(ZazariSyncTest, AuthorisationState) {
    // FOAth looks up the section for this computer name. The name is reset at the end so other
    // tests see the default.
    platform::setComputerName("UFFICIO-1");
    TZazariSync s;
    EXPECT_EQ(s.FOAth(), "");  // no SyncGoogle.ini
    IniFile ini(dir.file("SyncGoogle.ini"));
    ini.write("ALTRO-PC", "AuthorizationCode", "4/abc");
    EXPECT_EQ(s.FOAth(), "");  // no section for this computer
    // A section for this computer matched regardless of case, holding only an AccessToken, still
    // reports missing authorisation.
    ini.write("ufficio-1", "AccessToken", "x");
    EXPECT_EQ(s.FOAth(), "Autorizzazione mancante");
    // Authorisation counts as granted once an AuthorizationCode is present for this computer.
    ini.write("UFFICIO-1", "AuthorizationCode", "4/xyz");
    EXPECT_EQ(s.FOAth(), "Autorizzazione concessa per la sincronizzazione");
    platform::setComputerName("");
}

}  // namespace
}  // namespace ovag
