#include "base/SparseText.h"

#include <gtest/gtest.h>

#include <string>

namespace ovag {
namespace {

TEST(SparseText, HoldsAnyTextAndEmptyMeansNone) {
    // A NUL inside, accents, and a text longer than a short-string buffer.
    const std::string texts[] = {"1", std::string("a\0b", 3), "città", std::string(300, 'x')};
    for (const auto& text : texts) {
        SparseText t = text;
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.view(), text);
        EXPECT_EQ(t.str(), text);
        SparseText copy = t;
        t = "";
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.view(), "");
        EXPECT_EQ(copy.view(), text);  // a copy owns its own text
    }
}

TEST(SparseText, AssignedFromItsOwnTextKeepsIt) {
    // The new text is a view of the block being replaced.
    SparseText t = "abcdef";
    t = t.view();
    EXPECT_EQ(t, "abcdef");
    t = t.view().substr(2);
    EXPECT_EQ(t, "cdef");
    SparseText& same = t;
    t = same;
    EXPECT_EQ(t, "cdef");
    SparseText moved = std::move(t);
    EXPECT_EQ(moved, "cdef");
}

}  // namespace
}  // namespace ovag
