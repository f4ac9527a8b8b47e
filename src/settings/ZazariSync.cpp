/*
 * Holds the service settings as an in-memory pugixml document under the root Sincro, loaded from
 * and saved to ZazariSync.cpd through TFileCrypt. Each typed getter reads one child element and
 * gives its default when that element is absent. Setters replace or add the element, and nothing
 * reaches disk until ScriviFile is called. The lock file and the authorisation summary are
 * separate files in the application directory, read or written on each call without touching the
 * document.
 */
#include "settings/ZazariSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pugixml.hpp>
#include <sstream>

#include "base/FormatSettings.h"
#include "base/IniDocument.h"
#include "platform/Host.h"
#include "settings/FileCrypt.h"

namespace ovag {

struct TZazariSync::Document {
    pugi::xml_document xml;
    pugi::xml_node root() { return xml.child("Sincro"); }
};

TZazariSync::TZazariSync()
    : ffile(platform::applicationDirectory() + "ZazariSync.cpd"),
      adoc(std::make_unique<Document>()) {
    // The root exists before any loading is tried, so a failure at any later step still leaves a
    // usable empty document.
    adoc->xml.append_child("Sincro");
    struct stat st {};
    if (::stat(ffile.c_str(), &st) != 0) return;
    std::stringstream plain = TFileCrypt::LeggiFile(ffile);
    const std::string content = plain.str();
    if (content.empty()) {
        // A zero-length file also deciphers to nothing. So only a non-empty file that yields no
        // text counts as undecipherable; an empty file is silently treated as no settings.
        if (st.st_size > 0) loadProblem_ = "the settings file " + ffile + " cannot be deciphered";
        return;
    }
    pugi::xml_document loaded;
    // A value of blanks alone (a password may be one) is the text of its element, not layout.
    const pugi::xml_parse_result result =
        loaded.load_string(content.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    // The loaded text replaces the document only when it parses and has a Sincro root. Otherwise
    // the empty root built above stays in place.
    if (!result || !loaded.child("Sincro")) {
        loadProblem_ = "the settings file " + ffile + " holds no settings document";
        return;
    }
    adoc->xml.reset(loaded);
}

TZazariSync::~TZazariSync() = default;

std::string TZazariSync::text(const char* name, const std::string& defaultValue) const {
    const pugi::xml_node node = adoc->root().child(name);
    // An element that is present but empty gives "", not the default.
    return node ? std::string(node.text().get()) : defaultValue;
}

int TZazariSync::integer(const char* name, int defaultValue) const {
    const pugi::xml_node node = adoc->root().child(name);
    return node ? textToInt(node.text().get()) : defaultValue;
}

void TZazariSync::set(const char* name, const std::string& value) {
    pugi::xml_node node = adoc->root().child(name);
    if (!node) node = adoc->root().append_child(name);
    // The element holds the value alone: text around elements that another program put in it
    // would otherwise still be read after the value.
    node.remove_children();
    node.text().set(value.c_str());
}

std::string TZazariSync::User() const {
    return text("User", "");
}
void TZazariSync::setUser(const std::string& v) {
    set("User", v);
}
std::string TZazariSync::Password() const {
    return text("Password", "");
}
void TZazariSync::setPassword(const std::string& v) {
    set("Password", v);
}
std::string TZazariSync::FileList() const {
    return text("FileList", "");
}
void TZazariSync::setFileList(const std::string& v) {
    set("FileList", v);
}
int TZazariSync::Tempo() const {
    return integer("Tempo", 0);
}
void TZazariSync::setTempo(int v) {
    set("Tempo", std::to_string(v));
}
int TZazariSync::ModCanc() const {
    return integer("ModCanc", 1);
}
void TZazariSync::setModCanc(int v) {
    set("ModCanc", std::to_string(v));
}
int TZazariSync::TimerSync() const {
    return integer("TimerSync", 15);
}
void TZazariSync::setTimerSync(int v) {
    set("TimerSync", std::to_string(v));
}
int TZazariSync::MetodoSync() const {
    return integer("MetodoSync", 0);
}
void TZazariSync::setMetodoSync(int v) {
    set("MetodoSync", std::to_string(v));
}

bool TZazariSync::OPWhere() const {
    const std::string v = text("OPWhere", "false");
    if (sameTextIgnoringCase(v, "true")) return true;
    if (sameTextIgnoringCase(v, "false") || v.empty()) return false;
    // Any other text is read as a number, so "1" gives true and "0" gives false. An empty element
    // counts as false.
    return textToInt(v) != 0;
}
void TZazariSync::setOPWhere(bool v) {
    set("OPWhere", v ? "true" : "false");
}

void TZazariSync::ScriviFile() const {
    std::ostringstream xml;
    adoc->xml.save(xml, "  ", pugi::format_indent);
    // TFileCrypt::ScriviFile rewinds the stream itself and reads it to the end, so a freshly built
    // stream over the saved text is all it needs.
    std::istringstream stream(xml.str());
    TFileCrypt::ScriviFile(ffile, stream);
}

std::string TZazariSync::lockFileName() const {
    return platform::applicationDirectory() + "ZazariSync.pid";
}

bool TZazariSync::Lock() const {
    const std::string name = lockFileName();
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    std::tm written{}, now{};
    const std::time_t t = std::time(nullptr);
    localtime_r(&st.st_mtime, &written);
    localtime_r(&t, &now);
    // Compares calendar days in local time, year first. A lock written on 31 December (yday 364)
    // is stale on 1 January (yday 0) because its year is lower. One written at 23:59 is stale a
    // minute after midnight.
    const bool earlierDay = written.tm_year < now.tm_year ||
                            (written.tm_year == now.tm_year && written.tm_yday < now.tm_yday);
    if (earlierDay) {
        ::unlink(name.c_str());
        return false;
    }
    // A modification time on a later day than today also keeps the lock.
    return true;
}

void TZazariSync::setLock(bool value) const {
    const std::string name = lockFileName();
    if (!value) {
        ::unlink(name.c_str());
        return;
    }
    // O_EXCL: an existing lock is left as it is. Input/output errors are ignored.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static constexpr char kLine[] = "syncing\r\n";
    // Writes the nine characters of the line, leaving out the array's terminating zero.
    [[maybe_unused]] const ssize_t n = ::write(fd, kLine, sizeof kLine - 1);
    ::close(fd);
}

std::string TZazariSync::FOAth() const {
    // SyncGoogle.ini is read fresh on every call, and the section looked up is named after this
    // computer.
    const IniDocument ini = IniFile(platform::applicationDirectory() + "SyncGoogle.ini").load();
    const std::string pc = platform::computerName();
    if (!ini.hasSection(pc)) return "";
    return ini.read(pc, "AuthorizationCode").empty()
               ? "Autorizzazione mancante"
               : "Autorizzazione concessa per la sincronizzazione";
}

}  // namespace ovag
