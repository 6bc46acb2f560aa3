// Mesh feed: each input is copied to exactly its own bytes (no terminator), read
// by the chosen reader and everything it made freed again.
#include "tests/support/mesh_feed.h"

#include "avatar/avatar.h"
#include "world/brick_mesh.h"
#include "world/mesh.h"
#include "world/mesh_work.h"

#include <vector>

void mesh_feed(const uint8_t *data, size_t size)
{
    if (size == 0) return;
    std::vector<char> body(data + 1, data + size);
    const char *text = body.data();
    size_t length = body.size();
    switch (data[0] % 3) {
    case 0: {
        MeshLod lod = {};
        if (obj_parse(text, length, &lod.full) && mesh_normalise(&lod.full)) mesh_lod_make(&lod, 500);
        mesh_lod_free(&lod);
        break;
    }
    case 1: {
        Mesh parts[AVATAR_PARTS];
        avatar_obj_parse(text, length, parts);
        for (Mesh &m : parts) mesh_free(&m);
        break;
    }
    default: {
        AttachmentModel *model = new AttachmentModel();
        attachment_model_parse_obj(model, text, length);
        attachment_model_free(model);
        delete model;
        break;
    }
    }
}
