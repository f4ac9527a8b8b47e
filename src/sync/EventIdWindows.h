// A quick "no" to "does any ENTRYID of this agenda hold this event id?", so that a pass that
// brings thousands of new Google events does not read the whole agenda table once for each of
// them: a row holds an id only if it holds every run of eight characters of it, and this set
// keeps those runs (hashed into a fixed bit table) for every ENTRYID of the table.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ovag {

class EventIdWindows {
  public:
    EventIdWindows();
    // An ENTRYID held by a row of the table.
    void add(std::string_view entryId);
    // False only when no ENTRYID added holds `eventId` (as LIKE '%id%' would find it, with or
    // without regard to ASCII case); true when one may.
    bool mayHold(std::string_view eventId) const;

  private:
    static constexpr std::size_t kWidth = 8;
    static constexpr std::size_t kBits = std::size_t{1} << 24;  // 2 MB whatever the table
    void set(std::uint64_t hash);
    bool test(std::uint64_t hash) const;
    std::vector<std::uint64_t> bits_;
    // An ENTRYID outside ASCII: a collation may match it to other characters, so the table
    // itself is asked.
    bool beyondAscii_ = false;
};

}  // namespace ovag
