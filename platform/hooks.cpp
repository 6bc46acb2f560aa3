// Fixed answers of the hooks of absent modules; safe before game
// initialisation and any number of times.
#include "platform/hooks.h"

#include "world/entity.h"

void hook_noop_init() {}
void hook_noop_arg(EntityPool *) {}

void world_clear_entry_flags(EntityPool *pool)
{
    if (!pool) return;
    for (SceneEntity &e : pool->slots)
        if (e.is_static) e.batched = 0;
}

void hook_noop() {}
void hook_noop_world(EntityPool *) {}
bool hook_false_r1() { return false; }
bool hook_false() { return false; }
void hook_noop_r1(Renderer *) {}
int hook_count_zero() { return 0; }
bool hook_item_false(int) { return false; }
void stub_module_init() {}
void stub_module_update() {}
int stub_chat_command(const char *) { return 0; }
int stub_overlay_active() { return 0; }
int stub_move_query_1() { return 0; }
int stub_move_query_2() { return 0; }
int stub_move_query_3() { return 0; }
void stub_state_sent() {}
void stub_chat_sent(const char *) {}
int stub_pose_override() { return 0; }
const char *stub_overlay_text() { return ""; }
