// INI documents: sections of key=value lines.
//
// Section and key names compare without regard to (ASCII) case; sections and keys keep the
// order in which they were read or first written. Reading trims blanks around names and
// values, skips empty lines, comment lines (";" or "#") and lines without "="; a key met twice
// in a section keeps its first value, and a section met twice is merged into the first.
// The text form is: "[name]" header, "key=value" lines, an empty line after each section,
// every line ended by CR LF.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovag {

class IniDocument {
  public:
    using Entry = std::pair<std::string, std::string>;

    IniDocument() = default;
    static IniDocument parse(std::string_view text);
    std::string text() const;

    bool hasSection(std::string_view section) const;
    std::vector<std::string> sections() const;
    // The keys and values of a section in order; empty when it is absent.
    std::vector<Entry> sectionValues(std::string_view section) const;
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    std::string read(std::string_view section, std::string_view key,
                     std::string_view defaultValue = {}) const;

    // Creates the section and key as needed; an existing key keeps its place and takes the
    // spelling of `key`.
    void write(std::string_view section, std::string_view key, std::string_view value);
    bool deleteKey(std::string_view section, std::string_view key);
    void eraseSection(std::string_view section);
    bool empty() const { return sections_.empty(); }

  private:
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* findSection(std::string_view name) const;
    Section* findSection(std::string_view name);

    std::vector<Section> sections_;
};

// How INI names and values compare and are trimmed: ASCII case ignored; blanks (space, tab,
// line ends) dropped at both ends.
bool sameTextIgnoringCase(std::string_view a, std::string_view b);
std::string_view trimmedBlanks(std::string_view text);

// An INI file that is opened, changed and closed on each call, so that every call sees what
// other programs wrote meanwhile. Writes replace the file atomically (write aside, rename) and
// keep its permissions; a file created here gets `newFileMode`.
class IniFile {
  public:
    explicit IniFile(std::string path, mode_t newFileMode = 0644);
    // A file holding secrets (tokens, keys, passwords): every write leaves it 0600, whatever
    // mode it had before, so a copy made readable by hand does not stay readable.
    static IniFile ownerOnly(std::string path);

    const std::string& path() const { return path_; }
    // The whole document; an absent file reads as empty. Raises IoError when unreadable.
    IniDocument load() const;
    void save(const IniDocument& doc) const;

    bool hasSection(std::string_view section) const { return load().hasSection(section); }
    std::vector<IniDocument::Entry> sectionValues(std::string_view section) const {
        return load().sectionValues(section);
    }
    std::string read(std::string_view section, std::string_view key,
                     std::string_view defaultValue = {}) const {
        return load().read(section, key, defaultValue);
    }
    void write(std::string_view section, std::string_view key, std::string_view value) const;
    void deleteKey(std::string_view section, std::string_view key) const;
    void eraseSection(std::string_view section) const;

  private:
    std::string path_;
    mode_t newFileMode_;
    bool forceMode_ = false;
};

}  // namespace ovag
