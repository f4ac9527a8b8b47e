/*
 * Collects changed agenda tables per database between passes, decides when the collected burst is
 * due, and hands it over with a reason in words.
 */
#include "service/PendingChanges.h"

#include <algorithm>

namespace ovag::service {

void PendingChanges::add(const std::string& path, const std::string& table, Origin origin,
                         Clock::time_point now) {
    // The first change after a take or a clear starts a new burst, with a fresh first time and
    // both origin flags cleared.
    if (tables_.empty()) {
        first_ = now;
        local_ = google_ = false;
    }
    last_ = now;
    tables_[path].insert(table);
    (origin == Origin::Local ? local_ : google_) = true;
}

std::chrono::milliseconds PendingChanges::dueIn(Clock::time_point now) const {
    if (!local_) return std::chrono::milliseconds(0);
    // With quiet 2 s and most 8 s, changes every 1.5 s from 0 give a due time of min(last + 2 s, 8
    // s), so the pass is due at 8 s.
    const auto due = std::min(last_ + quiet_, first_ + most_);
    if (due <= now) return std::chrono::milliseconds(0);
    // Rounding up keeps a remaining 0.4 ms from showing as zero before the due time.
    return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

PendingChanges::Batch PendingChanges::take() {
    Batch batch;
    std::size_t agendas = 0;
    std::string only;
    for (const auto& [path, tables] : tables_) {
        agendas += tables.size();
        if (!tables.empty()) only = *tables.begin();
    }
    const std::string where = agendas == 1 ? "agenda " + only
                                           : std::to_string(agendas) + " agendas";
    if (local_ && google_)
        batch.reason = "changes in " + where + " and on Google";
    else if (local_)
        batch.reason = (agendas == 1 ? "a change in " : "changes in ") + where;
    else
        batch.reason = (agendas == 1 ? "a change on Google in " : "changes on Google in ") + where;
    batch.tables = std::move(tables_);
    tables_.clear();
    return batch;
}

}  // namespace ovag::service
