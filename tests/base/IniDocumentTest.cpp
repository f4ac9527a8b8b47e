/*
 * Tests an in-memory INI document and a wrapper that keeps one in a file. Section and key names
 * match regardless of case, and the order in which they first appear is kept. text() writes CRLF
 * lines with a blank line after each section, and parsing that text gives the same text back.
 * IniFile reads and rewrites its file on every call, so changes made by others between calls are
 * seen.
 */
#include "base/IniDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

#include "base/TextFile.h"

namespace ovag {
namespace {

// Both LF and CRLF line ends are read, and blank lines and ';' lines are skipped. sectionValues
// returns entries in file order, spelled as they were read.
TEST(IniDocument, NamesIgnoreCaseAndOrderIsKept) {
    IniDocument doc = IniDocument::parse(
        "[Agenda]\nZeta = AG_Z\r\nalfa=AG_A\n\n; comment\n[googleid]\nZETA=id1@x\n");
    EXPECT_TRUE(doc.hasSection("AGENDA"));
    EXPECT_EQ(doc.read("agenda", "ZETA"), "AG_Z");
    EXPECT_EQ(doc.read("GoogleId", "zeta"), "id1@x");
    EXPECT_EQ(doc.read("Agenda", "missing", "dflt"), "dflt");
    EXPECT_FALSE(doc.find("Nope", "x").has_value());
    const auto values = doc.sectionValues("AGENDA");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (IniDocument::Entry{"Zeta", "AG_Z"}));
    EXPECT_EQ(values[1], (IniDocument::Entry{"alfa", "AG_A"}));
}

// Writing an existing key keeps its place but takes the new spelling of the key name. The section
// keeps the spelling it was first written with.
TEST(IniDocument, WritesTheExactTextForm) {
    IniDocument doc;
    doc.write("LoginGoogle", "LastSync2", "31/03/2024 23.05.00");
    doc.write("Orari", "Ora Iniziale", "9.00.00");
    doc.write("logingoogle", "defaultCheck", "101");
    doc.write("LOGINGOOGLE", "lastSync2", "01/04/2024");  // keeps its place, new spelling
    EXPECT_EQ(doc.text(),
              "[LoginGoogle]\r\nlastSync2=01/04/2024\r\ndefaultCheck=101\r\n\r\n"
              "[Orari]\r\nOra Iniziale=9.00.00\r\n\r\n");
    EXPECT_EQ(IniDocument::parse(doc.text()).text(), doc.text());
    EXPECT_EQ(IniDocument().text(), "");
}

// deleteKey reports whether it removed a key, so a second delete or a missing section gives false.
TEST(IniDocument, DeleteKeyAndEraseSection) {
    IniDocument doc = IniDocument::parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
    EXPECT_TRUE(doc.deleteKey("a", "X"));
    EXPECT_FALSE(doc.deleteKey("a", "X"));
    EXPECT_FALSE(doc.deleteKey("missing", "x"));
    doc.eraseSection("b");
    EXPECT_EQ(doc.text(), "[A]\r\ny=2\r\n\r\n");
}

// "K" repeats "k" and is dropped. Lines without '=' or with an empty name are skipped, and "[a]"
// merges into "[A]". A value is split off at the first '=' only.
TEST(IniDocument, DuplicatesKeepTheFirstValueAndMergeSections) {
    IniDocument doc = IniDocument::parse("[A]\nk=1\nK=2\nnoequals\n=nokey\n[a]\nj=3\n");
    EXPECT_EQ(doc.read("A", "k"), "1");
    EXPECT_EQ(doc.text(), "[A]\r\nk=1\r\nj=3\r\n\r\n");
    // Values may hold "=" and keep it.
    EXPECT_EQ(IniDocument::parse("[S]\ntoken=a=b==\n").read("S", "token"), "a=b==");
}

// The directory name carries the process id, so parallel runs do not share it. 0600 is the mode
// given to a file the object creates.
TEST(IniFile, EachCallReadsAndWritesTheFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("ini-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "SyncGoogle.ini").string();
    IniFile ini(path, 0600);
    EXPECT_EQ(ini.read("PC1", "AccessToken", "none"), "none");  // no file yet
    ini.write("PC1", "AccessToken", "tok");
    ini.write("PC1", "RefreshToken", "ref/+=");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another writer changes the file between our calls: we see it.
    writeFileAtomically(path, *readWholeFile(path) + "[PC2]\r\nUtente=x@y\r\n\r\n");
    EXPECT_EQ(IniFile(path).read("pc2", "utente"), "x@y");
    ini.deleteKey("PC1", "AccessToken");
    ini.eraseSection("PC2");
    // Once the key and the other section are removed, only the refresh token is left, in the
    // document's own text form.
    EXPECT_EQ(*readWholeFile(path), "[PC1]\r\nRefreshToken=ref/+=\r\n\r\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovag
