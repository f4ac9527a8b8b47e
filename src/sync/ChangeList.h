// One side's changes in a pass (the agenda's, or Google's for its calendar), however many: in
// memory only what finding a change by id or start needs (its id, start, kind and whether it
// is still to be carried), the events themselves in an EventSpool, read back a batch at a
// time. A pass after a mass import meets a hundred thousand changes; held as events they
// would take a hundred megabytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/EventSpool.h"
#include "sync/GoogleCalendar.h"

namespace ovag {

class ChangeList {
  public:
    // Appends a change (the event is written out; only its keys stay).
    void add(const TEvent& e);
    // The changes added, those removed included: positions run from 0 to this.
    std::size_t positions() const { return offsets_.size(); }
    // The changes still to be carried.
    std::size_t size() const { return offsets_.size() - removedCount_; }
    bool empty() const { return size() == 0; }

    bool removed(std::size_t i) const { return flags_[i] & kRemoved; }
    // The change at `i` is not to be carried (settled by the pairing, or an echo).
    void remove(std::size_t i);
    std::string_view id(std::size_t i) const;
    bool deletion(std::size_t i) const { return flags_[i] & kDeletion; }    // a local deletion
    bool cancelled(std::size_t i) const { return flags_[i] & kCancelled; }  // Google's
    // The key of the change's start (TCalendar::startKeyOf); none without a readable start.
    std::optional<std::uint64_t> startKey(std::size_t i) const;

    // The event at `i`: the one held in memory for it (hold), else read back.
    std::unique_ptr<TEvent> read(std::size_t i) const;
    // From now on the change at `i` is `e` (owned elsewhere, alive as long as this list
    // uses it): a change the pairing met, as it left it.
    void hold(std::size_t i, TEvent* e) { held_[i] = e; }
    TEvent* held(std::size_t i) const;

    // --- Lookups among the changes still to be carried, as TCalendar's (TrovadaId,
    // TrovadaEntryId, TrovadaOrario) but giving every position that answers, in order.
    // The first change whose id is `id`, exactly.
    std::optional<std::size_t> withId(std::string_view id) const;
    // Every change whose id holds `entryId` (the id itself, or a longer one around it), other
    // than the occurrences of a series of that id.
    std::vector<std::size_t> holdingId(std::string_view entryId) const;
    // Every change whose start, in this computer's wall-clock time, is `startKey` (whole
    // seconds: TCalendar::startKeyOf).
    std::vector<std::size_t> startingAt(std::uint64_t startKey) const;

    // Gives the changes still to be carried to `each`, in order, `n` at a time, until `each`
    // answers false. The events given live until `each` returns.
    void forEachBatch(std::size_t n,
                      const std::function<bool(const std::vector<TEvent*>&)>& each) const;

    void clear();

  private:
    static constexpr std::uint8_t kRemoved = 1, kDeletion = 2, kCancelled = 4, kNoStart = 8;

    // A lookup's entries, ordered by key and position up to `sorted`; those added since
    // follow unordered until the next lookup that finds many of them.
    struct Key {
        std::uint64_t key;
        std::uint32_t at;
        bool operator<(const Key& o) const { return key != o.key ? key < o.key : at < o.at; }
    };
    struct Lookup {
        std::vector<Key> keys;
        std::size_t sorted = 0;
        void settle();
        // Every position under `key`, in order.
        std::vector<std::size_t> find(std::uint64_t key);
    };

    EventSpool spool_;
    std::vector<std::uint64_t> offsets_;  // each change's place in the spool
    std::string ids_;                     // every id, one after the other
    std::vector<std::uint32_t> idEnds_;   // where each change's id ends in ids_
    std::vector<std::uint64_t> starts_;   // each start's key (none: kNoStart)
    std::vector<std::uint8_t> flags_;
    std::size_t removedCount_ = 0;
    std::size_t longestHeldId_ = 0;  // see TCalendar::TrovadaEntryId
    mutable Lookup byId_, byStart_;
    std::unordered_map<std::size_t, TEvent*> held_;
};

}  // namespace ovag
