#include "sync/EventIdWindows.h"

namespace ovag {
namespace {

// The hash of the eight characters at `at`, ASCII letters folded (MySQL's LIKE ignores case).
std::uint64_t windowHash(std::string_view text, std::size_t at, std::size_t width) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (std::size_t i = at; i < at + width; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

}  // namespace

namespace {

std::size_t bitsFor(std::size_t ids, std::size_t bitsPerId, std::size_t least, std::size_t most) {
    std::size_t bits = least;
    while (bits < most && bits / bitsPerId < ids) bits *= 2;
    return bits;
}

}  // namespace

EventIdWindows::EventIdWindows(std::size_t expectedIds)
    : bitCount_(bitsFor(expectedIds, kBitsPerId, kMinBits, kMaxBits)), bits_(bitCount_ / 64) {}

bool EventIdWindows::crowded() const {
    return bitCount_ < kMaxBits && ids_ > bitCount_ / kBitsPerId;
}

void EventIdWindows::set(std::uint64_t hash) {
    // Two positions from one hash: filled to its room (up to 38 bits an id, 256 bits an id
    // given), about a seventh of the bits are set, so a run not added is taken for one in 2 %
    // of cases and an id (its first and last runs) in 0.04 %.
    for (const std::uint64_t p : {hash % bitCount_, (hash >> 32) % bitCount_})
        bits_[p / 64] |= std::uint64_t{1} << (p % 64);
}

bool EventIdWindows::test(std::uint64_t hash) const {
    for (const std::uint64_t p : {hash % bitCount_, (hash >> 32) % bitCount_})
        if (!(bits_[p / 64] & (std::uint64_t{1} << (p % 64)))) return false;
    return true;
}

void EventIdWindows::add(std::string_view entryId) {
    for (const char c : entryId)
        if (static_cast<unsigned char>(c) >= 0x80) beyondAscii_ = true;
    if (entryId.size() < kWidth) return;
    ++ids_;
    for (std::size_t at = 0; at + kWidth <= entryId.size(); ++at)
        set(windowHash(entryId, at, kWidth));
}

bool EventIdWindows::mayHold(std::string_view eventId) const {
    if (beyondAscii_ || eventId.size() < kWidth) return true;
    // Its first and last runs: both must be in some ENTRYID.
    return test(windowHash(eventId, 0, kWidth)) &&
           test(windowHash(eventId, eventId.size() - kWidth, kWidth));
}

}  // namespace ovag
