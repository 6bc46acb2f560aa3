// Asset downloads of the game client: the addresses of the service's uploads
// (mesh and accessory textures by attempt, decals, the accessory retry on the
// service's own site), the one fetch entry every download goes through, mesh
// texture requests and the UI and explosion image callbacks. The decal and mesh
// caches themselves are the world's (world/brick_mesh.h).
#include "net/web/webapi.h"

#include "platform/log.h"
#include "render/texture.h"
#include "world/brick_mesh.h"

#include <cstdio>
#include <cstring>

// The fetch hook survives world resets.
static struct {
    AssetFetchFn fetch;
    uint32_t explosion;
} g_assets;

static bool format_ok(int n, size_t size) { return n >= 0 && (size_t)n < size; }

const char *asset_service_site()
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
    return format_ok(std::snprintf(buf, size, "%s/uploads/decals/%d.png", asset_service_site(), decal_id), size);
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

// ---- mesh textures ----

// The world's mesh cache decides when and tags the download; this only addresses and queues.
void asset_request_mesh_texture(int32_t mesh_id, int attempt)
{
    void *tag = brick_mesh_texture_tag(mesh_id);
    char url[API_URL_CAPACITY];
    if (!tag || attempt < 0 || attempt > 3 || !asset_mesh_texture_url(mesh_id, attempt, url, sizeof url)) return;
    asset_fetch(url, brick_mesh_texture_loaded, tag);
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
