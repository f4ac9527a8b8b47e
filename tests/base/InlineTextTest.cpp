#include "base/InlineText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ovag {
namespace {

// Texts on both sides of the in-place limit: empty, short, a NUL inside, accents, exactly the
// limit, one past it, and long.
std::string sample(std::size_t size, char c) {
    return std::string(size, c);
}

TEST(InlineText, HoldsAnyTextInPlaceOrOnTheHeap) {
    const std::string texts[] = {"",
                                 "1",
                                 std::string("a\0b", 3),
                                 "città",
                                 "2024-01-08T09:00:00+01:00",
                                 sample(InlineText::kInline, 'x'),
                                 sample(InlineText::kInline + 1, 'y'),
                                 sample(300, 'z')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        InlineText t = text;
        EXPECT_EQ(t.empty(), text.empty());
        EXPECT_EQ(t.size(), text.size());
        EXPECT_EQ(t.view(), text);
        EXPECT_EQ(t.str(), text);
        EXPECT_EQ(t, text);

        InlineText copy = t;
        InlineText assigned = "q";
        assigned = t;
        InlineText moved = std::move(t);
        EXPECT_TRUE(t.empty());  // NOLINT: a moved-from text is empty and usable
        t = "again";
        EXPECT_EQ(t, "again");
        for (const InlineText* other : {&copy, &assigned, &moved}) EXPECT_EQ(other->view(), text);
        copy = "";
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved.view(), text);  // each owns its own text
    }
}

TEST(InlineText, AssignedFromItsOwnTextKeepsIt) {
    // The new text is a view of the characters being replaced, in place or on the heap, and
    // may move from one to the other.
    const std::string longText = sample(InlineText::kInline + 10, 'a') + "tail";
    InlineText t = longText;
    t = t.view();
    EXPECT_EQ(t, longText);
    t = t.view().substr(InlineText::kInline + 10);  // heap to in place
    EXPECT_EQ(t, "tail");
    t = t.view().substr(1);  // in place, overlapping
    EXPECT_EQ(t, "ail");
    InlineText& same = t;
    t = same;
    EXPECT_EQ(t, "ail");
    t = std::move(same);
    EXPECT_EQ(t, "ail");
    InlineText big = longText;
    big = big.view().substr(2);  // heap to heap
    EXPECT_EQ(big, longText.substr(2));
}

}  // namespace
}  // namespace ovag
