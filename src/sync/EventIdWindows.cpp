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

EventIdWindows::EventIdWindows() : bits_(kBits / 64) {}

void EventIdWindows::set(std::uint64_t hash) {
    // Two positions from one hash: a false "may" stays rare (about 0.3 % with 400,000 runs).
    for (const std::uint64_t p : {hash % kBits, (hash >> 32) % kBits})
        bits_[p / 64] |= std::uint64_t{1} << (p % 64);
}

bool EventIdWindows::test(std::uint64_t hash) const {
    for (const std::uint64_t p : {hash % kBits, (hash >> 32) % kBits})
        if (!(bits_[p / 64] & (std::uint64_t{1} << (p % 64)))) return false;
    return true;
}

void EventIdWindows::add(std::string_view entryId) {
    for (const char c : entryId)
        if (static_cast<unsigned char>(c) >= 0x80) beyondAscii_ = true;
    if (entryId.size() < kWidth) return;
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
