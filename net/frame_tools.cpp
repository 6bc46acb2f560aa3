// The in-game step's tools: hotbar keys (digits select, backquote opens More,
// Backspace drops, H uses gear, the gamepad cycles), the left click that
// activates the selected tool (the built-in gear table's cooldowns and heals,
// the camera ray, the activation message) and the cooldowns' count-down.
#include "net/game.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/tools.h"
#include "net/protocol/players.h"
#include "net/protocol/wire.h"
#include "physics/physics.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "script/script.h"
#include "world/instance.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/touch.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Cooldown and swing in seconds; heal points; a full heal sets 100.
static const GearRow kGears[] = {
    {"Sword", "Sword", 0.5f, 0.55f, 0, 0, 0},
    {"RocketLauncher", "Rocket Launcher", 2.0f, 0.0f, 0, 0, 2},
    {"TimeBomb", "Time Bomb", 1.0f, 0.55f, 0, 0, 2},
    {"Superball", "Superball", 1.0f, 0.55f, 0, 0, 1},
    {"Slingshot", "Slingshot", 0.6f, 0.55f, 0, 0, 1},
    {"PaintballGun", "Paintball Gun", 0.4f, 0.0f, 0, 0, 1},
    {"BlueLaserGun", "Blue Laser Gun", 0.5f, 0.0f, 0, 0, 1},
    {"RedLaserGun", "Red Laser Gun", 0.5f, 0.0f, 0, 0, 2},
    {"Trowel", "Trowel", 3.0f, 0.55f, 0, 0, 4},
    {"Invisiball", "Invisiball", 8.0f, 0.55f, 0, 0, 3},
    {"QuilSoda", "Quil Soda", 5.0f, 0.0f, 25, 0, 5},
    {"Cheeseburger", "Cheeseburger", 15.0f, 0.0f, 0, 1, 5},
};
// The header gives GEAR_ROWS to other files, so a row added here without raising it stops the
// build.
static_assert(sizeof kGears / sizeof kGears[0] == GEAR_ROWS, "the gear table has 12 rows");

// Matches the key exactly, not the display text: "RocketLauncher" is found, "Rocket Launcher"
// gives null, as does a null name.
const GearRow *gear_find(const char *name)
{
    for (const GearRow &r : kGears)
        if (name && std::strcmp(r.key, name) == 0) return &r;
    return nullptr;
}

// Walks a ring of count + 1 places in which 0 means no tool. With three slots and the second
// empty, stepping forward from 1 skips 2 and gives 3, and the next step wraps to 0.
int32_t toolbar_cycle(const Toolbar *tb, int32_t selected, int dir)
{
    int32_t count = tb->count < TOOLBAR_SLOTS ? tb->count : TOOLBAR_SLOTS;
    int32_t at = selected;
    for (int32_t tries = 0; tries < count + 1; tries++) {
        at += dir;
        if (at < 0) at = count;
        else if (at > count) at = 0;
        if (at == 0 || tb->slots[at - 1].present) return at;
    }
    return selected;
}

static bool connected(const GameState *g) { return net_connected(&g->connection); }

static bool has_gear()
{
    for (int32_t id : avatar_local_look()->accessories)
        if (id != 0) return true;
    return false;
}

// Slot 0 clears the selection. A filled slot also has its tool's mesh requested at once.
static void select_slot(Toolbar *tb, int32_t slot)
{
    tb->selected = slot;
    if (slot >= 1 && slot <= tb->count) tool_mesh_request(tb->slots[slot - 1].name);
}

