/*
 * Makes the typed entries one job serves, either from bare paths or from the list document, and
 * turns entries back into that document. Parsing uses nlohmann::json without exceptions. `member`
 * reads each field as a string passed through `dequoted`, so a missing or non-string field comes
 * out empty. Writing emits path, user and password in that order.
 */
#include "sync/DatabaseList.h"

#include <nlohmann/json.hpp>

#include "base/IniDocument.h"
#include "sync/GoogleCalendar.h"

namespace ovag {
namespace {

std::string member(const nlohmann::json& item, const char* key) {
    // An item that is not an object (a bare string or number in the array) gives end() here, so
    // each of its fields reads as empty and the item is dropped below.
    const auto it = item.is_object() ? item.find(key) : item.end();
    if (it == item.end() || !it->is_string()) return {};
    return dequoted(it->get<std::string>());
}

}  // namespace

bool DatabaseEntry::serves(const std::string& table) const {
    if (agendas.empty()) return true;
    for (const std::string& a : agendas)
        if (sameTextIgnoringCase(a, table)) return true;
    return false;
}

DatabaseList databaseListOf(const std::vector<std::string>& paths) {
    DatabaseList list;
    // Empty user and password select the Firebird defaults, and the empty agenda list serves every
    // agenda.
    for (const std::string& path : paths) list.push_back({path, {}, {}});
    return list;
}

DatabaseList parseDatabaseList(const std::string& json, std::string& problem) {
    DatabaseList entries;
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so it takes the problem branch below.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    const auto list = doc.is_object() ? doc.find("database") : doc.end();
    if (!doc.is_object() || list == doc.end() || !list->is_array()) {
        problem = "Elenco dei database non valido (" + std::to_string(json.size()) +
                  " caratteri): nessun database sincronizzato";
        return entries;
    }
    for (const auto& item : *list) {
        DatabaseEntry e{member(item, "path"), member(item, "user"), member(item, "password")};
        // An item such as {"user": "x"} has an empty path and is left out, so the result can be
        // shorter than the array.
        if (!e.path.empty()) entries.push_back(std::move(e));
    }
    return entries;
}

std::string databaseListDocument(const DatabaseList& list) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["database"] = nlohmann::ordered_json::array();
    for (const DatabaseEntry& e : list)
        doc["database"].push_back({{"path", e.path}, {"user", e.user}, {"password", e.password}});
    // Agendas are not written, so entries read back from this document serve every agenda of their
    // database.
    return doc.dump();
}

}  // namespace ovag
