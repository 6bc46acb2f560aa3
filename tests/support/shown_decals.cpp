// Decals that load without a renderer (see shown_decals.h).
#include "tests/support/shown_decals.h"

#include "tests/support/fetch_recorder.h"
#include "tests/support/test_png.h"
#include "world/brick_mesh.h"
#include "world/gpu.h"

#include <string>

// The table is kept by value, so later changes to the live one do not alter what is restored.
// last_name is not reset between uses, so names keep rising.
static struct {
    WorldGpu saved;
    bool ready;
    uint32_t last_name;
} g_shown;

// Counts up before returning, so the first name is 1 and 0 stays free to mean no texture.
static uint32_t named(const unsigned char *, int, int, int) { return ++g_shown.last_name; }
static uint32_t named_clamped(const unsigned char *, int, int) { return ++g_shown.last_name; }
static void no_setting(uint32_t) {}
static void forget(uint32_t *id) { *id = 0; }

void shown_decals_begin()
{
    appearance_clear();
    g_shown.saved = *world_gpu();
    g_shown.ready = world_gpu_ready();
    // Starting from a copy keeps the entries that are not replaced below.
    WorldGpu stand_in = g_shown.saved;
    stand_in.texture_from_pixels = named;
    stand_in.texture_atlas = named;
    stand_in.texture_linear_clamped = named_clamped;
    stand_in.texture_trilinear_aniso = no_setting;
    stand_in.texture_repeat = no_setting;
    stand_in.texture_delete = forget;
    world_set_gpu(&stand_in);
}

// If no table was ready at the start, null is set again instead of the saved copy.
void shown_decals_end() { world_set_gpu(g_shown.ready ? &g_shown.saved : nullptr); }

uint32_t shown_decal_load(int32_t decal_id)
{
    decal_texture_get(decal_id);
    const std::string suffix = "/uploads/decals/" + std::to_string(decal_id) + ".png";
    // Searches from the newest fetch, so a repeated request is answered at its latest entry. The
    // suffix's leading slash keeps decal 12 from matching 112.png.
    for (size_t i = g_fetches.size(); i-- > 0;) {
        const std::string &url = g_fetches[i].url;
        if (url.size() < suffix.size() || url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        // Passes a copy, which stays valid if answering adds to g_fetches.
        fetch_recorder_answer(RecordedFetch(g_fetches[i]), test_png_solid(4, 4, 200, 30, 40));
        break;
    }
    const DecalCacheEntry *e = decal_entry(decal_id);
    return e && e->loaded ? e->texture : 0;
}
