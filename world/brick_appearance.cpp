// Appearance assignment: the server's mesh, texture and model ids onto a brick,
// or held in the pending list until the brick arrives. A brick that shows an
// accessory or tool model tells the avatar module through the world's callbacks.
#include "world/instance.h"
#include "world/world_lookups.h"

void appearance_assign(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                       int32_t t1, int32_t t2, int32_t t3)
{
    if (asset_id == 0 && !(flags & 0x40)) return;
    const WorldCallbacks *calls = world_callbacks();
    Brick *b = brick_get(brick_index_of(object_id));
    if (!b) {
        const int32_t ids[3] = {t1, t2, t3};
        pending_appearance_store(object_id, asset_id, flags, textured, ids);
        if ((flags & 0x80) && calls->accessory_shown) calls->accessory_shown(asset_id, false);
        return;
    }
    uint8_t mode = flags & 0x3F;
    b->collision_mode = mode > 4 ? 0 : mode;
    b->mesh_id = asset_id;
    if (flags & 0x80) b->accessory = 1;
    else if (flags & 0x40) b->tool = 1;
    b->textured = (flags & 0xC0) ? 0 : textured != 0;
    b->texture_ids[0] = (flags & 0x80) ? 0 : t1;
    b->texture_ids[1] = (flags & 0xC0) ? 0 : t2;
    b->texture_ids[2] = (flags & 0xC0) ? 0 : t3;
    SceneEntity *e = entity_get(world_ctx()->pool, b->entity);
    if (flags & 0x80) {
        // Only the accessory model is drawn for the brick.
        if (e) {
            e->texture_transparent = 0;
            e->opacity = 0;
            e->texture = e->texture_mode = 0;
            entity_clear_batch_flags(e);
        }
        if (calls->accessory_shown) calls->accessory_shown(asset_id, true);
    } else if (flags & 0x40) {
        if (e) entity_clear_batch_flags(e);
        if (calls->tool_brick) calls->tool_brick(brick_index_of(object_id));
    }
}
