// When a pass of signalled changes is due, what `status` says started it, and how the watch's
// settings are read.
#include <gtest/gtest.h>

#include "../support/TempDir.h"
#include "service/PassSettings.h"
#include "service/PendingChanges.h"
#include "settings/ServiceIni.h"

namespace ovag::service {
namespace {

using namespace std::chrono_literals;
using Origin = PendingChanges::Origin;

TEST(PendingChanges, ALocalBurstIsDueWhenQuietAndAtTheLatestAfterTheLongestWait) {
    PendingChanges pending(2000ms, 8000ms);
    const auto t0 = PendingChanges::Clock::now();
    EXPECT_TRUE(pending.empty());
    pending.add("db1", "AG1", Origin::Local, t0);
    EXPECT_EQ(pending.dueIn(t0), 2000ms);
    // A change every second and a half keeps it waiting, but not past 8 s after the first.
    for (int i = 1; i <= 5; ++i) pending.add("db1", "AG1", Origin::Local, t0 + i * 1500ms);
    EXPECT_EQ(pending.dueIn(t0 + 7500ms), 500ms);
    EXPECT_EQ(pending.dueIn(t0 + 9000ms), 0ms);

    const PendingChanges::Batch batch = pending.take();
    EXPECT_EQ(batch.tables, (std::map<std::string, std::set<std::string>>{{"db1", {"AG1"}}}));
    EXPECT_EQ(batch.reason, "a change in agenda AG1");
    EXPECT_TRUE(pending.empty());
    // The next burst starts its own count; what a poll found is due at once, unless local
    // changes are still coming.
    pending.add("db1", "AG1", Origin::Google, t0 + 20s);
    EXPECT_EQ(pending.dueIn(t0 + 20s), 0ms);
    pending.add("db1", "AG2", Origin::Local, t0 + 21s);
    EXPECT_EQ(pending.dueIn(t0 + 21s), 2000ms);
}

TEST(PendingChanges, TheReasonSaysWhereTheChangesWere) {
    const auto now = PendingChanges::Clock::now();
    const struct {
        std::vector<std::tuple<std::string, std::string, Origin>> changes;
        std::string reason;
    } cases[] = {
        {{{"db1", "AG1", Origin::Google}}, "a change on Google in agenda AG1"},
        {{{"db1", "AG1", Origin::Local}, {"db1", "AG1", Origin::Local}}, "a change in agenda AG1"},
        {{{"db1", "AG1", Origin::Local}, {"db2", "AG1", Origin::Local}}, "changes in 2 agendas"},
        {{{"db1", "AG1", Origin::Google}, {"db1", "AG2", Origin::Google}},
         "changes on Google in 2 agendas"},
        {{{"db1", "AG1", Origin::Local}, {"db1", "AG1", Origin::Google}},
         "changes in agenda AG1 and on Google"},
    };
    for (const auto& c : cases) {
        PendingChanges pending(2000ms, 8000ms);
        for (const auto& [path, table, origin] : c.changes) pending.add(path, table, origin, now);
        EXPECT_EQ(pending.take().reason, c.reason);
    }
}

TEST(WatchSettings, ReadFromTheIniWithinBounds) {
    const struct {
        std::vector<std::pair<std::string, std::string>> lines;  // "Section/Key", value
        bool local;
        int check, poll;
        std::size_t notices;
    } cases[] = {
        {{}, true, 5, 60, 0},
        {{{"Database/WatchChanges", "0"}, {"Google/PollSeconds", "0"}}, false, 5, 0, 0},
        {{{"Database/CheckSeconds", "2"}, {"Google/PollSeconds", "120"}}, true, 2, 120, 0},
        {{{"Database/CheckSeconds", "0"}, {"Google/PollSeconds", "3"}}, true, 1, 10, 2},
        {{{"Database/CheckSeconds", "due"}, {"Google/PollSeconds", "99999"}}, true, 5, 3600, 2},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& [key, value] : c.lines) {
            const std::size_t slash = key.find('/');
            serviceIni(dir.dir()).write(key.substr(0, slash), key.substr(slash + 1), value);
        }
        const WatchSettings w = readWatchSettings(dir.dir());
        EXPECT_EQ(w.localChanges, c.local);
        EXPECT_EQ(w.checkSeconds, c.check);
        EXPECT_EQ(w.pollSeconds, c.poll);
        EXPECT_EQ(w.notices.size(), c.notices) << (w.notices.empty() ? "" : w.notices[0]);
    }
}

}  // namespace
}  // namespace ovag::service
