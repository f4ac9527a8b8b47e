// INI texts: IniDocument (the service's own files, config.ini of the host application) and
// AgendaSettings (the settings text of a database, shared with the host application).
//
// Input: "section\0key\0value\0" then the INI text. A section, key or value is cleaned into one
// a caller can write (one line, no blanks around it, a key that reads as a key).
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "base/IniDocument.h"
#include "sync/AgendaSettings.h"

using namespace ovag;

namespace {

std::string_view trimmed(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string cleaned(std::string_view text, std::string_view forbidden) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n' && forbidden.find(c) == std::string_view::npos) out += c;
    return std::string(trimmed(out));
}

std::string cleanKey(std::string_view text) {
    std::string key = cleaned(text, "=");
    while (!key.empty() && (key.front() == ';' || key.front() == '#' || key.front() == '['))
        key = std::string(trimmed(std::string_view(key).substr(1)));
    return key.empty() ? "Key" : key;
}

// Lines with their own line ends, as the host application's text holds them.
struct Line {
    std::string content, end;
    bool operator==(const Line&) const = default;
};
std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        std::size_t contentEnd = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back({std::string(text.substr(start, contentEnd - start)),
                         std::string(text.substr(contentEnd, lf + 1 - contentEnd))});
        start = lf + 1;
    }
    return lines;
}

void iniDocument(std::string_view text, const std::string& section, const std::string& key,
                 const std::string& value) {
    IniDocument doc = IniDocument::parse(text);
    // The text written reads as the same document.
    const IniDocument again = IniDocument::parse(doc.text());
    FUZZ_CHECK(again.sections() == doc.sections());
    for (const std::string& s : doc.sections())
        FUZZ_CHECK(again.sectionValues(s) == doc.sectionValues(s));

    // A key written reads back; nothing else changes.
    const IniDocument before = doc;
    doc.write(section, key, value);
    FUZZ_CHECK(doc.read(section, key, "\x01") == value);
    for (const std::string& s : before.sections())
        for (const auto& [k, v] : before.sectionValues(s))
            if (!sameTextIgnoringCase(s, section) || !sameTextIgnoringCase(k, key))
                FUZZ_CHECK(doc.find(s, k) == v);
    FUZZ_CHECK(IniDocument::parse(doc.text()).read(section, key) == value);
    FUZZ_CHECK(doc.deleteKey(section, key) && !doc.find(section, key));
}

// Whether `line` holds `key` ("key = value", not a comment).
bool holdsKey(const Line& line, std::string_view key) {
    const std::string_view t = trimmed(line.content);
    if (t.empty() || t.front() == ';' || t.front() == '#') return false;
    const std::size_t eq = t.find('=');
    return eq != std::string_view::npos && sameTextIgnoringCase(trimmed(t.substr(0, eq)), key);
}

// Whether writing `key` turned `before` into `after` by touching one place only: at most one
// line of the key replaced or removed, and lines of the key, its section header or empty lines
// inserted there; an unterminated last line before them may gain its line end.
bool onlyOnePlaceChanged(const std::vector<Line>& before, const std::vector<Line>& after,
                         const std::string& section, const std::string& key,
                         const std::string& value) {
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const std::size_t removed = before.size() - head - tail;
    std::vector<Line> added(after.begin() + static_cast<std::ptrdiff_t>(head),
                            after.end() - static_cast<std::ptrdiff_t>(tail));
    if (removed > 1) return false;
    std::string keptEnd = "\r\n";
    if (removed == 1) {
        const Line& old = before[head];
        if (old.end.empty() && !added.empty() && added.front() == Line{old.content, "\r\n"}) {
            added.erase(added.begin());
        } else {
            if (!holdsKey(old, key)) return false;
            keptEnd = old.end;
        }
    }
    for (const Line& l : added) {
        const bool known =
            l.content == key + "=" + value || l.content == "[" + section + "]" || l.content.empty();
        if (!known || (l.end != "\r\n" && l.end != keptEnd)) return false;
    }
    return true;
}

void agendaSettings(std::string_view text, const std::string& section, const std::string& key,
                    const std::string& value) {
    AgendaSettings settings;
    settings.load(text);
    // Loading and saving without a change gives the text back byte for byte.
    FUZZ_CHECK(settings.text() == text);
    // It reads what the INI reading of the same text reads.
    const IniDocument doc = IniDocument::parse(text);
    FUZZ_CHECK(settings.LeggiChiave(key, section, "\x01") == doc.read(section, key, "\x01"));

    settings.ScriviChiave(key, value, section);
    const std::string written = settings.text();
    FUZZ_CHECK(onlyOnePlaceChanged(linesOf(text), linesOf(written), section, key, value));
    if (!value.empty()) {
        FUZZ_CHECK(settings.LeggiChiave(key, section, "\x01") == value);
        // Every other key reads as before.
        for (const std::string& s : doc.sections())
            for (const auto& [k, v] : doc.sectionValues(s))
                if (!sameTextIgnoringCase(s, section) || !sameTextIgnoringCase(k, key))
                    FUZZ_CHECK(settings.LeggiChiave(k, s, "\x01") == v);
    }
    // A second write of the same value changes nothing more.
    settings.ScriviChiave(key, value, section);
    if (!value.empty()) FUZZ_CHECK(settings.text() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto [rawSection, rawKey, rawValue, text] = fuzz::splitInput<4>(input, '\0');
    const std::string section = cleaned(rawSection, "");
    const std::string key = cleanKey(rawKey);
    const std::string value = cleaned(rawValue, "");
    iniDocument(text, section, key, value);
    agendaSettings(text, section, key, value);
    return 0;
}
