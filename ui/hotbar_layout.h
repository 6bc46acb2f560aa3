// Hotbar geometry: where the tool bar, its slots, the More panel and the music
// widget sit in the window, shared by the HUD's drawing and the toolbar's and
// overlay routing's hit tests. Pure: reads the HUD's scale and animations only.
#pragma once

#include "ui/hud.h"

struct HotbarLayout {
    float s;                 // HUD scale
    float slot, gap, step;   // slot size, gap between slots, slot pitch
    float label_size;        // label text size
    float slot_h;            // slot height with its label
    float margin, pop;       // bottom margin, pop-up height of the selected slot
    float x0, y0;            // top left of the first slot at rest
    int32_t count;           // slots laid out, at least 1
};

struct MorePanelLayout {
    float x0, bottom_y;      // left of column 0, top of the bottom row
    float col_step, row_step;
    int32_t columns, rows;
    HudRect rect;            // background rectangle (8 s margin round the rows)
    float e;                 // eased open animation
};

void hud_hotbar_layout(const Hud *hud, int count, float w, float h, HotbarLayout *out, float reserve); // count taken as at least 1
int hud_hotbar_slot_at(const Hud *hud, int count, float w, float h, float x, float y, float reserve); // 1-based slot, 0 none
void hud_more_panel_layout(const Hud *hud, int count, int visible, float w, float h, float reserve, MorePanelLayout *out);
int hud_more_slot_at(const Hud *hud, int count, int visible, float w, float h, float x, float y, float reserve); // 1-based item, -1 inside the panel, 0 outside
float hud_music_widget_height(const Hud *hud, float factor); // widget with an artist line plus its gap
// How far a music widget at that show factor (0 hidden) lifts the hotbar and its
// More panel: the same for drawing and for hit tests.
float hud_music_reserve(const Hud *hud, float show);
