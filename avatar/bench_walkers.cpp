// The graphics benchmark's walkers: 28 copies of the local avatar that borrow
// its body parts, walk with staggered phases and are drawn for the benchmark
// scene with the local look's textures.
#include "avatar/avatar.h"
#include "render/bench_scene.h"

#include <cstring>

// The benchmark's walkers and the local avatar's draw in the scene.
static struct {
    AvatarModel walkers[BENCH_WALKERS];
    uint8_t ready;                 // the walkers were filled last frame
    AvatarDrawInfo local;
} g_walkers;

static bool walkers_prepare(void *)
{
    const AvatarModel *m = g_walkers.local.model;
    if (!m || !m->parts[0].present) {
        g_walkers.ready = 0;
        return false;
    }
    if (!g_walkers.ready)
        for (int i = 0; i < BENCH_WALKERS; i++) {
            std::memset(&g_walkers.walkers[i], 0, sizeof g_walkers.walkers[i]);
            g_walkers.walkers[i].walk_phase = i * 0.55f;
        }
    for (int i = 0; i < BENCH_WALKERS; i++) {
        AvatarModel *w = &g_walkers.walkers[i];
        std::memcpy(w->parts, m->parts, sizeof w->parts);
        avatar_anim_update(w, AVATAR_WALK, 10.0f + (float)(i % 5), 1.0f / 60.0f);
    }
    g_walkers.ready = 1;
    return true;
}

static void walkers_draw(void *, Renderer *r, int i, const double pos[3], double yaw, const double colour[3],
                         const float view[16], const float proj[16])
{
    if (i < 0 || i >= BENCH_WALKERS) return;
    AvatarModel *w = &g_walkers.walkers[i];
    const AvatarDrawInfo &d = g_walkers.local;
    for (int part = 0; part < AVATAR_PARTS; part++) {
        if (!w->parts[part].present) continue;
        Mat4 m;
        avatar_part_matrix(&m, w, part, yaw, 0.5, pos[0], pos[1], pos[2]);
        uint32_t tex = part == 0 ? d.head_texture : (part >= 4 ? d.pants_texture : d.shirt_texture);
        renderer_set_caster_group(r, 1000u + (uint32_t)part);
        render_mesh_draw_opaque(r, &w->parts[part].mesh, m.m, tex, tex ? 3 : 0, view, colour[0], colour[1], colour[2],
                                proj);
    }
}

const BenchmarkAvatars *avatar_benchmark_walkers(const AvatarDrawInfo *local)
{
    static const BenchmarkAvatars ops = {nullptr, walkers_prepare, walkers_draw};
    if (local) g_walkers.local = *local;
    else g_walkers.local = AvatarDrawInfo{}, g_walkers.ready = 0;
    return local ? &ops : nullptr;
}
