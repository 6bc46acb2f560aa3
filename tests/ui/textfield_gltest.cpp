// Text field clipboard commands through the window's clipboard, and hit tests
// against measured text.
#include "ui/textfield.h"

#include "platform/platform.h"
#include "tests/support/gl_context.h"
#include "ui/text.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TextFieldGl, CutLineAndCopyWhole)
{
    if (!test_gl_context_open()) GTEST_SKIP() << "no display";
    char buf[64] = "one\ntwo";
    // The length is passed by pointer and kept in step with the buffer by the cut.
    int len = 7;
    TextFieldState s;
    textfield_init(&s, 1);
    // The cursor is at byte 1 with nothing selected, so the cut takes its whole line including the
    // newline.
    EXPECT_TRUE(textfield_cut(buf, &len, &s, true));
    EXPECT_STREQ(buf, "two");
    EXPECT_STREQ(platform_clipboard_get(), "one\n");
    EXPECT_TRUE(textfield_copy_selection(buf, &s, len, true));
    EXPECT_STREQ(platform_clipboard_get(), "two");
    // With the flag off and no selection there is nothing to cut.
    EXPECT_FALSE(textfield_cut(buf, &len, &s, false));
}

TEST(TextFieldGl, HitTestNearestBoundary)
{
    if (!test_gl_context_open()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(text_init());
    // Four bytes but three characters, so the valid boundaries are 0, 1, 2 and 4, and byte 3 must
    // not be returned.
    const char *t = "ab\xC3\xA9";
    float a = textfield_measure_range(t, 1, 20), ab = textfield_measure_range(t, 2, 20);
    EXPECT_EQ(textfield_hit_test(t, 0, 4, 0, 20), 0);
    EXPECT_EQ(textfield_hit_test(t, 0, 4, a * 0.4f, 20), 0);
    // Past the middle of a character the hit goes to its far edge: 0.4 of the a gives 0, 0.6 gives
    // 1.
    EXPECT_EQ(textfield_hit_test(t, 0, 4, a * 0.6f, 20), 1);
    float all = textfield_measure_range(t, 4, 20);
    EXPECT_EQ(textfield_hit_test(t, 0, 4, ab + (all - ab) * 0.6f, 20), 4);   // the two-byte character as a whole
    EXPECT_EQ(textfield_hit_test(t, 0, 4, ab + (all - ab) * 0.4f, 20), 2);
    // Beyond the end of the text the result stays at the end.
    EXPECT_EQ(textfield_hit_test(t, 0, 4, 1000, 20), 4);
}
