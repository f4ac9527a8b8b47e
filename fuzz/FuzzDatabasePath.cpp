// Database path texts: LeggiRecDatabase with SeparaHost, maskedDatabasePath and the connection
// settings made from the descriptor (CreaConnessione).
//
// Input: a first byte that picks the case, then
//   0: a path text as it stands;
//   1: the parts "host\0schema\0user\0password\0port" of a MySQL path text, cleaned of the
//      characters that mark the parts; the text built from them reads back as those parts,
//      in plain and in enciphered form, and its logged form hides the password.
// The cloud service is configured as "http:///", a URL without a host: a path text taken for
// a cloud configuration fails at once, with no traffic.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzCheck.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/HexCipher.h"
#include "db/LoginCloud.h"
#include "settings/ServiceIni.h"

using namespace ovag;

namespace {

constexpr std::string_view kPound = "\xC2\xA3";
std::string appDir;

void removeAll(std::string& text, std::string_view what) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

// A part as Windows-1252 can carry it (the enciphered form), without `marks` and blanks.
std::string part(std::string_view raw, std::string_view marks) {
    std::string text = cp1252ToUtf8(utf8ToCp1252(raw));
    removeAll(text, kPound);
    std::string out;
    for (char c : text)
        if (marks.find(c) == std::string_view::npos && c != ' ' && c != '\t') out += c;
    return out;
}

void freeText(const std::string& path) {
    std::string host, port, rest;
    int kind = -1;
    SeparaHost(path, host, port, rest, kind);
    FUZZ_CHECK(kind >= 0 && kind <= 4 && path.ends_with(rest));
    if (kind == 3) FUZZ_CHECK(host.empty() && rest == path);
    (void)maskedDatabasePath(path);

    TCloudState cloud(appDir);
    TRecDatabase rec;
    try {
        LeggiRecDatabase(path, rec, cloud);
    } catch (const DatabasePathError&) {
        FUZZ_CHECK(rec.protoc == TProtocol::MySqlCloud);
        return;
    }
    for (bool shortDescription : {false, true}) {
        TRecDatabase copy = rec;
        try {
            (void)CreaConnessione(copy, shortDescription, 3, appDir);
        } catch (const ConversionError&) {
            FUZZ_CHECK(copy.isMySql());  // a port that is not a number
        }
    }
}

void mySqlForm(std::string_view input) {
    const auto raw = fuzz::splitInput<5>(input, '\0');
    // No backslashes (two would mark a UNC path) and a port of digits, as the form has it.
    const std::string host = part(raw[0], "\\/#=");
    const std::string schema = part(raw[1], "\\#");
    const std::string user = part(raw[2], "\\=");
    std::string pwd = part(raw[3], "\\");
    removeAll(pwd, "/p");
    std::string port;
    for (char c : raw[4])
        if (c >= '0' && c <= '9') port += c;
    if (host.empty()) return;
    const std::string portPart = port.empty() ? "" : "/p" + port;
    const std::string path =
        host + std::string(kPound) + schema + "#" + user + "=" + pwd + portPart;

    FUZZ_CHECK(maskedDatabasePath(path) ==
               host + std::string(kPound) + schema + "#" + user + "=***" + portPart);

    std::string hex;
    CriptaHex(path, hex);
    for (const std::string& text : {path, "agenda  id=1 param=" + hex}) {
        TCloudState cloud(appDir);
        TRecDatabase rec;
        LeggiRecDatabase(text, rec, cloud);
        FUZZ_CHECK(rec.protoc == TProtocol::MySql);
        FUZZ_CHECK(rec.host == host && rec.fgdb == schema && rec.schema_db == schema);
        FUZZ_CHECK(rec.user == user && rec.pwd == pwd && rec.role == port);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/ovag-fuzz-path-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    appDir = std::string(dir) + "/";
    std::atexit([] { std::filesystem::remove_all(appDir); });
    serviceIni(appDir).write("Cloud", "BaseUrl", "http:///");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        freeText(text);
    else
        mySqlForm(text);
    return 0;
}
