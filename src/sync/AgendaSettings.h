// The settings text of the database being served, held in memory while the engine serves that
// database: loaded from the IMPOSTAZIONI table, changed key by key during the pass, written back
// when the pass saves. Sections: LoginGoogle, Force, Orari, Agenda, Googleid, nextSyncToken.
// Owned by the engine, one per engine; handed to the steps that read or write keys.
//
// The text belongs to the host application too, so saving keeps every line this engine did not
// change byte for byte — comments, lines without "=", a repeated key, the line ends — and a
// write changes only the line of its key (or adds one).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/IniDocument.h"

namespace ovag {

class AgendaSettings {
  public:
    bool loaded() const { return FLines.has_value(); }
    // Replaces the document with the one in `text` (an empty text gives an empty document).
    void load(std::string_view text);
    void release();
    // The document as text ("" when none is loaded).
    std::string text() const;

    // Writes a key: a non-empty value is written, an empty one deletes the key; marks the
    // settings modified. Without a loaded document nothing happens.
    void ScriviChiave(std::string_view key, std::string_view value, std::string_view section);
    // The key's value; `defaultValue` when no document is loaded, the section is absent or the
    // key is absent.
    std::string LeggiChiave(std::string_view key, std::string_view section,
                            std::string_view defaultValue) const;
    // The keys and values of a section, in order (none without a document).
    std::vector<std::pair<std::string, std::string>> sectionValues(std::string_view section) const;

    // Set by every key written; reset when the engine starts and by whoever wants to know
    // whether a later write happened.
    bool modified() const { return FModified; }
    void setModified(bool value) { FModified = value; }

  private:
    // One line of the text with its own line end ("" for a last line without one).
    struct Line {
        std::string content;
        std::string end;
    };

    // The index of the first line of `key` in `section`, or of the section header, or none.
    std::optional<std::size_t> findSection(std::string_view section) const;
    std::optional<std::size_t> findKey(std::size_t header, std::string_view key) const;
    // The index after the last line of the section starting at `header` that is not empty.
    std::size_t sectionEnd(std::size_t header) const;

    std::optional<std::vector<Line>> FLines;
    IniDocument FView;  // the same text, parsed, for reading
    bool FModified = false;
};

}  // namespace ovag
