#include "sync/EventIndex.h"

#include <algorithm>
#include <bit>

namespace ovag {

std::size_t EventIndex::home(std::uint64_t key) const {
    // Fibonacci hashing: the top bits of the product depend on every bit of the key, so keys
    // that are whole seconds apart (starts) spread as well as string hashes do.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
}

void EventIndex::reserve(std::size_t events) {
    const std::size_t capacity = std::bit_ceil(events + events / 3 + 2);
    if (capacity > entries_.size()) growTo(capacity);
}

void EventIndex::place(std::uint64_t key, TEvent* event) {
    std::size_t i = home(key);
    while (entries_[i].event) i = next(i);
    entries_[i] = {key, event};
}

void EventIndex::add(std::uint64_t key, TEvent* event) {
    if ((size_ + 1) * 4 > entries_.size() * 3)
        growTo(std::max<std::size_t>(16, entries_.size() * 2));
    place(key, event);
    ++size_;
}

void EventIndex::addAll(std::span<const Entry> entries) {
    reserve(size_ + entries.size());
    constexpr std::size_t ahead = 16;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j + ahead < entries.size()) __builtin_prefetch(&entries_[home(entries[j + ahead].key)]);
        place(entries[j].key, entries[j].event);
    }
    size_ += entries.size();
}

bool EventIndex::remove(std::uint64_t key, const TEvent* event) {
    if (entries_.empty()) return false;
    std::size_t hole = home(key);
    while (entries_[hole].event != event) {
        if (!entries_[hole].event) return false;
        hole = next(hole);
    }
    // Backward shift: each later entry of the run whose home does not lie between the hole and
    // itself moves into the hole, so every entry stays reachable from its home without a free
    // entry in between, and entries of one key keep their order (they share a home, so they
    // either all stay or all move, in order).
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = next(hole); entries_[i].event; i = next(i)) {
        const std::size_t h = home(entries_[i].key);
        if (((i - h) & mask) >= ((i - hole) & mask)) {
            entries_[hole] = entries_[i];
            hole = i;
        }
    }
    entries_[hole] = Entry{};
    --size_;
    return true;
}

void EventIndex::growTo(std::size_t capacity) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(capacity, Entry{});
    shift_ = 64 - std::countr_zero(capacity);
    if (old.empty()) return;
    // Re-placed from just after a free entry: no run crosses a free entry, so each run (and the
    // order of each key's events in it) is met from its start.
    std::size_t start = 0;
    while (old[start].event) ++start;
    for (std::size_t n = 0, i = start; n < old.size(); ++n, i = (i + 1) & (old.size() - 1))
        if (old[i].event) place(old[i].key, old[i].event);
}

}  // namespace ovag
