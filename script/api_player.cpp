// The local player and its character as scripts see them: the global tables
// player (methods, properties, the player camera) and Character (health,
// position, velocity), and Players.GetLocalPlayer. Everything reads and writes
// the local character controller at the moment of the access. Damage and
// health are computed in 64 bits and clamped, so no amount overflows them.
#include "script/api_internal.h"

#include "avatar/character.h"
#include "platform/audio.h"
#include "script/game_api.h"
#include "script/session_queries.h"
#include "ui/hud.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Script access to the local character goes through C functions that look up the engine's
// controller afresh each time, so nothing is cached between calls and a missing character has to
// be handled at every step. Reads try the keys common to both tables first, then each table's own;
// writes to Character handle its health, velocity and fixed keys, then fall through to the
// player's writes. Health changes by damage or assignment meet in one clamping helper, and
// position writes share another. The remaining methods check their arguments and pass them on to
// the HUD, music and group functions.
CharacterController *character_of(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    return e ? e->character : nullptr;
}

// An engine whose name is still an empty string gives the fallback as well, so callers never push
// an empty name. The fallback differs by table: "Player" for player, "Character" for Character.
const char *player_name(lua_State *L, const char *empty)
{
    ScriptEngine *e = script_get_engine(L);
    return e && e->player_name[0] ? e->player_name : empty;
}

// Takes 64 bits so that callers can subtract first and clamp after. Health ends in 0..INT32_MAX,
// and anything below 1 also sets dead. Raising health does not clear dead: going from 0 to 50
// leaves the flag as it was.
void set_health(CharacterController *c, int64_t h)
{
    c->health = (int32_t)(h < 0 ? 0 : h > INT32_MAX ? INT32_MAX : h);
    if (h < 1) c->dead = 1;
}

// Replaces the components of the position that the table gives as finite numbers.
void read_position(lua_State *L, int idx, CharacterController *c)
{
    luaL_checktype(L, idx, LUA_TTABLE);
    // The order matches the indices of c->position, since keys[i] fills position[i].
    const char *keys[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; i++) {
        double v;
        if (script_get_number_field(L, idx, keys[i], &v)) c->position[i] = script_check_finite(L, v, "Position");
    }
}

// luaL_error does not return; the int result only lets handlers write it as their return
// statement.
int read_only(lua_State *L, const char *k) { return luaL_error(L, "Property '%s' is read-only!", k); }

} // namespace

// ---- methods ----------------------------------------------------------------------------------

static int script_player_get_health(lua_State *L)
{
    // Without a character the health reads as 0, while GetPosition below returns no value, which a
    // script sees as nil.
    CharacterController *c = character_of(L);
    lua_pushinteger(L, c ? c->health : 0);
    return 1;
}

static int script_player_get_position(lua_State *L)
{
    CharacterController *c = character_of(L);
    if (!c) return 0;
    script_push_vector3(L, c->position[0], c->position[1], c->position[2]);
    return 1;
}

// player:SetPosition(x, y, z) or player:SetPosition({x, y, z})
static int script_player_set_position(lua_State *L)
{
    CharacterController *c = character_of(L);
    // The table form is tested first because luaL_checknumber would raise an error on a table.
    // Argument 1 is the object the method was called on, so the values start at 2.
    if (lua_istable(L, 2)) {
        if (c) read_position(L, 2, c);
        return 0;
    }
    // All three numbers are read before any is stored, so an error on z leaves x and y of the
    // character untouched. They are checked even when there is no character.
    double v[3];
    for (int i = 0; i < 3; i++) v[i] = script_check_finite(L, luaL_checknumber(L, 2 + i), "Position");
    if (c)
        for (int i = 0; i < 3; i++) c->position[i] = (float)v[i];
    return 0;
}

// player:TakeDamage(amount): the amount towards zero, NaN ignored, the result clamped.
static int script_player_damage(lua_State *L)
{
    double amount = luaL_checknumber(L, 2);
    CharacterController *c = character_of(L);
    if (!c || std::isnan(amount)) return 0;
    double t = std::trunc(amount);
    // Converting an out-of-range double to int64_t is undefined, so the amount is first limited to
    // 2^32 either way. That is more than the whole int32 range, so the clamped health comes out
    // the same: with health 100, an amount of 1e300 gives 100 - 4294967296, stored as 0. An amount
    // of 2.9 takes 2, and a negative amount heals, up to INT32_MAX.
    int64_t a = t > 4294967296.0 ? INT64_C(4294967296) : t < -4294967296.0 ? -INT64_C(4294967296) : (int64_t)t;
    set_health(c, (int64_t)c->health - a);
    return 0;
}

