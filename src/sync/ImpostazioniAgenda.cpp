/*
 * Reads and writes keys of the settings document held in the one process-wide store. A write
 * without a loaded document is dropped, and a read falls back to the given default.
 */
#include "sync/ImpostazioniAgenda.h"

namespace ovag {

AgendaSettingsStore& AgendaSettingsStore::instance() {
    // A function-local static: built on first use, once for the whole process.
    static AgendaSettingsStore store;
    return store;
}

void ScriviChiave(std::string_view key, std::string_view value, std::string_view section) {
    AgendaSettingsStore& store = AgendaSettingsStore::instance();
    IniDocument* doc = store.document();
    if (!doc) return;
    if (value.empty()) {
        doc->deleteKey(section, key);
    } else {
        doc->write(section, key, value);
    }
    store.setModified(true);
}

std::string LeggiChiave(std::string_view key, std::string_view section,
                        std::string_view defaultValue) {
    IniDocument* doc = AgendaSettingsStore::instance().document();
    if (!doc || !doc->hasSection(section)) return std::string(defaultValue);
    return doc->read(section, key, defaultValue);
}

}  // namespace ovag
