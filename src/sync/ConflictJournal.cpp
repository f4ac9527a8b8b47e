/*
 * Writes and reads the conflict journal, with one JSON line for each conflict settled.
 * appendToRotatedFile appends to a file in the given directory and rotates it into archives whose
 * names start with a date. ConflictVersion captures one side's event and a word for its change.
 * ConflictRecord writes itself as a line, parses a line back and formats a readable report.
 * readConflicts reads the archives oldest first, then the current file, and keeps the records from
 * a given day on.
 */
#include "sync/ConflictJournal.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "settings/DiagnosticLog.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string isoUtc(DateTime t) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", t, FormatoIso());
}

json toJson(const ConflictVersion& v) {
    // ordered_json keeps the keys in the order written here.
    return json{{"id", v.id},        {"summary", v.summary}, {"description", v.description},
                {"start", v.start},  {"end", v.end},         {"updated", v.updated},
                {"change", v.change}};
}

ConflictVersion versionOf(const json& j) {
    // A missing or non-string field gives "", so an incomplete line still yields a version.
    const auto text = [&](const char* name) {
        return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : "";
    };
    return {text("id"),  text("summary"), text("description"), text("start"),
            text("end"), text("updated"), text("change")};
}

// The journal's lines, archives first (by their date, oldest first), then the current file.
std::vector<std::string> journalFiles(const std::string& directory) {
    std::vector<std::pair<DateTime, std::string>> archives;
    const std::string suffix = std::string("_") + kConflictFileName;
    std::error_code ec;
    // With an error_code, a missing directory gives no archives instead of throwing; the current
    // file is still listed.
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        // The name must hold something before the suffix. That prefix is read as a date with '-'
        // turned into '/', and names that do not parse are skipped.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        std::string date = name.substr(0, name.size() - suffix.size());
        std::replace(date.begin(), date.end(), '-', '/');
        try {
            archives.emplace_back(textToDate(date), entry.path().string());
        } catch (const std::exception&) {
        }
    }
    // Sorted by day only.
    std::sort(archives.begin(), archives.end(),
              [](const auto& a, const auto& b) { return a.first.days() < b.first.days(); });
    std::vector<std::string> files;
    for (auto& a : archives) files.push_back(std::move(a.second));
    // directory is used as a prefix, so it must end with a path separator.
    files.push_back(directory + kConflictFileName);
    return files;
}

}  // namespace

ConflictVersion ConflictVersion::ofLocal(const TEvent& e) {
    // A local deletion is "deleted"; any other kind is "changed".
    return of(e, e.change == ChangeKind::Deletion ? "deleted" : "changed");
}

ConflictVersion ConflictVersion::ofGoogle(const TEvent& e) {
    // Any status containing "cancelled" is reported as "cancelled".
    return of(e, e.status.find("cancelled") != std::string::npos ? "cancelled" : "changed");
}

ConflictVersion ConflictVersion::of(const TEvent& e, std::string change) {
    return {e.id.str(),    e.summary,       e.description,    e.startdateTime.str(),
            e.enddateTime, e.updated.str(), std::move(change)};
}

std::string ConflictRecord::toLine() const {
    return json{{"time", isoUtc(time)},
                {"agenda", agenda},
                {"winner", winner()},
                {"local", toJson(local)},
                {"google", toJson(google)}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ConflictRecord> ConflictRecord::fromLine(const std::string& line) {
    // allow_exceptions false turns a bad line into a discarded value, which fails is_object.
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("time") || !j["time"].is_string()) return std::nullopt;
    ConflictRecord r;
    try {
        // A time that cannot be read drops the whole line.
        r.time = LeggiDataIso(j["time"].get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    r.agenda = j.value("agenda", "");
    // Only "agenda" makes the agenda the winner; any other value means Google.
    r.agendaWins = j.value("winner", "") == "agenda";
    if (j.contains("local")) r.local = versionOf(j["local"]);
    if (j.contains("google")) r.google = versionOf(j["google"]);
    return r;
}

std::string ConflictRecord::describe() const {
    std::ostringstream out;
    const auto version = [&](const char* side, const ConflictVersion& v, bool won) {
        // The winning side is shown as kept and the other as overwritten.
        out << "  " << side << (won ? " (kept)" : " (overwritten)") << ": " << v.change;
        if (!v.updated.empty()) out << " at " << v.updated;
        out << "\n    start " << v.start << "  end " << v.end << "\n    text: " << v.summary
            << "\n";
        if (!v.description.empty()) out << "    notes: " << v.description << "\n";
        if (!v.id.empty()) out << "    event id: " << v.id << "\n";
    };
    out << isoUtc(time) << "  agenda " << agenda << ": " << winner() << " wins\n";
    version("agenda", local, agendaWins);
    version("Google", google, !agendaWins);
    return out.str();
}

void recordConflict(const std::string& directory, const ConflictRecord& record) {
    // Lines end in "\r\n"; readConflicts strips the '\r' again.
    appendToRotatedFile(directory + kConflictFileName, archiveName(directory, kConflictFileName),
                        record.toLine() + "\r\n");
}

std::vector<ConflictRecord> readConflicts(const std::string& directory,
                                          std::optional<DateTime> since) {
    std::vector<ConflictRecord> records;
    for (const std::string& file : journalFiles(directory)) {
        // A file that cannot be read counts as empty.
        std::istringstream lines(readWholeFile(file).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto r = ConflictRecord::fromLine(line);
            // The comparison is by days, so every record from the whole day of `since` is kept.
            if (r && (!since || r->time.days() >= since->days())) records.push_back(std::move(*r));
        }
    }
    return records;
}

}  // namespace ovag
