/*
 * Parses INI text into an ordered list of sections, each an ordered list of key/value pairs, and
 * writes it back as CR LF text. Names are looked up by a linear, case-insensitive scan through
 * findSection, which every reader and writer shares. IniFile builds on the document by loading the
 * whole file, changing the document in memory and saving it back on every call, so no document
 * outlives a single call.
 */
#include "base/IniDocument.h"

#include <algorithm>
#include <cctype>

#include "base/TextFile.h"

namespace ovag {
// CR and LF count as blanks too, so lines ended by CR LF, as text() writes them, parse cleanly.
std::string_view trimmedBlanks(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Sizes are compared first, then the bytes one by one through std::tolower.
bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    Section* current = nullptr;
    std::size_t pos = 0;
    // The `<=` lets a last line without a newline count; a text ending in "\n" gives one more,
    // empty, line, which is skipped.
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = trimmedBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // A header reuses an existing section of the same name, merging a repeated section into
        // the first. `current` is set again after every push_back, so it never points into storage
        // the vector has moved.
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = trimmedBlanks(line.substr(1, line.size() - 2));
            current = doc.findSection(name);
            if (!current) {
                doc.sections_.push_back({std::string(name), {}});
                current = &doc.sections_.back();
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        // Key lines before the first header, or without "=", are dropped. The value is everything
        // after the first "=", so "a=b=c" gives key "a" and value "b=c".
        if (!current || eq == std::string_view::npos) continue;
        const std::string_view key = trimmedBlanks(line.substr(0, eq));
        if (key.empty()) continue;
        const bool known =
            std::any_of(current->entries.begin(), current->entries.end(),
                        [&](const Entry& e) { return sameTextIgnoringCase(e.first, key); });
        if (!known) current->entries.emplace_back(key, trimmedBlanks(line.substr(eq + 1)));
    }
    return doc;
}

// Sections and entries come out in stored order, and an empty section still gets its header.
std::string IniDocument::text() const {
    std::string out;
    for (const Section& s : sections_) {
        out += '[' + s.name + "]\r\n";
        for (const Entry& e : s.entries) out += e.first + '=' + e.second + "\r\n";
        out += "\r\n";
    }
    return out;
}

const IniDocument::Section* IniDocument::findSection(std::string_view name) const {
    for (const Section& s : sections_)
        if (sameTextIgnoringCase(s.name, name)) return &s;
    return nullptr;
}

IniDocument::Section* IniDocument::findSection(std::string_view name) {
    // Reuses the const search; this object is non-const here, so writing through the returned
    // pointer is allowed.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

bool IniDocument::hasSection(std::string_view section) const {
    return findSection(section);
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<IniDocument::Entry> IniDocument::sectionValues(std::string_view section) const {
    const Section* s = findSection(section);
    // Returns a copy, so the caller's list does not follow later changes.
    return s ? s->entries : std::vector<Entry>{};
}

std::optional<std::string> IniDocument::find(std::string_view section, std::string_view key) const {
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (sameTextIgnoringCase(e.first, key)) return e.second;
    return std::nullopt;
}

std::string IniDocument::read(std::string_view section, std::string_view key,
                              std::string_view defaultValue) const {
    auto v = find(section, key);
    return v ? *v : std::string(defaultValue);
}

void IniDocument::write(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = findSection(section);
    if (!s) {
        // A new section takes the caller's spelling; an existing one keeps its stored name.
        sections_.push_back({std::string(section), {}});
        s = &sections_.back();
    }
    for (Entry& e : s->entries) {
        if (sameTextIgnoringCase(e.first, key)) {
            e.first = key;
            e.second = value;
            return;
        }
    }
    s->entries.emplace_back(key, value);
}

bool IniDocument::deleteKey(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (!s) return false;
    const auto it = std::find_if(s->entries.begin(), s->entries.end(), [&](const Entry& e) {
        return sameTextIgnoringCase(e.first, key);
    });
    // Parse and write both keep keys unique within a section, so removing the first match removes
    // the key.
    if (it == s->entries.end()) return false;
    s->entries.erase(it);
    return true;
}

void IniDocument::eraseSection(std::string_view section) {
    // Removes every section with that name, which is at most one because names are kept unique.
    std::erase_if(sections_,
                  [&](const Section& s) { return sameTextIgnoringCase(s.name, section); });
}

IniFile::IniFile(std::string path, mode_t newFileMode)
    : path_(std::move(path)), newFileMode_(newFileMode) {}

IniFile IniFile::ownerOnly(std::string path) {
    // With forceMode_ set, each save passes the 0600 mode to writeFileAtomically to be applied.
    IniFile file(std::move(path), 0600);
    file.forceMode_ = true;
    return file;
}

IniDocument IniFile::load() const {
    auto text = readWholeFile(path_);
    return text ? IniDocument::parse(*text) : IniDocument{};
}

void IniFile::save(const IniDocument& doc) const {
    writeFileAtomically(path_, doc.text(), newFileMode_, forceMode_);
}

// Each change is a full load, edit and save, so this always rewrites the file and creates it when
// it is absent.
void IniFile::write(std::string_view section, std::string_view key, std::string_view value) const {
    IniDocument doc = load();
    doc.write(section, key, value);
    save(doc);
}

void IniFile::deleteKey(std::string_view section, std::string_view key) const {
    IniDocument doc = load();
    // The file is rewritten only when a key was removed, so deleting from an absent file does not
    // create it.
    if (doc.deleteKey(section, key)) save(doc);
}

void IniFile::eraseSection(std::string_view section) const {
    IniDocument doc = load();
    // An absent section leaves the file unwritten, and an absent file uncreated.
    if (!doc.hasSection(section)) return;
    doc.eraseSection(section);
    save(doc);
}

}  // namespace ovag
