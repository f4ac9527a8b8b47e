// A quick "no" to "does any ENTRYID of this agenda hold this event id?", so that a pass that
// brings thousands of new Google events does not read the whole agenda table once for each of
// them: a row holds an id only if it holds every run of eight characters of it, and this set
// keeps those runs (hashed into a bit table sized for the table) for every ENTRYID of the table.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ovag {

class EventIdWindows {
  public:
    // Room for `expectedIds` ENTRYIDs (at least 4,096): about 32 bytes each, so that a false
    // "may" stays rare (well under 0.1 %) up to that many.
    explicit EventIdWindows(std::size_t expectedIds = 0);
    // An ENTRYID held by a row of the table.
    void add(std::string_view entryId);
    // More ENTRYIDs were added than there is room for, and a larger table would take them:
    // built again for the table as it is now, it says "no" more often.
    bool crowded() const;
    // False only when no ENTRYID added holds `eventId` (as LIKE '%id%' would find it, with or
    // without regard to ASCII case); true when one may.
    bool mayHold(std::string_view eventId) const;

  private:
    static constexpr std::size_t kWidth = 8;
    static constexpr std::size_t kBitsPerId = 256;  // an id sets up to 2 × 19 of them
    static constexpr std::size_t kMinBits = std::size_t{1} << 20;  // 128 KB
    static constexpr std::size_t kMaxBits = std::size_t{1} << 24;  // 2 MB
    void set(std::uint64_t hash);
    bool test(std::uint64_t hash) const;
    std::size_t bitCount_;  // a power of two
    std::vector<std::uint64_t> bits_;
    std::size_t ids_ = 0;
    // An ENTRYID outside ASCII: a collation may match it to other characters, so the table
    // itself is asked.
    bool beyondAscii_ = false;
};

}  // namespace ovag
