/*
 * Keeps the settings text as a list of lines, each with its own line end, beside a parsed
 * IniDocument of the same text. Reads go to the parsed view. Each write edits the line list in
 * place and then reparses the whole text, so the view always matches what text() would save.
 * Section and key names are matched case-insensitively in ASCII, and a write touches only the
 * first line of its key.
 */
#include "sync/AgendaSettings.h"

#include "base/Text.h"

namespace ovag {
namespace {

// The blanks IniDocument trims as well: a stray CR (a "\r\r\n" line end) must not hide a
// header or a key that the reading sees.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
    return lowerAscii(a) == lowerAscii(b);
}

bool isHeader(std::string_view line) {
    const std::string_view t = trimmed(line);
    // The two-character minimum means "[]" counts as a header with an empty name.
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The key of a "key=value" line; none for comments and lines without "=".
std::optional<std::string_view> keyOf(std::string_view line) {
    const std::string_view t = trimmed(line);
    // A line starting with ';' or '#' after trimming is a comment even when it contains '='.
    if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trimmed(t.substr(0, eq));
}

}  // namespace

void AgendaSettings::load(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    // A text ending in a line feed yields no extra empty line. An empty text yields no lines at
    // all but still counts as loaded.
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        std::size_t contentEnd = lf;
        // Only a CR directly before the LF moves into the line end; the start check keeps an empty
        // line from reaching back into the previous one. For a CR LF b, the lines are a with end
        // CR LF and b with no end.
        if (contentEnd > start && text[contentEnd - 1] == '\r') --contentEnd;
        lines.push_back({std::string(text.substr(start, contentEnd - start)),
                         std::string(text.substr(contentEnd, lf + 1 - contentEnd))});
        start = lf + 1;
    }
    FLines = std::move(lines);
    FView = IniDocument::parse(text);
}

void AgendaSettings::release() {
    FLines.reset();
    FView = IniDocument();
}

std::string AgendaSettings::text() const {
    std::string out;
    if (!FLines) return out;
    // Joining each content with its end reproduces the loaded text byte for byte until a write
    // changes it.
    for (const Line& l : *FLines) out += l.content + l.end;
    return out;
}

std::optional<std::size_t> AgendaSettings::findSection(std::string_view section) const {
    // Needs a loaded document; ScriviChiave checks for one before calling. Returns the first
    // header whose trimmed name matches, so a later section with the same name is never edited.
    for (std::size_t i = 0; i < FLines->size(); ++i) {
        const std::string_view t = trimmed((*FLines)[i].content);
        if (isHeader(t) && sameName(trimmed(t.substr(1, t.size() - 2)), section)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> AgendaSettings::findKey(std::size_t header, std::string_view key) const {
    // The scan stops at the next header, so a key with the same name in another section is not
    // found.
    for (std::size_t i = header + 1; i < FLines->size() && !isHeader((*FLines)[i].content); ++i) {
        const auto k = keyOf((*FLines)[i].content);
        if (k && sameName(*k, key)) return i;
    }
    return std::nullopt;
}

std::size_t AgendaSettings::sectionEnd(std::size_t header) const {
    std::size_t end = header + 1;
    // Trailing blank lines are excluded. For [A], x=1, a blank line, [B], the end is 2, so a new
    // key goes right after x=1 and the blank line stays before [B].
    for (std::size_t i = header + 1; i < FLines->size() && !isHeader((*FLines)[i].content); ++i)
        if (!trimmed((*FLines)[i].content).empty()) end = i + 1;
    return end;
}

void AgendaSettings::ScriviChiave(std::string_view key, std::string_view value,
                                  std::string_view section) {
    if (!FLines) return;
    std::vector<Line>& lines = *FLines;
    const std::optional<std::size_t> header = findSection(section);
    // Plain indexes (npos: none) rather than optionals: GCC 12 takes an optional's value for
    // uninitialised when optimising.
    const std::size_t at =
        header ? findKey(*header, key).value_or(std::string::npos) : std::string::npos;
    const std::string line = std::string(key) + "=" + std::string(value);
    // Only the first line of the key is removed; a repeated key further down the section stays.
    if (value.empty()) {
        if (at != std::string::npos) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (at != std::string::npos) {
        // The line keeps its old line end, so a file with LF ends keeps LF on this line.
        lines[at].content = line;
    } else if (header) {
        // A line that had no end must get one before another follows it.
        const std::size_t end = sectionEnd(*header);
        // When the section holds no non-blank line, end - 1 is the header itself, which then gets
        // an end if it was the last line.
        if (lines[end - 1].end.empty()) lines[end - 1].end = "\r\n";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), Line{line, "\r\n"});
    } else {
        // A new section at the end, after an empty line, as every section is written.
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
        if (!lines.empty() && !trimmed(lines.back().content).empty()) lines.push_back({"", "\r\n"});
        lines.push_back({"[" + std::string(section) + "]", "\r\n"});
        lines.push_back({line, "\r\n"});
        lines.push_back({"", "\r\n"});
    }
    // Reparsing the whole text makes the change visible to LeggiChiave and sectionValues at once.
    FView = IniDocument::parse(text());
    // Set even when a deletion found no key and the text did not change.
    FModified = true;
}

std::string AgendaSettings::LeggiChiave(std::string_view key, std::string_view section,
                                        std::string_view defaultValue) const {
    if (!FLines || !FView.hasSection(section)) return std::string(defaultValue);
    return FView.read(section, key, defaultValue);
}

std::vector<std::pair<std::string, std::string>> AgendaSettings::sectionValues(
    std::string_view section) const {
    if (!FLines) return {};
    return FView.sectionValues(section);
}

}  // namespace ovag
