/*
 * Tests per-computer Google tokens in SyncGoogle.ini. Keys are written under a section named by
 * computer and read back with the computer name in any case. An empty value deletes a key, and a
 * file that cannot be read makes readGoogleTokens return false.
 */
#include "settings/GoogleTokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

#include "../support/TempDir.h"
#include "base/TextFile.h"

namespace ovag {
namespace {

TEST(GoogleTokens, ReadWriteAndDeleteByComputer) {
    test::TempDir dir;
    const std::string where = dir.dir();
    GoogleTokens t;
    t.Utente = "kept";
    // A missing file counts as success and leaves every field as it was.
    EXPECT_TRUE(readGoogleTokens(where, "PC1", t));  // no file: nothing changes
    EXPECT_EQ(t.Utente, "kept");

    ScriviChiaveIni(where, "AuthorizationCode", "4/0Ab+c=d", "PC1");
    ScriviChiaveIni(where, "RefreshToken", "1//r", "PC1");
    ScriviChiaveIni(where, "AccessToken", "other", "PC2");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("SyncGoogle.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The section lookup ignores case: "pc1" finds [PC1].
    EXPECT_TRUE(readGoogleTokens(where, "pc1", t));
    EXPECT_EQ(t.AuthorizationCode, "4/0Ab+c=d");
    EXPECT_EQ(t.RefreshToken, "1//r");
    EXPECT_EQ(t.AccessToken, "");
    EXPECT_EQ(t.Utente, "");  // the section exists: absent keys read empty

    // Writing an empty value removes the key entirely, rather than leaving "AuthorizationCode=".
    ScriviChiaveIni(where, "AuthorizationCode", "", "PC1");
    EXPECT_EQ(*readWholeFile(dir.file("SyncGoogle.ini")),
              "[PC1]\r\nRefreshToken=1//r\r\n\r\n[PC2]\r\nAccessToken=other\r\n\r\n");

    // An unreadable file reports failure.
    std::filesystem::remove(dir.file("SyncGoogle.ini"));
    std::filesystem::create_directory(dir.file("SyncGoogle.ini"));
    // A directory in the file's place cannot be read, so this returns false.
    EXPECT_FALSE(readGoogleTokens(where, "PC1", t));
}

}  // namespace
}  // namespace ovag
