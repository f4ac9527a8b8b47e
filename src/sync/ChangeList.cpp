/*
 * Keeps each change's keys in parallel vectors indexed by position, with the event bodies in an
 * EventSpool. add appends to all of them together, so every position stays aligned. Two Lookups
 * map a hashed id or a start key to positions. Each keeps an ordered prefix and an unordered tail
 * that is merged lazily. remove only sets a flag, so positions never shift. Events set with hold
 * take the place of spool reads, and clear resets everything.
 */
#include "sync/ChangeList.h"

#include <algorithm>

#include "sync/OccurrenceId.h"

namespace ovag {
namespace {

// Different ids may share a hash, so callers compare the id text after find.
std::uint64_t idKey(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

// Entries added since the last ordering are ordered again once there are this many: a few
// are looked through one by one.
constexpr std::size_t kUnsortedMost = 64;

}  // namespace

void ChangeList::Lookup::settle() {
    // Up to 64 entries can stay unordered and are scanned one by one. Example: with sorted 100 and
    // 165 keys, the 65 new ones are sorted and merged, and sorted becomes 165.
    if (keys.size() - sorted <= kUnsortedMost) return;
    const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::sort(middle, keys.end());
    // inplace_merge needs both halves ordered by Key's operator<, which orders by key, then
    // position.
    std::inplace_merge(keys.begin(), middle, keys.end());
    sorted = keys.size();
}

std::vector<std::size_t> ChangeList::Lookup::find(std::uint64_t key) {
    settle();
    std::vector<std::size_t> out;
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(sorted);
    // Searching with position 0 lands on the first entry of that key.
    for (auto it = std::lower_bound(keys.begin(), end, Key{key, 0}); it != end && it->key == key;
         ++it)
        out.push_back(it->at);
    for (auto it = end; it != keys.end(); ++it)
        if (it->key == key) out.push_back(it->at);
    std::sort(out.begin(), out.end());
    return out;
}

void ChangeList::add(const TEvent& e) {
    // The position is the count before this add.
    const auto at = static_cast<std::uint32_t>(offsets_.size());
    offsets_.push_back(spool_.add(e));
    // ids_ grows by this id, and its end is recorded so that id(i) can slice it back.
    ids_.append(e.id.view());
    idEnds_.push_back(static_cast<std::uint32_t>(ids_.size()));
    std::uint8_t flags = 0;
    if (e.change == ChangeKind::Deletion) flags |= kDeletion;
    if (e.status == "cancelled") flags |= kCancelled;
    // An empty id is not indexed; withId and holdingId return nothing for it.
    if (!e.id.empty()) {
        byId_.keys.push_back({idKey(e.id.view()), at});
        longestHeldId_ = std::max(longestHeldId_, seriesPartOf(e.id.view()).size());
    }
    const std::optional<std::uint64_t> start = TCalendar::startKeyOf(e);
    // A change without a start stores 0 with kNoStart, so a real key 0 stays distinct.
    starts_.push_back(start.value_or(0));
    if (start) {
        byStart_.keys.push_back({*start, at});
    } else {
        flags |= kNoStart;
    }
    flags_.push_back(flags);
}

std::optional<std::uint64_t> ChangeList::startKey(std::size_t i) const {
    if (flags_[i] & kNoStart) return std::nullopt;
    return starts_[i];
}

void ChangeList::remove(std::size_t i) {
    // Removing a change twice changes nothing, so removedCount_ counts each change once.
    if (removed(i)) return;
    flags_[i] |= kRemoved;
    ++removedCount_;
}

std::string_view ChangeList::id(std::size_t i) const {
    // Example: for ids "ab" and "xyz", ids_ is "abxyz" and idEnds_ is {2,5}, so id(1) is "xyz".
    const std::size_t from = i == 0 ? 0 : idEnds_[i - 1];
    return std::string_view(ids_).substr(from, idEnds_[i] - from);
}

std::unique_ptr<TEvent> ChangeList::read(std::size_t i) const {
    // Returns a copy, so the caller owns it while the held event stays with its owner.
    if (const TEvent* e = held(i)) return std::make_unique<TEvent>(*e);
    return spool_.read(offsets_[i]);
}

TEvent* ChangeList::held(std::size_t i) const {
    const auto it = held_.find(i);
    return it == held_.end() ? nullptr : it->second;
}

std::optional<std::size_t> ChangeList::withId(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    for (const std::size_t i : byId_.find(idKey(id)))
        if (!removed(i) && this->id(i) == id) return i;
    return std::nullopt;
}

std::vector<std::size_t> ChangeList::holdingId(std::string_view entryId) const {
    std::vector<std::size_t> out;
    if (entryId.empty()) return out;
    // When no series part is longer than entryId, only an exact match is looked up through the
    // hash. Otherwise every position is scanned for ids containing entryId, skipping those
    // isOccurrenceOf reports.
    if (longestHeldId_ <= entryId.size()) {
        // No longer id that could hold it: only the id itself.
        for (const std::size_t i : byId_.find(idKey(entryId)))
            if (!removed(i) && id(i) == entryId) out.push_back(i);
        return out;
    }
    for (std::size_t i = 0; i < positions(); ++i) {
        const std::string_view held = id(i);
        if (!removed(i) && held.find(entryId) != std::string_view::npos &&
            !isOccurrenceOf(held, entryId))
            out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> ChangeList::startingAt(std::uint64_t startKey) const {
    std::vector<std::size_t> out = byStart_.find(startKey);
    // byStart_ still lists removed positions, so they are filtered out here.
    std::erase_if(out, [&](std::size_t i) { return removed(i); });
    return out;
}

void ChangeList::forEachBatch(std::size_t n,
                              const std::function<bool(const std::vector<TEvent*>&)>& each) const {
    std::vector<std::size_t> batch;
    // Reads every spooled event of the batch in one call. The results are paired with the non-held
    // positions in the order requested, and held events are kept in place.
    const auto give = [&] {
        std::vector<std::uint64_t> spooled;
        for (const std::size_t i : batch)
            if (!held(i)) spooled.push_back(offsets_[i]);
        std::vector<std::unique_ptr<TEvent>> read = spool_.read(spooled);
        std::vector<TEvent*> events;
        auto next = read.begin();
        for (const std::size_t i : batch) {
            TEvent* e = held(i);
            events.push_back(e ? e : (next++)->get());
        }
        batch.clear();
        return each(events);
    };
    for (std::size_t i = 0; i < positions(); ++i) {
        if (removed(i)) continue;
        batch.push_back(i);
        // Example: with n = 2 and five live changes, the batches are 2, 2 and 1.
        if (batch.size() == n && !give()) return;
    }
    // The last partial batch; its answer no longer matters.
    if (!batch.empty()) give();
}

void ChangeList::clear() {
    spool_.clear();
    offsets_.clear();
    ids_.clear();
    idEnds_.clear();
    starts_.clear();
    flags_.clear();
    removedCount_ = 0;
    longestHeldId_ = 0;
    // Assigning a fresh Lookup also resets its sorted count to 0.
    byId_ = Lookup{};
    byStart_ = Lookup{};
    held_.clear();
}

}  // namespace ovag