static int script_player_kill(lua_State *L)
{
    if (CharacterController *c = character_of(L)) c->health = 0, c->dead = 1;
    return 0;
}

static int script_player_notify(lua_State *L)
{
    hud_notify(luaL_checkstring(L, 2), (float)luaL_optnumber(L, 3, 3.0));
    return 0;
}

static int script_player_hud(lua_State *L)
{
    hud_set_text(luaL_checkstring(L, 2), (float)luaL_optnumber(L, 3, -1.0));
    return 0;
}

static int script_player_message(lua_State *L)
{
    game_show_message(luaL_checkstring(L, 2));
    return 0;
}

static int script_player_clear_ui(lua_State *)
{
    game_clear_ui();
    return 0;
}

static int script_player_play_music(lua_State *L)
{
    // The source must be a string or an error is raised, but a source that is not allowed is
    // dropped without one. A volume that is NaN or infinite falls back to the same 0.5 as a
    // missing one.
    const char *source = luaL_checkstring(L, 2);
    double volume = luaL_optnumber(L, 3, 0.5);
    if (!script_music_source_allowed(source)) return 0;
    game_play_music(source, std::isfinite(volume) ? (float)volume : 0.5f);
    return 0;
}

static int script_player_stop_music(lua_State *)
{
    game_stop_music();
    return 0;
}

static int script_player_in_group(lua_State *L)
{
    lua_pushboolean(L, player_in_group(script_to_int32((lua_Number)luaL_checkinteger(L, 2))));
    return 1;
}

static int script_player_in_group_rank(lua_State *L)
{
    int32_t id = script_to_int32((lua_Number)luaL_checkinteger(L, 2));
    lua_pushboolean(L, player_in_group_rank(id, luaL_checkstring(L, 3)));
    return 1;
}

static int script_player_give_tool(lua_State *L)
{
    luaL_checkstring(L, 2);
    lua_pushboolean(L, 0);
    return 1;
}

static int script_player_set_spawn(lua_State *L)
{
    for (int i = 2; i <= 4; i++) luaL_checknumber(L, i);
    return 0;
}

static int script_return_nil(lua_State *) { return 0; }

// ---- the player camera --------------------------------------------------------------------------

static int script_player_camera_index(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (k && !std::strcmp(k, "ClassName")) {
        lua_pushliteral(L, "Camera");
        return 1;
    }
    // strcmp gives 0 on a match, so this holds only when the key is neither of the two; the script
    // then reads nil.
    if (!k || (std::strcmp(k, "Position") && std::strcmp(k, "Rotation"))) return 0;
    // The value comes from the CameraModule global at each read, so player.Camera keeps no copy
    // that could go stale. Only the top of the stack is returned, so the module table below it
    // needs no pop.
    lua_getglobal(L, "CameraModule");
    lua_getfield(L, -1, k);
    return 1;
}

static int script_player_camera_newindex(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (k && !std::strcmp(k, "ClassName")) return read_only(L, k);
    // Unlike a read, which gives nil, a write to an unknown key is an error. A key that is not a
    // string or number arrives as null and is shown as "?".
    if (!k || (std::strcmp(k, "Position") && std::strcmp(k, "Rotation")))
        return luaL_error(L, "Player.Camera: unknown property '%s'", k ? k : "?");
    // The module goes below a copy of the value, because lua_setfield takes the value from the top
    // and finds the table at -2.
    lua_getglobal(L, "CameraModule");
    lua_pushvalue(L, 3);
    lua_setfield(L, -2, k);
    return 0;
}

static void push_player_camera(lua_State *L)
{
    // Each read of player.Camera builds a new table, so fields must not be expected to persist on
    // it.
    lua_newtable(L);
    script_set_handlers(L, script_player_camera_index, script_player_camera_newindex);
}

// ---- player --------------------------------------------------------------------------------------

