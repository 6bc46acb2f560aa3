// The avatar editor drawn: the veil, the Save button in the accent colour, the
// chosen swatch's frame and a served thumbnail inside its cell.
#include "screens/avatar_editor.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/worker.h"
#include "render/texture.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/gl_context.h"
#include "tests/support/test_png.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int W = 1091, H = 711;

void pixel(float x, float y, unsigned char out[4])
{
    glReadPixels((int)x, H - 1 - (int)y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

bool near_colour(const unsigned char px[4], const float rgb[3])
{
    for (int k = 0; k < 3; k++)
        if (std::abs(px[k] - rgb[k] * 255.0f) > 12) return false;
    return true;
}

TEST(EditorDrawn, SaveButtonSwatchFrameAndThumbnail)
{
    if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
    std::string old_cwd = test_enter_game_root("editor_drawn");
    ASSERT_FALSE(old_cwd.empty());
    fetch_recorder_install();
    AvatarEditor &e = g_avatar_editor;
    e = {};
    const int32_t acc[AVATAR_ACCESSORY_SLOTS] = {};
    account_sign_in("Ann", 7, "tok");
    avatar_editor_open(&e, "http://site.test", "#eaeaea", 11, 0, 0, acc, 0);
    // As if the look and the inventory had come: one shirt whose thumbnail is served red.
    e.loading = e.first_frame = e.look_pending = e.inventory_pending = 0;
    e.look_read = e.inventory_read = 1;
    e.inventory[0] = {11, "Red", "shirt", "/t/11.png", "legacy", {}};
    e.inventory_count = 1;
    e.thumbnails_pending = 1;
    avatar_editor_step(&e, W, H, 1.0f / 60);
    ASSERT_EQ(fetch_recorder_reply("/t/11.png", test_png_solid(480, 480, 230, 20, 20)), 1);
    g_fetches.clear();   // answered
    EXPECT_EQ(e.thumbs[0].texture, 0u) << "decoded beside the frame, not in the download's callback";
    worker_drain();      // decoded on the worker, uploaded here
    ASSERT_NE(e.thumbs[0].texture, 0u);
    int32_t tw = 0, th = 0;
    ASSERT_TRUE(texture_get_size((int32_t)e.thumbs[0].texture, &tw, &th));
    EXPECT_EQ(tw, EDITOR_THUMB_FIT) << "kept at the size the cell draws it";
    EXPECT_EQ(th, EDITOR_THUMB_FIT);

    glViewport(0, 0, W, H);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    avatar_editor_draw(&e, nullptr, W, H, 1.0f / 60);
    const UiPalette *pal = ui_theme_get();
    unsigned char px[4];
    pixel(5, 5, px);   // the veil over a white window
    EXPECT_LT(px[0], 200);
    EXPECT_GT(px[0], 100);
    EditorRect s = avatar_editor_save_rect(&e);
    pixel(s.x + 8, s.y + s.h / 2, px);
    EXPECT_TRUE(near_colour(px, pal->c[UI_COLOR_ACCENT])) << (int)px[0] << "," << (int)px[1] << "," << (int)px[2];
    // Over a look that was not read Save shows as off, in the panel colour.
    e.look_read = 0;
    avatar_editor_draw(&e, nullptr, W, H, 1.0f / 60);
    pixel(s.x + 8, s.y + s.h / 2, px);
    EXPECT_TRUE(near_colour(px, pal->c[UI_COLOR_PANEL])) << (int)px[0] << "," << (int)px[1] << "," << (int)px[2];
    e.look_read = 1;
    avatar_editor_draw(&e, nullptr, W, H, 1.0f / 60);
    EditorRect sw = avatar_editor_swatch_rect(&e, 0);
    pixel(sw.x - 2, sw.y + sw.h / 2, px);   // the chosen swatch's frame
    EXPECT_TRUE(near_colour(px, pal->c[UI_COLOR_ACCENT])) << (int)px[0] << "," << (int)px[1] << "," << (int)px[2];
    int items[EDITOR_INVENTORY_MAX + 1];
    EditorRect cells[EDITOR_INVENTORY_MAX + 1];
    ASSERT_EQ(avatar_editor_cells(&e, items, cells, EDITOR_INVENTORY_MAX + 1), 1);
    pixel(cells[0].x + 36, cells[0].y + 36, px);
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);

    avatar_editor_close(&e);
    EXPECT_EQ(e.thumbs[0].texture, 0u);   // closing drops the thumbnails
    while (!g_fetches.empty()) {
        RecordedFetch f = g_fetches.front();
        g_fetches.erase(g_fetches.begin());
        fetch_recorder_answer(f, "");
    }
    fetch_recorder_remove();
    account_reset();
    e = {};
    (void)!chdir(old_cwd.c_str());
}

} // namespace
