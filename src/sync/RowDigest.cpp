/*
 * Builds, stores and compares per-field digests of an appointment. `of` hashes each synced field's
 * text into its slot. `text` writes the version prefix and eight lowercase hex digits per slot,
 * and `fromText` accepts only that exact form. `differingFrom` and `withField` work slot by slot,
 * by field index.
 */
#include "sync/RowDigest.h"

#include <cstdio>

namespace ovag {
namespace {

// FNV-1a, folded to 32 bits: stable across builds and machines, which a stored digest needs
// (std::hash is neither).
std::uint32_t hashOf(std::string_view text) {
    // These are the standard FNV-1a 64-bit offset basis and prime; the upper half is then XORed
    // into the lower half to give 32 bits.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// A stored text not starting with this prefix is rejected by fromText.
constexpr std::string_view kVersion = "1:";

}  // namespace

RowDigest RowDigest::of(const TEvent& e) {
    RowDigest d;
    const auto set = [&](SyncedField f, std::string_view text) {
        d.hashes_[static_cast<std::size_t>(f)] = hashOf(text);
    };
    // The start as the agenda's wall-clock time, to the second.
    const DateTime start(e.data.datePart().days() + e.ora.timePart().days());
    set(SyncedField::Start, std::to_string(start.wholeSecond().totalMilliseconds() / 1000));
    set(SyncedField::Length, std::to_string(e.Tempo));
    set(SyncedField::Text, e.summary);
    set(SyncedField::Note, e.description);
    set(SyncedField::Colour, e.extColor);
    set(SyncedField::Badge, e.extBadge);
    set(SyncedField::FileGuid, e.extFileGuid);
    set(SyncedField::State, e.extRis);
    set(SyncedField::WebId, e.extID_WEB);
    set(SyncedField::NotificationCode, e.extCOD_N);
    set(SyncedField::NotificationTime, e.extOR_N);
    set(SyncedField::OnlineBooking, e.extprenotazione_online);
    return d;
}

std::string RowDigest::text() const {
    std::string out(kVersion);
    char hex[9];
    for (std::uint32_t h : hashes_) {
        std::snprintf(hex, sizeof hex, "%08x", h);
        out += hex;
    }
    return out;
}

std::optional<RowDigest> RowDigest::fromText(std::string_view text) {
    // The length must be the prefix plus eight digits per field: with 12 fields, 2 + 96 = 98
    // characters.
    if (!text.starts_with(kVersion) || text.size() != kVersion.size() + 8 * kSyncedFieldCount)
        return std::nullopt;
    RowDigest d;
    for (std::size_t i = 0; i < kSyncedFieldCount; ++i) {
        std::uint32_t h = 0;
        // An uppercase or non-hex character rejects the whole text. Each digit shifts in four
        // bits, so "0000001f" gives 31.
        for (char c : text.substr(kVersion.size() + 8 * i, 8)) {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else
                return std::nullopt;
            h = h << 4 | static_cast<std::uint32_t>(v);
        }
        d.hashes_[i] = h;
    }
    return d;
}

// Bit i is set where slot i differs, so two equal digests give an empty set.
SyncedFields RowDigest::differingFrom(const RowDigest& other) const {
    SyncedFields out;
    for (std::size_t i = 0; i < kSyncedFieldCount; ++i)
        if (hashes_[i] != other.hashes_[i]) out.set(i);
    return out;
}

// Only slot `field` is copied from other. Comparing the result with other therefore never reports
// that field.
RowDigest RowDigest::withField(SyncedField field, const RowDigest& other) const {
    RowDigest d = *this;
    const auto i = static_cast<std::size_t>(field);
    d.hashes_[i] = other.hashes_[i];
    return d;
}

}  // namespace ovag