// Reads shared by player and Character; false when the key is neither's.
static bool push_character_common(lua_State *L, const char *k)
{
    // For x, y and z the index is the letter's distance from 'x': "y" gives 1 and "z" gives 2. The
    // strcmp tests before it keep that index within 0..2.
    CharacterController *c = character_of(L);
    if (!std::strcmp(k, "health") || !std::strcmp(k, "Health")) lua_pushinteger(L, c ? c->health : 0);
    else if (!std::strcmp(k, "x") || !std::strcmp(k, "y") || !std::strcmp(k, "z"))
        lua_pushnumber(L, c ? c->position[k[0] - 'x'] : 0.0);
    else if (!std::strcmp(k, "position") || !std::strcmp(k, "Position")) {
        // True even though the value is nil: the key is known, and the caller must return what was
        // pushed instead of trying its own keys.
        if (!c) return lua_pushnil(L), true;
        script_push_vector3(L, c->position[0], c->position[1], c->position[2]);
    } else if (!std::strcmp(k, "yaw") || !std::strcmp(k, "Yaw")) lua_pushnumber(L, c ? c->facing_yaw : 0.0);
    else return false;
    return true;
}

// Declared ahead because the player's Character property installs both handlers, while they are
// defined further down and use the player's functions in turn.
static int script_character_index(lua_State *L);
static int script_character_newindex(lua_State *L);

static int script_player_property(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (!k) return 0;
    if (push_character_common(L, k)) return 1;
    CharacterController *c = character_of(L);
    // player_get_equipped_ids fills all three at once; each of the Equipped keys pushes just its
    // own.
    int32_t head = 0, shirt = 0, pants = 0;
    if (!std::strcmp(k, "name") || !std::strcmp(k, "Name") || !std::strcmp(k, "username"))
        lua_pushstring(L, player_name(L, "Player"));
    else if (!std::strcmp(k, "id") || !std::strcmp(k, "Id")) lua_pushinteger(L, player_get_state_value());
    else if (!std::strcmp(k, "EquippedHead") || !std::strcmp(k, "equippedHead")) {
        player_get_equipped_ids(&head, &shirt, &pants);
        lua_pushinteger(L, head);
    } else if (!std::strcmp(k, "EquippedShirt") || !std::strcmp(k, "equippedShirt")) {
        player_get_equipped_ids(&head, &shirt, &pants);
        lua_pushinteger(L, shirt);
    } else if (!std::strcmp(k, "EquippedPants") || !std::strcmp(k, "equippedPants")) {
        player_get_equipped_ids(&head, &shirt, &pants);
        lua_pushinteger(L, pants);
    } else if (!std::strcmp(k, "dead") || !std::strcmp(k, "Dead")) lua_pushboolean(L, c && c->dead);
    else if (!std::strcmp(k, "Character")) {
        // lua_getglobal leaves its result on the stack even when it is nil, so the nil is popped
        // before the substitute is pushed. The substitute has the same handlers but is not stored
        // in the global, so the next read makes another.
        if (lua_getglobal(L, "Character") == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            script_set_handlers(L, script_character_index, script_character_newindex);
        }
    } else if (!std::strcmp(k, "Camera")) push_player_camera(L);
    else return 0;
    return 1;
}

// Writes shared by player and Character: x, y, z and the position.
static void write_position(lua_State *L, const char *k)
{
    CharacterController *c = character_of(L);
    // Without a character the write is dropped before the value is looked at, so a value of the
    // wrong type raises no error then.
    if (!c) return;
    if (!std::strcmp(k, "x") || !std::strcmp(k, "y") || !std::strcmp(k, "z")) {
        c->position[k[0] - 'x'] = script_check_finite(L, luaL_checknumber(L, 3), "Position");
    } else if (!std::strcmp(k, "position") || !std::strcmp(k, "Position")) {
        read_position(L, 3, c);
    }
}

// The player's writes, which the Character's other keys share.
static int player_write(lua_State *L, const char *k)
{
    // Only Camera is refused with an error. Keys that write_position does not know, such as health
    // on player, are ignored silently.
    if (!std::strcmp(k, "Camera")) return read_only(L, k);
    write_position(L, k);
    return 0;
}

static int script_player_newindex(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    return k ? player_write(L, k) : 0;
}

// ---- Character --------------------------------------------------------------------------------------

static int script_character_is_type(lua_State *L)
{
    const char *n = luaL_checkstring(L, 2);
    lua_pushboolean(L, !std::strcmp(n, "Character") || !std::strcmp(n, "Instance"));
    return 1;
}

