// The toolbar's slot table and the two reads the rest of the client makes of
// it: the equipped tool's name and one slot's view for drawing.
#include "ui/hotbar.h"

#include "avatar/character.h"
#include "avatar/ragdoll.h"

#include <cstring>

static Toolbar g_toolbar;

Toolbar *toolbar() { return &g_toolbar; }

const char *hotbar_equipped_tool_name()
{
    const Toolbar *t = &g_toolbar;
    if (t->selected < 1 || t->selected > t->count || t->count > TOOLBAR_SLOTS) return nullptr;
    const ToolbarSlot *s = &t->slots[t->selected - 1];
    if (!s->present || !s->name[0] || character_local()->dead || ragdoll_local()->active) return nullptr;
    return s->name;
}

// A slot without an icon takes, and keeps, the icon of the first slot of the
// same name that has one.
HotbarSlotView hotbar_slot_view(int slot)
{
    HotbarSlotView v = {"", 0, 0, 0, 0, 0.0f, 1.0f};
    if (slot < 0 || slot >= g_toolbar.count || slot >= TOOLBAR_SLOTS) return v;
    ToolbarSlot *s = &g_toolbar.slots[slot];
    if (!s->texture && s->name[0])
        for (int i = 0; i < g_toolbar.count; i++) {
            const ToolbarSlot *o = &g_toolbar.slots[i];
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
    v.selected = g_toolbar.selected == slot + 1;
    v.cooldown = s->cooldown_length > 0 ? s->cooldown / s->cooldown_length : 0.0f;
    return v;
}
