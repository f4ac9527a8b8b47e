// The changes signalled since the last pass that are waiting for one: which agendas of which
// databases, and whether the change was local or on Google. A burst of local changes makes one
// pass: the pass is due once no change came for `quiet`, and at the latest `most` after the
// first. Changes found on Google are due at once: a poll reads them all in one go, and nothing
// more comes from Google before the next poll.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace ovag::service {

class PendingChanges {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Origin { Local, Google };

    PendingChanges(std::chrono::milliseconds quiet, std::chrono::milliseconds most)
        : quiet_(quiet), most_(most) {}

    void add(const std::string& path, const std::string& table, Origin origin, Clock::time_point now);
    bool empty() const { return tables_.empty(); }
    // How long from `now` until the pass is due (zero: due).
    std::chrono::milliseconds dueIn(Clock::time_point now) const;

    // The agenda tables of each database (by path), and what changed, in words for `status`
    // ("a change in agenda AG1", "changes on Google in 2 agendas"); then empty.
    struct Batch {
        std::map<std::string, std::set<std::string>> tables;
        std::string reason;
    };
    Batch take();
    void clear() { tables_.clear(); }

  private:
    std::chrono::milliseconds quiet_, most_;
    std::map<std::string, std::set<std::string>> tables_;
    bool local_ = false, google_ = false;
    Clock::time_point first_, last_;
};

}  // namespace ovag::service
