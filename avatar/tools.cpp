// Tools: the place's tool definitions, the toolbar slots' icons and the
// tools a place gives on join. Icons come from another slot of the same name,
// the decal image cache (its flipped texture) or the local tool icon file;
// textures made here from local files belong to the toolbar and go once no
// slot shows them, decal textures stay the cache's.
#include "avatar/tools.h"

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "net/web/webapi.h"
#include "render/texture.h"
#include "ui/hotbar.h"
#include "world/brick_mesh.h"
#include "world/place_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <stb_image.h>

// The tool definitions, and the icon textures made from local files.
static struct {
    ToolDefinition defs[TOOL_DEFINITIONS_MAX];
    int32_t def_count;
    uint32_t owned[TOOLBAR_SLOTS];   // icon textures made from local files
    int32_t owned_count;
} g_tools;

// Compares at most 31 characters, what a 32-byte name field can hold. An empty name matches
// nothing, so blank slots are never taken for a tool.
static bool same_name(const char *a, const char *b) { return a[0] && std::strncmp(a, b, 31) == 0; }

const ToolDefinition *tool_definition_find(const char *name)
{
    if (!name || !name[0]) return nullptr;
    for (int32_t i = 0; i < g_tools.def_count; i++)
        if (same_name(g_tools.defs[i].name, name)) return &g_tools.defs[i];
    return nullptr;
}

int32_t tool_definition_count() { return g_tools.def_count; }

// Adds a definition or merges into the one of that name, where a zero id keeps what is stored:
// icon 0 and mesh 7 onto an entry with icon 5 gives icon 5, mesh 7. The lookup precedes the
// capacity check, so a full table still takes updates and drops only new names.
void tool_define(const char *name, int32_t icon_id, int32_t mesh_id)
{
    if (!name) return;
    if (ToolDefinition *d = (ToolDefinition *)tool_definition_find(name)) {
        if (icon_id) d->icon_id = icon_id;
        if (mesh_id) d->mesh_id = mesh_id;
        return;
    }
    if (g_tools.def_count >= TOOL_DEFINITIONS_MAX) return;
    ToolDefinition *d = &g_tools.defs[g_tools.def_count++];
    std::snprintf(d->name, sizeof d->name, "%s", name);
    d->icon_id = icon_id;
    d->mesh_id = mesh_id;
}

// An empty name would use up an entry that no lookup can match, so names that may be blank come
// through here.
void tool_define_if_named(const char *name, int32_t icon_id, int32_t mesh_id)
{
    if (name && name[0]) tool_define(name, icon_id, mesh_id);
}

// ---- icons ------------------------------------------------------------------------------

static bool shown_by_a_slot(uint32_t texture)
{
    const Toolbar *tb = toolbar();
    for (int i = 0; i < TOOLBAR_SLOTS; i++)
        if (tb->slots[i].texture == texture) return true;
    return false;
}

// Local icon textures that no slot shows any more are deleted.
static void release_unused_icons()
{
    // Compacts in place; kept never passes i, so no unread entry is overwritten. With owned {5, 7,
    // 9} and 7 shown nowhere, 7 is deleted and {5, 9} remains.
    int32_t kept = 0;
    for (int32_t i = 0; i < g_tools.owned_count; i++) {
        uint32_t t = g_tools.owned[i];
        if (shown_by_a_slot(t)) g_tools.owned[kept++] = t;
        else texture_delete(&t);
    }
    g_tools.owned_count = kept;
}

void tool_set_icon_texture(const char *name, uint32_t texture, int32_t w, int32_t h)
{
    if (!name || !name[0]) return;
    Toolbar *tb = toolbar();
    for (int i = 0; i < tb->count && i < TOOLBAR_SLOTS; i++) {
        ToolbarSlot *s = &tb->slots[i];
        if (!same_name(s->name, name)) continue;
        s->texture = texture;
        s->width = w;
        s->height = h;
    }
    // The loop may have replaced the last use of an older local icon, so the sweep has to follow
    // it.
    release_unused_icons();
}

static ToolbarSlot *slot_at(int slot)
{
    Toolbar *tb = toolbar();
    return slot >= 0 && slot < tb->count && slot < TOOLBAR_SLOTS ? &tb->slots[slot] : nullptr;
}

// Tries a texture that another slot of the name already shows, then an icon id from the slot, its
// namesakes or the definition, and the local file only when no id is found. A slot that has a
// texture is left as it is, so repeated calls are harmless.
void tool_load_icon(int slot)
{
    release_unused_icons();
    ToolbarSlot *s = slot_at(slot);
    if (!s || !s->name[0] || s->texture) return;
    Toolbar *tb = toolbar();
    for (int i = 0; i < tb->count; i++) {
        const ToolbarSlot *o = &tb->slots[i];
        if (i == slot || !o->texture || !same_name(o->name, s->name)) continue;
        s->texture = o->texture;
        s->width = o->width;
        s->height = o->height;
        return;
    }
    for (int i = 0; i < slot; i++)
        if (same_name(tb->slots[i].name, s->name)) return;   // the earlier slot of the name loads the icon
    int32_t icon = s->icon_id;
    for (int i = 0; i < tb->count && !icon; i++)
        if (i != slot && same_name(tb->slots[i].name, s->name)) icon = tb->slots[i].icon_id;
    if (!icon)
        if (const ToolDefinition *d = tool_definition_find(s->name)) icon = d->icon_id;
    if (!icon) {
        char path[96];
        if (tool_name_loadable(s->name) && std::snprintf(path, sizeof path, "assets/tools/%s.png", s->name) < (int)sizeof path)
            avatar_fetch(path, tool_icon_loaded, (void *)(intptr_t)slot);
        return;
    }
    // Stored before the texture is asked for: tools_refresh_icons retries only slots with an icon
    // id, and the loop below finds this slot by it.
    s->icon_id = icon;
    int32_t texture = decal_texture_get(icon);
    if (!texture) return;   // still loading: a later call tries again
    const DecalCacheEntry *e = decal_entry(icon);
    bool loaded = e && e->loaded;
    uint32_t shown = loaded && e->flipped ? e->flipped : (uint32_t)texture;
    int32_t w = loaded ? e->width : 0, h = loaded ? e->height : 0;
    // One decal serves every slot with this id, whatever its name; the call after the loop covers
    // slots of the same name that carry another id.
    for (int i = 0; i < tb->count; i++)
        if (tb->slots[i].icon_id == icon) {
            tb->slots[i].texture = shown;
            tb->slots[i].width = w;
            tb->slots[i].height = h;
        }
    tool_set_icon_texture(s->name, shown, w, h);
}

