// Primitive render meshes: the box, sphere, cylinder and wedge shared by every
// brick and script part without a mesh of its own, built once when the renderer
// can upload them.
#include <cstring>

#include "world/gpu.h"
#include "world/instance.h"
#include "world/mesh.h"

// The four primitive meshes, once uploaded.
static struct {
    GpuMesh meshes[4];
    bool built;
} g_primitives;

bool primitive_meshes_build()
{
    if (g_primitives.built) return true;
    if (!world_gpu_ready()) return false;
    for (int k = 0; k < 4; k++) {
        Mesh m;
        memset(&m, 0, sizeof m);
        bool ok = k == 0 ? mesh_make_box(&m, 0.5f, 0.5f, 0.5f)
                : k == 1 ? mesh_make_sphere(&m, 32, 24, 0.5f)
                : k == 2 ? mesh_make_cylinder(&m, 20, 0.5f, 1.0f)
                         : mesh_make_wedge(&m, 0.5f, 0.5f, 0.5f);
        ok = ok && world_gpu()->mesh_upload_checked(&m, &g_primitives.meshes[k]);
        mesh_free(&m);
        if (!ok) {
            for (int j = 0; j <= k; j++) world_gpu()->mesh_free(&g_primitives.meshes[j]);
            return false;
        }
        g_primitives.meshes[k].shape_kind = (uint8_t)k;
    }
    g_primitives.built = true;
    return true;
}

GpuMesh *primitive_mesh_get(int32_t shape)
{
    if (!primitive_meshes_build()) return nullptr;
    return &g_primitives.meshes[(shape >= 1 && shape <= 3) ? shape : 0];
}
