// The settings text of the database being served, held in memory while a job serves that
// database: loaded from the IMPOSTAZIONI table, changed key by key during the pass, written back
// when the pass saves. One process-wide store (one job runs at a time); an engine releases it
// when it is destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/IniDocument.h"

namespace ovag {

class AgendaSettingsStore {
  public:
    static AgendaSettingsStore& instance();

    bool loaded() const { return document_.has_value(); }
    // The document, or nullptr when none is loaded.
    IniDocument* document() { return document_ ? &*document_ : nullptr; }
    // Replaces the document with the one in `text` (an empty text gives an empty document).
    void load(std::string_view text) { document_ = IniDocument::parse(text); }
    void release() { document_.reset(); }

    // Set by every key written through ScriviChiave; reset only when an engine starts.
    bool modified() const { return modified_; }
    void setModified(bool value) { modified_ = value; }

  private:
    std::optional<IniDocument> document_;
    bool modified_ = false;
};

// Writes a key of the loaded settings: a non-empty value is written, an empty one deletes the
// key; marks the settings modified. Without a loaded document nothing happens.
void ScriviChiave(std::string_view key, std::string_view value, std::string_view section);
// The key's value; `defaultValue` when no document is loaded, the section is absent or the key
// is absent.
std::string LeggiChiave(std::string_view key, std::string_view section,
                        std::string_view defaultValue);

}  // namespace ovag
