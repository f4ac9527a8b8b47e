// The hash index behind a calendar's lookups by id and by start. A pass pairs thousands of
// events whose lists no longer fit in the processor's cache; what a lookup costs then is the
// memory it reads. A node-based map reads a bucket, a node and then the event; this index
// reads one entry of one array (small enough to stay cached) and then the event: open
// addressing with linear probing over (key, event) entries.
//
// Several events may share a key (two appointments at one start); they are found in the order
// they were added: a new one goes to the first free entry after the others under its key, and
// neither removal (backward shift) nor growth reorders entries of one key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovag {

class TEvent;

class EventIndex {
  public:
    struct Entry {
        std::uint64_t key = 0;
        TEvent* event = nullptr;  // none: a free entry
    };

    void reserve(std::size_t events);
    void add(std::uint64_t key, TEvent* event);
    // add() for each entry, in order, asking memory for each one's place a few entries ahead:
    // an index built from a large list does not stay in the cache while the list's events
    // stream through it, and each place would otherwise be a wait.
    void addAll(std::span<const Entry> entries);
    // The first event added under `key`, of those for which `match(event)` holds; none
    // otherwise. `match` tells apart events whose keys are equal but which are not (two ids
    // of one hash).
    template <class Match>
    TEvent* find(std::uint64_t key, Match match) const {
        if (entries_.empty()) return nullptr;
        for (std::size_t i = home(key);; i = next(i)) {
            const Entry& entry = entries_[i];
            if (!entry.event) return nullptr;
            if (entry.key == key && match(*entry.event)) return entry.event;
        }
    }
    // Takes `event` out from under `key`; false when it is not there.
    bool remove(std::uint64_t key, const TEvent* event);
    std::size_t size() const { return size_; }

  private:
    std::size_t home(std::uint64_t key) const;
    std::size_t next(std::size_t i) const { return (i + 1) & (entries_.size() - 1); }
    void place(std::uint64_t key, TEvent* event);
    void growTo(std::size_t capacity);

    std::vector<Entry> entries_;  // a power of two long, at most three quarters used
    std::size_t size_ = 0;
    int shift_ = 64;  // 64 minus the bits of an entry's position
};

}  // namespace ovag