void game_tool_keys(GameState *g, const InputState *in)
{
    Toolbar *tb = toolbar();
    const CharacterController *c = character_local();
    int visible = toolbar_visible_slots(settings_touch_layout(&g->settings));
    if (in->grave_pressed && tb->count > visible) hud_set_more_open(hud_main(), !hud_more_open(hud_main()));
    touch_set_extra_button(touch_is_enabled() && has_gear());
    // The touch button is asked first, so its press is taken even when H is down too or the
    // message below cannot be sent.
    bool use_gear = touch_take_extra_button_press() || in->h_pressed;
    if (use_gear && connected(g) && !c->dead && has_gear()) net_send(&g->connection, 0x8C, nullptr, 0);
    if (in->backspace_pressed && tb->selected) {
        // Without a connection Backspace only deselects. With one, a dead character or an empty
        // name leaves the selection as it was.
        if (!connected(g)) {
            tb->selected = 0;
        } else if (const char *name = hotbar_equipped_tool_name(); name && name[0] && !c->dead) {
            // Drop 0x8D: [0] u8 n (at most 31), [1] n bytes of the tool's name.
            uint8_t out[32];
            size_t n = std::strlen(name);
            // One length byte and at most 31 name bytes fill the buffer exactly; "Sword" goes out
            // as 6 bytes.
            out[0] = (uint8_t)(n > 31 ? 31 : n);
            std::memcpy(out + 1, name, out[0]);
            net_send(&g->connection, 0x8D, out, 1u + out[0]);
            tb->selected = 0;
        }
    }
    int digit = 0;
    // The lowest digit wins when several are pressed in one frame.
    for (int d = 0; d < 9 && !digit; d++)
        if (in->digit_pressed[d]) digit = d + 1;
    int reachable = visible < tb->count ? visible : tb->count;
    // Digits reach only the slots shown on the bar: with 5 visible of 9, digit 7 does nothing.
    // Pressing the selected slot's digit again puts the tool away.
    if (digit >= 1 && digit <= reachable && tb->slots[digit - 1].present) {
        select_slot(tb, tb->selected == digit ? 0 : digit);
    } else if (!digit && (in->prev_pressed || in->next_pressed)) {
        select_slot(tb, toolbar_cycle(tb, tb->selected, in->next_pressed ? 1 : -1));
    }
}

// The camera ray through the cursor, or through the window's centre in first
// person, while the right button turns the camera, or for a cursor at the origin.
static void tool_ray(const InputState *in, Vec3 *origin, Vec3 *dir)
{
    float x = in->cursor[0], y = in->cursor[1];
    if (camera_main()->distance < 0.5f || in->right_held) x = y = 0;
    camera_screen_ray(origin, dir, x, y);
    // A direction of almost no length is left alone, as dividing by it would blow up.
    double len = vec3_length(*dir);
    if (len > 0.001) *dir = vec3_scale(*dir, 1.0 / len);
}

// What the tool points at: the world without the character and the bricks
// simulated here, and the other players.
static RaycastHit tool_target(GameState *g, Vec3 origin, Vec3 dir)
{
    PhysicsWorld *pw = g->physics;
    const CharacterController *c = character_local();
    // Lists the bodies switched off for the ray, with one place beyond the bricks for the
    // character. Being static, it is shared between calls, so the function must not run twice at
    // once.
    static int32_t off[BRICK_MAX + 1];
    int32_t n = 0;
    if (pw && c->body && physics_disable_collision(pw, c->body)) off[n++] = c->body;
    for (int32_t i = 0; pw && i < g->store.brick_count; i++) {
        if (!g->store.bricks[i].simulated_here) continue;
        const SceneEntity *e = entity_get(&g->pool, g->store.bricks[i].entity);
        if (e && e->body && physics_disable_collision(pw, e->body)) off[n++] = e->body;
    }
    RaycastHit hit = {};
    if (pw) hit = physics_raycast(pw, 500.0f, origin, dir);
    ray_pick_players(&hit, origin, dir);
    // Each body listed above must get its collision back before returning, so an early return must
    // not be added between the two loops.
    for (int32_t i = n - 1; i >= 0; i--) physics_restore_collision(pw, off[i]);
    return hit;
}

void game_tool_activate(GameState *g, const InputState *in, ToolbarSlot *s)
{
    CharacterController *c = character_local();
    const GearRow *row = s->name[0] ? gear_find(s->name) : nullptr;
    float cooldown = row ? row->cooldown : 1.0f;
    // cooldown counts down while cooldown_length keeps the full time. Both are set before the
    // heal's early return, so healing gear waits too.
    s->cooldown = s->cooldown_length = cooldown;
    if (row && (row->full_heal || row->heal)) {
        // Health above 0 would bring a dead character back: the dead stay dead.
        int32_t health = row->full_heal ? 100 : c->health + row->heal;
        // Healing is capped at 100: 90 plus the soda's 25 gives 115, stored as 100.
        if (!c->dead) character_set_health(c, (uint32_t)(health > 100 ? 100 : health));
        return;
    }
    Vec3 ray_origin, dir;
    tool_ray(in, &ray_origin, &dir);
    RaycastHit hit = tool_target(g, ray_origin, dir);
    // The shot starts 2 above the character's position, not at the camera, so the aim is worked
    // out again from there to the point the camera ray found.
    Vec3 origin = {c->position[0], c->position[1] + 2.0, c->position[2]};
    Vec3 target = hit.hit ? Vec3{hit.position[0], hit.position[1], hit.position[2]}
                          : vec3_add(ray_origin, vec3_scale(dir, 200.0));
    Vec3 aim = vec3_sub(target, origin);
    double len = vec3_length(aim);
    // A target within 0.5 of the origin gives no dependable direction, so the camera ray's is
    // used.
    aim = len > 0.5 ? vec3_scale(aim, 1.0 / len) : dir;
    if (connected(g)) {
        // Activation 0x82: [0] u8 n, [1] n name bytes, then f32 direction, origin and target (x, y, z each).
        uint8_t out[32 + 36];
        // The name is limited to 31 bytes because the buffer holds 1 + 31 for it and 36 for nine
        // floats. "Sword" makes a message of 1 + 5 + 36 = 42 bytes.
        size_t n = strnlen(s->name, 31);
        out[0] = (uint8_t)n;
        std::memcpy(out + 1, s->name, n);
        const Vec3 *vs[3] = {&aim, &origin, &target};
        uint8_t *p = out + 1 + n;
        for (const Vec3 *v : vs)
            for (double f : {v->x, v->y, v->z}) {
                net_put_f32(p, f);
                p += 4;
            }
        net_send(&g->connection, 0x82, out, (uint32_t)(p - out));
    }
    if (std::strcmp(s->name, "RocketLauncher") == 0) audio_play(5);
}

