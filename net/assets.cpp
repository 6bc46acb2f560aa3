// Asset downloads of the game client: the addresses of the service's uploads
// (mesh and accessory textures by kind, decals, the accessory retry on the
// service's own site), the one fetch entry every download goes through, the
// decal cache, mesh texture requests and the UI and explosion image callbacks.
#include "net/webapi.h"

#include "net/game.h"
#include "platform/log.h"
#include "render/texture.h"
#include "world/mesh_table_stub.h"

#include <cstdio>
#include <cstring>

struct DecalEntry {
    int32_t decal_id;
    uint32_t texture;
    uint8_t loaded;                 // its download has ended (texture 0 when it failed)
};

// The fetch hook survives decal_cache_clear; the cache is emptied by world resets.
static struct {
    AssetFetchFn fetch;
    DecalEntry decals[DECAL_CACHE_MAX];
    int32_t decal_count;
    uint32_t explosion;
} g_assets;

static bool format_ok(int n, size_t size) { return n >= 0 && (size_t)n < size; }

// The service base URL, or the service's site when it is empty.
static const char *site_or_production()
{
    const char *base = api_base_url();
    return base[0] ? base : api_production_site();
}

bool asset_mesh_texture_url(int asset_id, int kind, char *buf, size_t size)
{
    if (kind < 0 || kind > 3 || asset_id < 1) return false;
    const char *base = kind < 2 ? asset_base_url() : api_production_site();
    const char *folder = kind % 2 == 0 ? "meshes" : "accessories";
    return format_ok(std::snprintf(buf, size, "%s/uploads/%s/%d.png", base, folder, asset_id), size);
}

bool asset_decal_url(int decal_id, char *buf, size_t size)
{
    if (decal_id < 1) return false;
    return format_ok(std::snprintf(buf, size, "%s/uploads/decals/%d.png", site_or_production(), decal_id), size);
}

bool asset_accessory_retry_url(uint32_t accessory_id, char *buf, size_t size)
{
    if (accessory_id == 0) return false;
    return format_ok(std::snprintf(buf, size, "%s/uploads/accessories/%u.png", api_production_site(), accessory_id),
                     size);
}

bool tool_name_loadable(const char *name)
{
    return name && name[0] && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

// ---- the one fetch entry ----

void asset_set_fetch(AssetFetchFn fetch) { g_assets.fetch = fetch; }

void asset_fetch(const char *url, HttpCallback cb, void *user)
{
    (g_assets.fetch ? g_assets.fetch : http_get_async)(url, cb, user);
}

// ---- decal cache ----

static DecalEntry *decal_find(int32_t decal_id)
{
    for (int32_t i = 0; i < g_assets.decal_count; i++)
        if (g_assets.decals[i].decal_id == decal_id) return &g_assets.decals[i];
    return nullptr;
}

// Tag: the decal id. A download that ends after a world reset finds no entry
// and makes no texture.
static void on_decal_texture_loaded(const char *url, const unsigned char *body, size_t len, void *tag)
{
    DecalEntry *e = decal_find((int32_t)(intptr_t)tag);
    if (!e || e->loaded) return;
    e->loaded = 1;
    e->texture = body && len ? texture_load_from_memory(body, len) : 0;
    if (!e->texture) log_error("[Assets] decal %d did not load from %s\n", e->decal_id, url ? url : "");
}

int32_t decal_texture_get(int32_t decal_id)
{
    if (decal_id < 1) return 0;
    if (const DecalEntry *e = decal_find(decal_id)) return e->loaded ? (int32_t)e->texture : 0;
    char url[API_URL_CAPACITY];
    if (g_assets.decal_count >= DECAL_CACHE_MAX || !asset_decal_url(decal_id, url, sizeof url)) return 0;
    g_assets.decals[g_assets.decal_count++] = {decal_id, 0, 0};
    asset_fetch(url, on_decal_texture_loaded, (void *)(intptr_t)decal_id);
    return 0;
}

void decal_cache_clear()
{
    for (int32_t i = 0; i < g_assets.decal_count; i++) texture_delete(&g_assets.decals[i].texture);
    std::memset(g_assets.decals, 0, sizeof g_assets.decals);
    g_assets.decal_count = 0;
}

// ---- mesh textures ----

// Tag: the asset id in the low 30 bits, the kind in the top two.
static void on_mesh_texture_loaded(const char *url, const unsigned char *body, size_t len, void *tag)
{
    uint32_t t = (uint32_t)(uintptr_t)tag;
    MeshTableEntry *e = mesh_table_find((int32_t)(t & MESH_TAG_ID_MASK));
    if (!e) return;
    e->loading = 0;
    uint32_t texture = body && len ? texture_load_from_memory(body, len) : 0;
    if (!texture) {
        log_error("[Assets] mesh texture %d did not load from %s\n", e->asset_id, url ? url : "");
        return;
    }
    texture_delete(&e->texture);
    e->texture = texture;
}

void asset_request_mesh_texture(int32_t asset_id, int kind)
{
    if (asset_id < 1 || asset_id > MESH_TAG_ID_MASK || kind < 0 || kind > 3) return;
    MeshTableEntry *e = mesh_table_add(asset_id);
    if (!e || e->loading || (kind == 0 && e->texture)) return;
    char url[API_URL_CAPACITY];
    if (!asset_mesh_texture_url(asset_id, kind, url, sizeof url)) return;
    e->loading = 1;
    asset_fetch(url, on_mesh_texture_loaded, (void *)(uintptr_t)((uint32_t)asset_id | (uint32_t)kind << 30));
}

// ---- UI and effect images ----

void on_ui_texture_loaded(const char *url, const unsigned char *body, size_t len, void *target)
{
    UiTextureTarget *t = (UiTextureTarget *)target;
    if (!t || !t->texture || !body || !len) return;
    int w = 0, h = 0;
    uint32_t texture = texture_load_image(body, len, t->flip != 0, false, &w, &h);
    if (!texture) {
        log_error("[Assets] image did not load from %s\n", url ? url : "");
        return;
    }
    *t->texture = texture;
    if (t->width) *t->width = w;
    if (t->height) *t->height = h;
}

void on_explosion_texture_loaded(const char *url, const unsigned char *body, size_t len, void *)
{
    uint32_t texture = body && len ? texture_load_image(body, len, true, true, nullptr, nullptr) : 0;
    if (!texture) {
        log_error("[Assets] explosion image did not load from %s\n", url ? url : "");
        return;
    }
    texture_delete(&g_assets.explosion);
    g_assets.explosion = texture;
}

uint32_t explosion_texture() { return g_assets.explosion; }
