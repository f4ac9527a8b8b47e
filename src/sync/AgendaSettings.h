// The settings text of the database being served, held in memory while the engine serves that
// database: loaded from the IMPOSTAZIONI table, changed key by key during the pass, written back
// when the pass saves. Sections: LoginGoogle, Force, Orari, Agenda, Googleid, nextSyncToken.
// Owned by the engine, one per engine; handed to the steps that read or write keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/IniDocument.h"

namespace ovag {

class AgendaSettings {
  public:
    bool loaded() const { return FDocument.has_value(); }
    // Replaces the document with the one in `text` (an empty text gives an empty document).
    void load(std::string_view text) { FDocument = IniDocument::parse(text); }
    void release() { FDocument.reset(); }
    // The document as text ("" when none is loaded).
    std::string text() const { return FDocument ? FDocument->text() : std::string(); }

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
    std::optional<IniDocument> FDocument;
    bool FModified = false;
};

}  // namespace ovag