// The tool's name is the file's: the text after the last "/" without the
// ".png" this module put there (a tool "A.b" keeps its dot).
static void icon_name_of_path(const char *path, char out[32])
{
    out[0] = 0;
    if (!path) return;
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t n = std::strlen(base);
    if (n >= 4 && std::strcmp(base + n - 4, ".png") == 0) n -= 4;
    if (n > 31) n = 31;
    std::memcpy(out, base, n);
    out[n] = 0;
}

void tool_icon_loaded(const char *path, const unsigned char *bytes, size_t len, void *user)
{
    if (!bytes || !len) return;
    char name[32];
    icon_name_of_path(path, name);
    // The path tells which tool was asked for, while the slot may hold another by the time the
    // reply comes, so the slot's name is used only when the path yields none.
    if (!name[0])
        if (const ToolbarSlot *s = slot_at((int)(intptr_t)user)) std::memcpy(name, s->name, sizeof name);
    if (!name[0]) return;
    int w = 0, h = 0;
    unsigned char *px = picture_decode_rgba(bytes, len, &w, &h, true);
    if (!px) return;
    uint32_t texture = texture_create_from_pixels(px, w, h, 4);
    stbi_image_free(px);
    if (!texture) return;
    texture_set_nearest_clamped(texture);
    // Recorded as owned before it is shown, because tool_set_icon_texture ends with the sweep: if
    // no slot has the name any more, the texture is deleted there.
    if (g_tools.owned_count < TOOLBAR_SLOTS) g_tools.owned[g_tools.owned_count++] = texture;
    else texture_delete(&texture);
    tool_set_icon_texture(name, texture, w, h);
}

// Retries icons whose decal was still loading. Slots without an icon id are left out, so a missing
// local file is not requested again on each call.
void tools_refresh_icons()
{
    const Toolbar *tb = toolbar();
    for (int i = 0; i < tb->count && i < TOOLBAR_SLOTS; i++)
        if (tb->slots[i].icon_id && !tb->slots[i].texture) tool_load_icon(i);
}

// ---- the place's tools ---------------------------------------------------------------------

void tools_register_place(const PlaceTool *tools, int32_t count, bool offline)
{
    Toolbar *tb = toolbar();
    for (int32_t i = 0; tools && i < count; i++) {
        const PlaceTool &t = tools[i];
        if (!t.name[0]) continue;
        tool_define(t.name, t.icon_id, t.mesh_id);
        if (!offline || !t.enabled || !t.give_on_join || tb->count >= TOOLBAR_SLOTS) continue;
        ToolbarSlot *s = &tb->slots[tb->count++];
        *s = {};
        std::snprintf(s->name, sizeof s->name, "%s", t.name);
        s->present = 1;
        s->icon_id = t.icon_id;
        s->mesh_id = t.mesh_id;
        // The slot must be counted and its ids set by now: tool_mesh_request looks for the mesh id
        // in the counted slots, and tool_load_icon rejects an index at or past the count.
        tool_mesh_request(s->name);
        tool_load_icon(tb->count - 1);
    }
}

void tools_reset()
{
    *toolbar() = Toolbar{};
    g_tools.def_count = 0;
    std::memset(g_tools.defs, 0, sizeof g_tools.defs);
    // Has to come after the toolbar is cleared: only then does no slot show an owned texture, so
    // all of them are deleted.
    release_unused_icons();
}

void tool_meshes_reupload()
{
    for (int i = 0; i < TOOL_MESH_SLOTS; i++) {
        ToolMeshSlot *s = tool_mesh_slot(i);
        // The tag carries the slot's generation, so tool_mesh_model_of returns null once the slot
        // has been reset or requested anew.
        if (s->name[0] && s->model.loaded) attachment_model_relod(&s->model, tool_mesh_model_of, tool_mesh_tag(i));
    }
}

// Gives null while the character is dead or its ragdoll is active, so no tool counts as held then.
// The name points into the toolbar and holds only until that slot changes.
const char *hotbar_equipped_tool_name()
{
    const Toolbar *t = toolbar();
    // The selection counts from 1, and 0 means nothing is held: 3 picks slots[2].
    if (t->selected < 1 || t->selected > t->count || t->count > TOOLBAR_SLOTS) return nullptr;
    const ToolbarSlot *s = &t->slots[t->selected - 1];
    if (!s->present || !s->name[0] || character_local()->dead || ragdoll_local()->active) return nullptr;
    return s->name;
}
