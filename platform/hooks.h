// Hooks of modules this client does not contain: the world, renderer and game
// session keep these calls in their order of operations, and each answers the
// fixed "nothing there" value.
#pragma once

struct EntityPool;
struct Renderer;

void hook_noop_init();                          // game initialisation: nothing
void hook_noop_arg(EntityPool *pool);           // place loading, spawn set-up: nothing
void world_clear_entry_flags(EntityPool *pool); // world reset: batched cleared on static entries; null: nothing
void hook_noop();                               // brick removal, instance updates, frame: nothing
void hook_noop_world(EntityPool *pool);         // frame: nothing
bool hook_false_r1();                           // world pass: false
bool hook_false();                              // world pass and frame: false
void hook_noop_r1(Renderer *renderer);          // world pass: nothing
int hook_count_zero();                          // shadow casters: 0 items
bool hook_item_false(int index);                // shadow casters: false for every index
void stub_module_init();                        // game initialisation: nothing
void stub_module_update();                      // frame: nothing
int stub_chat_command(const char *line);        // 0: the line is not taken
int stub_overlay_active();                      // 0: normal menus and status texts
int stub_move_query_1();                        // 0: normal walk speed and movement
int stub_move_query_2();                        // 0
int stub_move_query_3();                        // 0
void stub_state_sent();                         // after the player state is sent or skipped: nothing
void stub_chat_sent(const char *line);          // after a chat line is sent: nothing
int stub_pose_override();                       // 0: position and heading are not overridden
const char *stub_overlay_text();                // "": no status line
