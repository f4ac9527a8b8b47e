// The fields of an appointment that travel between the agenda and Google: what a local change
// may send, and what the kept state of a linked appointment remembers of each.
#pragma once

#include <bitset>
#include <cstddef>

namespace ovag {

enum class SyncedField : std::size_t {
    Start,             // DATA and ORA: the event's start (and its end with it)
    Length,            // TEMPO: the event's end
    Text,              // APPUNT: the title
    Note,              // NOTE: the description
    Colour,            // COLORE
    Badge,             // BADGE
    FileGuid,          // FILEGUID
    State,             // STATO (sent as "ris"; Google's never written into the row)
    WebId,             // ID_WEB
    NotificationCode,  // COD_NOTIFICA
    NotificationTime,  // OR_NOTIFICA
    OnlineBooking,     // prenotazione_online
};
inline constexpr std::size_t kSyncedFieldCount = 12;

using SyncedFields = std::bitset<kSyncedFieldCount>;

inline SyncedFields allSyncedFields() {
    return SyncedFields().set();
}
inline bool has(const SyncedFields& fields, SyncedField f) {
    return fields.test(static_cast<std::size_t>(f));
}

}  // namespace ovag
