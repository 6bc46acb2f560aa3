// Addresses of the service's uploaded assets: mesh and accessory textures by
// kind, decal images, the accessory retry on the service's own site, and the
// check that keeps a tool name from the server inside the tools folder.
#include "net/webapi.h"

#include "net/game.h"

#include <cstdio>
#include <cstring>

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
