#include <gtest/gtest.h>

#include "sync/EventIdWindows.h"

#include <string>
#include <vector>

namespace ovag {
namespace {

TEST(EventIdWindows, SaysNoOnlyWhenNoEntryIdCanHoldTheId) {
    EventIdWindows w;
    w.add("0123456789abcdefghijklmnop");
    w.add("host:QRSTUVWXYZ012345@import");
    w.add("short");
    struct Case {
        const char* id;
        bool may;
    } cases[] = {
        {"0123456789abcdefghijklmnop", true},   // the whole id
        {"456789abcdefgh", true},               // held inside
        {"qrstuvwxyz012345", true},             // another case: a collation may ignore it
        {"0123456789abcdefghijklmnoq", false},  // its last run is nowhere
        {"x0123456789abcdef", false},           // its first run is nowhere
        {"vvvvvvvvvvvvvvvvvvvvvvvvvv", false},
        {"short", true},  // under eight characters: the table is asked
    };
    for (const Case& c : cases) EXPECT_EQ(w.mayHold(c.id), c.may) << c.id;

    w.add("caf\xC3\xA9-id");  // beyond ASCII: a collation may match anything to it
    EXPECT_TRUE(w.mayHold("vvvvvvvvvvvvvvvvvvvvvvvvvv"));
}

// Filled beyond its room, the set says so (the agenda table builds it again, larger); it
// never says "no" for an id it holds, whatever its size.
TEST(EventIdWindows, GrowsCrowdedButNeverForgets) {
    EventIdWindows w;
    std::vector<std::string> ids;
    for (int i = 0; !w.crowded(); ++i) {
        ASSERT_LT(i, 1'000'000) << "never crowded";
        ids.push_back("event" + std::to_string(i) + "abcdefghijklmnopqrstu");
        w.add(ids.back());
    }
    EXPECT_GT(ids.size(), 4096u);
    EventIdWindows larger(2 * ids.size());
    for (const std::string& id : ids) larger.add(id);
    EXPECT_FALSE(larger.crowded());
    int falseMay = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(w.mayHold(ids[i]) && larger.mayHold(ids[i])) << ids[i];
        falseMay += larger.mayHold("other" + std::to_string(i) + "ABCDEFGHIJKLMNOPQRSTU0");
    }
    EXPECT_LT(falseMay, static_cast<int>(ids.size() / 100));
}

}  // namespace
}  // namespace ovag
