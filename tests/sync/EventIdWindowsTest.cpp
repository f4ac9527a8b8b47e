#include <gtest/gtest.h>

#include "sync/EventIdWindows.h"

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
        {"0123456789abcdefghijklmnop", true},  // the whole id
        {"456789abcdefgh", true},              // held inside
        {"qrstuvwxyz012345", true},            // another case: a collation may ignore it
        {"0123456789abcdefghijklmnoq", false}, // its last run is nowhere
        {"x0123456789abcdef", false},          // its first run is nowhere
        {"vvvvvvvvvvvvvvvvvvvvvvvvvv", false},
        {"short", true},  // under eight characters: the table is asked
    };
    for (const Case& c : cases) EXPECT_EQ(w.mayHold(c.id), c.may) << c.id;

    w.add("caf\xC3\xA9-id");  // beyond ASCII: a collation may match anything to it
    EXPECT_TRUE(w.mayHold("vvvvvvvvvvvvvvvvvvvvvvvvvv"));
}

}  // namespace
}  // namespace ovag
