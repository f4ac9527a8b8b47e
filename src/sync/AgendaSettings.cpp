#include "sync/AgendaSettings.h"

namespace ovag {

void AgendaSettings::ScriviChiave(std::string_view key, std::string_view value,
                                  std::string_view section) {
    if (!FDocument) return;
    if (value.empty()) {
        FDocument->deleteKey(section, key);
    } else {
        FDocument->write(section, key, value);
    }
    FModified = true;
}

std::string AgendaSettings::LeggiChiave(std::string_view key, std::string_view section,
                                        std::string_view defaultValue) const {
    if (!FDocument || !FDocument->hasSection(section)) return std::string(defaultValue);
    return FDocument->read(section, key, defaultValue);
}

std::vector<std::pair<std::string, std::string>> AgendaSettings::sectionValues(
    std::string_view section) const {
    if (!FDocument) return {};
    return FDocument->sectionValues(section);
}

}  // namespace ovag
