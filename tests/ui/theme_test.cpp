// Colour theme: both palettes, the event accent with its text colour, labels.
#include "ui/theme.h"

#include <gtest/gtest.h>

// Checks theme state that outlives a single test, through its setters and getters. SetUp puts back
// the light palette and drops the event, since the first test ends with dark still on. An event's
// accent, labels and image URLs hold until ui_theme_clear_custom; the dark setting is separate and
// survives that call.
class Theme : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_theme_set_dark(false);
        ui_theme_clear_custom();
    }
};

TEST_F(Theme, PalettesAndEventAccent)
{
    const UiPalette *p = ui_theme_get();
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ACCENT][0], 0.561f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ACCENT][1], 0.808f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ON_ACCENT][0], 0.102f);
    ui_theme_set_custom_accent(1, 1, 0, 0, 0, 1);   // yellow light, blue dark
    p = ui_theme_get();
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ACCENT][1], 1.0f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ON_ACCENT][0], 0.102f);
    ui_theme_set_dark(true);
    p = ui_theme_get();
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ACCENT][2], 1.0f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_ON_ACCENT][0], 1.0f);   // white on blue
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_BACKGROUND][0], 0.082f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_WARNING][1], 0.420f);
    EXPECT_FLOAT_EQ(p->c[UI_COLOR_TAB][2], 0.141f);
    ui_theme_clear_custom();
    // Still dark, so the accent falls back to the dark palette's 0.604, not the light 0.561.
    EXPECT_FLOAT_EQ(ui_theme_get()->c[UI_COLOR_ACCENT][0], 0.604f);
}

TEST_F(Theme, LabelsImagesAndFetched)
{
    EXPECT_STREQ(ui_theme_tagline(), "");
    ui_theme_set_labels("Winter", "");
    // An empty second label makes the first one the tagline.
    EXPECT_STREQ(ui_theme_tagline(), "Winter");
    ui_theme_set_labels("Winter", "Snow is here");
    EXPECT_STREQ(ui_theme_tagline(), "Snow is here");
    ui_theme_set_images("http://127.0.0.1/logo.png", nullptr);
    EXPECT_STREQ(ui_theme_logo_url(), "http://127.0.0.1/logo.png");
    EXPECT_STREQ(ui_theme_splash_url(), "");
    EXPECT_TRUE(ui_theme_has_event());
    // The fetched flag is not part of the event: the clear below must leave it set.
    ui_theme_set_fetched(true);
    ui_theme_clear_custom();
    EXPECT_TRUE(ui_theme_fetched());
    EXPECT_FALSE(ui_theme_has_event());
    EXPECT_STREQ(ui_theme_tagline(), "");
    EXPECT_STREQ(ui_theme_logo_url(), "");
}