static int script_character_index(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (!k) return 0;
    if (push_character_common(L, k)) return 1;
    CharacterController *c = character_of(L);
    // The player's own functions serve here too: they ignore argument 1 and find the character
    // through the engine, so it does not matter which table they are called on.
    if (!std::strcmp(k, "IsType")) lua_pushcfunction(L, script_character_is_type);
    else if (!std::strcmp(k, "Clone")) lua_pushcfunction(L, script_push_nil);
    else if (!std::strcmp(k, "SetPosition")) lua_pushcfunction(L, script_player_set_position);
    else if (!std::strcmp(k, "Damage") || !std::strcmp(k, "TakeDamage")) lua_pushcfunction(L, script_player_damage);
    else if (!std::strcmp(k, "Kill")) lua_pushcfunction(L, script_player_kill);
    else if (!std::strcmp(k, "ClassName")) lua_pushliteral(L, "Character");
    else if (!std::strcmp(k, "Player")) lua_getglobal(L, "player");
    else if (!std::strcmp(k, "Name") || !std::strcmp(k, "name")) lua_pushstring(L, player_name(L, "Character"));
    else if (!std::strcmp(k, "Velocity") || !std::strcmp(k, "velocity")) {
        if (!c) return 0;
        script_push_vector3(L, c->velocity[0], c->velocity[1], c->velocity[2]);
    } else if (!std::strcmp(k, "Animation") || !std::strcmp(k, "animation") || !std::strcmp(k, "Transparency") ||
               !std::strcmp(k, "transparency"))
        lua_pushinteger(L, 0);
    else return 0;
    return 1;
}

static int script_character_newindex(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (!k) return 0;
    // Checked before the character is looked up, so these keys raise the error even when there is
    // none.
    static const char *const fixed[] = {"ClassName", "Player", "Name", "name", "Yaw", "yaw"};
    for (const char *f : fixed)
        if (!std::strcmp(k, f)) return read_only(L, k);
    CharacterController *c = character_of(L);
    if (!std::strcmp(k, "Health") || !std::strcmp(k, "health")) {
        // The type is checked first, so a wrong value is an error with or without a character.
        double v = luaL_checknumber(L, 3);
        if (!c || std::isnan(v)) return 0;
        double t = std::trunc(v);
        // Assigned health is held to 0..100, unlike healing through negative damage: 250 stores
        // 100, and 0.9 truncates to 0 and marks the character dead. The comparisons come before
        // the cast, so an infinite value never reaches it.
        set_health(c, t < 0 ? 0 : t > 100 ? 100 : (int64_t)t);
        if (t < 1) c->dead = 1;
        return 0;
    }
    if (!std::strcmp(k, "Velocity") || !std::strcmp(k, "velocity")) {
        luaL_checktype(L, 3, LUA_TTABLE);
        const char *keys[3] = {"x", "y", "z"};
        // Without a character the loop does not run, though the table check above still applies.
        // Components the table lacks keep their speed: {y = 50} changes only y.
        for (int i = 0; c && i < 3; i++) {
            double v;
            if (script_get_number_field(L, 3, keys[i], &v)) c->velocity[i] = script_check_finite(L, v, "Velocity");
        }
        return 0;
    }
    return player_write(L, k);
}

static int script_players_get_local_player(lua_State *L)
{
    lua_getglobal(L, "player");
    return 1;
}

void script_api_open_player(lua_State *L, ScriptEngine *)
{
    // Two names may share one function: Damage and TakeDamage are the same call. The null pair
    // ends the list.
    static const luaL_Reg methods[] = {
        {"GetHealth", script_player_get_health},
        {"GetPosition", script_player_get_position},
        {"SetPosition", script_player_set_position},
        {"Damage", script_player_damage},
        {"TakeDamage", script_player_damage},
        {"Kill", script_player_kill},
        {"Notify", script_player_notify},
        {"Hud", script_player_hud},
        {"Message", script_player_message},
        {"ClearUI", script_player_clear_ui},
        {"PlayMusic", script_player_play_music},
        {"StopMusic", script_player_stop_music},
        {"InGroup", script_player_in_group},
        {"InGroupRank", script_player_in_group_rank},
        {"GiveTool", script_player_give_tool},
        {"RemoveTool", script_player_give_tool},
        {"SetSpawn", script_player_set_spawn},
        {"ClearSpawn", script_return_nil},
        {nullptr, nullptr},
    };
    script_module_add(L, "player", methods);
    script_set_global_handlers(L, "player", script_player_property, script_player_newindex);
    // Character gets no method list; its handler pushes the functions itself when a script reads
    // Kill, SetPosition and the like.
    script_set_global_handlers(L, "Character", script_character_index, script_character_newindex);
    static const luaL_Reg players[] = {{"GetLocalPlayer", script_players_get_local_player}, {nullptr, nullptr}};
    script_module_add(L, "Players", players);
}
