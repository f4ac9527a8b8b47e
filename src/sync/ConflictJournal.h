// The conflict journal: every change made on both sides that the pairing settled (the later
// change wins, a deletion wins over a change) is kept with both versions, the winner and the
// time, so that a user can see what was overwritten and copy it back. One JSON object per line
// in ZazariSync-conflitti.log beside the log, owner-only and archived like it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "sync/GoogleCalendar.h"

namespace ovag {

inline constexpr const char* kConflictFileName = "ZazariSync-conflitti.log";

// One side's version of the appointment, as the pass read it.
struct ConflictVersion {
    std::string id;
    std::string summary;
    std::string description;
    std::string start;  // the event's start text
    std::string end;
    std::string updated;  // when that side changed it (UTC)
    std::string change;   // "deleted", "cancelled" or "changed"

    static ConflictVersion ofLocal(const TEvent& e);
    static ConflictVersion ofGoogle(const TEvent& e);
    static ConflictVersion of(const TEvent& e, std::string change);
};

struct ConflictRecord {
    DateTime time;  // UTC, when the pass settled it
    std::string agenda;
    bool agendaWins = false;  // otherwise Google's version wins
    ConflictVersion local;    // the agenda's version
    ConflictVersion google;

    std::string winner() const { return agendaWins ? "agenda" : "Google"; }
    // The record as one line of the journal (JSON, no line end) and back.
    std::string toLine() const;
    static std::optional<ConflictRecord> fromLine(const std::string& line);
    // For the administrator: time, agenda, winner, then both versions, one per line.
    std::string describe() const;
};

// Appends to the journal of `directory` (ends in "/"). Raises IoError.
void recordConflict(const std::string& directory, const ConflictRecord& record);

// The records of the journal of `directory` and of its archives, oldest first, from `since`
// (UTC) on when given. Lines that are not records are passed over.
std::vector<ConflictRecord> readConflicts(const std::string& directory,
                                          std::optional<DateTime> since = std::nullopt);

}  // namespace ovag
