// Stand-in for the renderer's GPU mesh upload until the renderer lands: nothing
// is uploaded, so callers take their no-mesh paths. Delete with it.
#include "render/render_stub.h"

#include <cstring>

bool render_mesh_upload_checked(const Mesh *mesh, GpuMesh *gpu) { return false; }
void render_mesh_free(GpuMesh *gpu) { if (gpu) memset(gpu, 0, sizeof *gpu); }