int32_t game_pick_brick(int32_t *entity, bool skip_own_body, float x, float y)
{
    if (!world_is_loaded() || g_game.mode.in_menus || g_game.settings.open) return -1;
    return world_pick_brick(entity, skip_own_body, x, y);
}

// A click with no tool: the brick under the pointer hears it (its scripts, and
// the server as "PartClicked" with the brick's object id).
static void click_brick(GameState *g, const InputState *in)
{
    int32_t entity = -1;
    const Brick *b = brick_get(game_pick_brick(&entity, true, in->cursor[0], in->cursor[1]));
    if (!b) return;
    // Local scripts hear the click before the connection is tested, so it works offline too.
    script_fire_clicked(world_ctx()->scripts, b->entity);
    if (!connected(g)) return;
    static const char kName[] = "PartClicked";
    uint8_t out[1 + sizeof kName - 1 + 4];
    out[0] = (uint8_t)(sizeof kName - 1);
    std::memcpy(out + 1, kName, sizeof kName - 1);
    // sizeof kName counts the terminator, 12 in all, which is just the offset after the length
    // byte and 11 letters. The whole message is 16 bytes.
    net_put_i32(out + sizeof kName, b->object_id);
    net_send(&g->connection, 0x82, out, (uint32_t)sizeof out);
}

void game_hover_cursor(GameState *g, const InputState *in)
{
    bool on = false;
    const CharacterController *c = character_local();
    if (world_is_loaded() && !g->mode.in_menus && !g->session.disconnected && !g->session.kicked && !c->dead &&
        toolbar()->selected == 0 && !in->right_held) {
        int32_t entity = -1;
        const Brick *b = brick_get(game_pick_brick(&entity, false, in->cursor[0], in->cursor[1]));
        on = b && (b->clickable || script_part_is_clickable(world_ctx()->scripts, b->entity));
    }
    // Set on every call, so the hand goes away as soon as one of the conditions fails.
    platform_set_hover_cursor(on);
}

void game_tool_click(GameState *g, const InputState *in, bool click_consumed)
{
    // The latch lets one press act once, however many frames left_pressed stays set. A consumed
    // click returns before setting it.
    if (!in->left_pressed) g_frame.left_latch = 0;
    if (!in->left_pressed || g_frame.left_latch || click_consumed) return;
    g_frame.left_latch = 1;
    Toolbar *tb = toolbar();
    if (tb->selected == 0) {
        if (world_is_loaded()) click_brick(g, in);
        return;
    }
    // The selection may not match the toolbar's present count, so it is checked before it becomes
    // an index.
    if (tb->selected < 1 || tb->selected > tb->count || tb->selected > TOOLBAR_SLOTS) return;
    ToolbarSlot *s = &tb->slots[tb->selected - 1];
    // The latch is already set here, so a press made during the cooldown is spent: holding the
    // button does not fire when the time runs out.
    if (s->present && s->cooldown <= 0.0f) game_tool_activate(g, in, s);
}

void game_tool_cooldowns(float dt)
{
    Toolbar *tb = toolbar();
    // Covers every slot, selected or not, so switching tools does not pause a cooldown. One that
    // would pass below 0 ends at exactly 0.
    for (ToolbarSlot &s : tb->slots) {
        if (s.cooldown <= 0.0f) continue;
        s.cooldown -= dt;
        if (s.cooldown <= 0.0f) s.cooldown = 0.0f;
    }
}
