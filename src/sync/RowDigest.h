// A digest of what an agenda row holds of its appointment, one short hash per synced field: the
// kept state of a linked appointment remembers it, so that a pass knows exactly which rows
// changed since they were last synced — and which of their fields — whatever the clocks of the
// computers that stamped them say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/GoogleCalendar.h"
#include "sync/SyncedFields.h"

namespace ovag {

class RowDigest {
  public:
    // Of an appointment as the agenda holds it (an event read from a row, or a Google event
    // in the form the row would hold it: see AgendaTable::asStored).
    static RowDigest of(const TEvent& e);
    // The stored form ("1:" and eight hex digits per field), and back (nothing for a text of
    // another form, which then counts as no kept state).
    std::string text() const;
    static std::optional<RowDigest> fromText(std::string_view text);

    // The fields whose hashes differ.
    SyncedFields differingFrom(const RowDigest& other) const;
    // This digest with `field` taken from `other` (a field one side never writes).
    RowDigest withField(SyncedField field, const RowDigest& other) const;
    bool operator==(const RowDigest&) const = default;

  private:
    std::array<std::uint32_t, kSyncedFieldCount> hashes_{};
};

}  // namespace ovag
