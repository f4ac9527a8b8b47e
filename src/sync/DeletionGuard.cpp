/*
 * Reads the mass-deletion bounds and confirmations from the service ini once, when the guard is
 * made, and writes confirmations and held-back records straight to the file. Queries on an
 * instance go to FSettings, the document as it was loaded. A confirmation written after the guard
 * was made is therefore not seen by that guard. The static members read and write the file afresh.
 */
#include "sync/DeletionGuard.h"

#include <exception>

#include "base/FormatSettings.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

constexpr const char* kSection = "ConfermaCancellazioni";
constexpr const char* kHeldSection = "CancellazioniTrattenute";

// An empty key keeps the fallback, and so does any exception while reading or converting the text.
int setting(const IniDocument& ini, const char* key, int fallback) {
    try {
        const std::string text = ini.read("Database", key);
        return text.empty() ? fallback : textToInt(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Removes `key`, and its section once that is empty: the file keeps no empty headings.
void removeKey(const std::string& directory, const char* section, const std::string& key) {
    const IniFile ini = serviceIni(directory);
    IniDocument doc = ini.load();
    // Nothing to delete: the file is not rewritten.
    if (!doc.deleteKey(section, key)) return;
    if (doc.sectionValues(section).empty()) doc.eraseSection(section);
    ini.save(doc);
}

}  // namespace

DeletionGuard::DeletionGuard(std::string applicationDirectory)
    : FDirectory(std::move(applicationDirectory)), FSettings(serviceIni(FDirectory).load()) {
    FMinimum = setting(FSettings, "MassDeletionMinimum", FMinimum);
    FPercent = setting(FSettings, "MassDeletionPercent", FPercent);
}

bool DeletionGuard::needsConfirmation(int deletions, int total) const {
    // Integer products avoid rounding. With minimum 20 and percent 50, 30 of 50 needs confirmation
    // (3000 > 2500), but 30 of 70 does not (3000 is not above 3500). 20 of 20 does not either,
    // since it is not above the minimum.
    return aboveMinimum(deletions) && deletions * 100 > FPercent * total;
}

bool DeletionGuard::confirmed(const std::string& agenda) const {
    return FSettings.read(kSection, agenda) == "1";
}

void DeletionGuard::useUp(const std::string& agenda) const {
    removeKey(FDirectory, kSection, agenda);
}

void DeletionGuard::recordHeld(const std::string& agenda, const std::string& what) const {
    // Compared with the file as this guard loaded it, so a pass that holds the same deletions as
    // before writes nothing.
    if (FSettings.read(kHeldSection, agenda) == what) return;
    if (what.empty())
        removeKey(FDirectory, kHeldSection, agenda);
    else
        serviceIni(FDirectory).write(kHeldSection, agenda, what);
}

std::vector<DeletionGuard::Held> DeletionGuard::held(const std::string& applicationDirectory) {
    std::vector<Held> agendas;
    // Read from the file now, not from any guard's snapshot, so it shows what the last pass wrote.
    for (auto& [agenda, what] : serviceIni(applicationDirectory).sectionValues(kHeldSection))
        agendas.push_back({std::move(agenda), std::move(what)});
    return agendas;
}

void DeletionGuard::confirm(const std::string& applicationDirectory, const std::string& agenda) {
    serviceIni(applicationDirectory).write(kSection, agenda, "1");
}

}  // namespace ovag
