// The toolbar's slot table, one slot's view for drawing and the hit test of
// the bar and its More panel.
#include "ui/hotbar.h"

#include "ui/hotbar_layout.h"

#include <cstring>

// The toolbar's slots, how many the bar shows, and the one selected.
static Toolbar g_hotbar;

Toolbar *toolbar() { return &g_hotbar; }

int toolbar_visible_slots(bool touch_layout) { return touch_layout ? 3 : 9; }

// A slot without an icon takes, and keeps, the icon of the first slot of the
// same name that has one.
HotbarSlotView hotbar_slot_view(int slot)
{
    HotbarSlotView v = {"", 0, 0, 0, 0, 0.0f, 1.0f};
    if (slot < 0 || slot >= g_hotbar.count || slot >= TOOLBAR_SLOTS) return v;
    ToolbarSlot *s = &g_hotbar.slots[slot];
    if (!s->texture && s->name[0])
        for (int i = 0; i < g_hotbar.count; i++) {
            const ToolbarSlot *o = &g_hotbar.slots[i];
            if (i == slot || !o->texture || std::strcmp(o->name, s->name) != 0) continue;
            s->texture = o->texture;
            s->width = o->width;
            s->height = o->height;
            break;
        }
    v.name = s->name;
    v.texture = s->texture;
    v.width = s->width;
    v.height = s->height;
    v.selected = g_hotbar.selected == slot + 1;
    v.cooldown = s->cooldown_length > 0 ? s->cooldown / s->cooldown_length : 0.0f;
    return v;
}

// A More button follows the visible slots when there are more tools than
// those; the panel it opens holds the rest.
int toolbar_hit_test(const Hud *hud, int visible, float music_show, float fb_w, float fb_h, float x, float y,
                     int *over_more, int *in_more_panel)
{
    *over_more = *in_more_panel = 0;
    int count = g_hotbar.count < TOOLBAR_SLOTS ? g_hotbar.count : TOOLBAR_SLOTS;
    if (count <= 0) return -1;
    float d = hud_music_reserve(hud, music_show);
    int v = visible < count ? visible : count;
    if (count <= v) {
        int m = hud_hotbar_slot_at(hud, v, fb_w, fb_h, x, y, d);
        return m >= 1 && m <= v ? m - 1 : -1;
    }
    int k = hud_more_slot_at(hud, count - v, v + 1, fb_w, fb_h, x, y, d);   // over the bar of v slots and More
    if (k > 0 && v + k - 1 < count) return v + k - 1;
    if (k < 0) {
        *in_more_panel = 1;
        return -1;
    }
    int m = hud_hotbar_slot_at(hud, v + 1, fb_w, fb_h, x, y, d);
    if (m == v + 1) {
        *over_more = 1;
        return -1;
    }
    return m >= 1 && m <= v ? m - 1 : -1;
}
