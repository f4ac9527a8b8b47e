// Events written out of memory while a pass works on many of them: each event (every field)
// in an unnamed temporary file, read back by its position. A pass of a hundred thousand
// changes keeps only their keys in memory (ChangeList), the events themselves here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sync/GoogleCalendar.h"

namespace ovag {

class EventSpool {
  public:
    // The file is made at the first event, in the system's temporary directory, readable by
    // this user only and without a name: it goes when the spool does, or with the process.
    EventSpool() = default;
    ~EventSpool();
    EventSpool(const EventSpool&) = delete;
    EventSpool& operator=(const EventSpool&) = delete;

    // Writes `e` and returns where it is.
    std::uint64_t add(const TEvent& e);
    // The event written at `at`.
    std::unique_ptr<TEvent> read(std::uint64_t at) const;
    // The events written at `at`, in order, read with one call: each position must be that of
    // an event, and the positions ascending.
    std::vector<std::unique_ptr<TEvent>> read(const std::vector<std::uint64_t>& at) const;
    // Forgets every event; the file is emptied.
    void clear();

  private:
    void readBytes(std::uint64_t at, char* to, std::size_t n) const;
    void flush() const;

    int fd_ = -1;
    std::uint64_t size_ = 0;  // bytes written, the buffer's included
    // What add() wrote last, not yet in the file: one system call for many small events.
    mutable std::string pending_;
    mutable std::uint64_t pendingAt_ = 0;
};

}  // namespace ovag
