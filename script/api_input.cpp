// Input, raycast and marketplace modules: InputModule (keys by name, mouse
// buttons, the cursor, the built-in jump button), RaycastModule (rays against
// the world with an include or exclude filter on the nearest hit, screen and
// world conversions) and MarketplaceModule (purchase prompts and ownership
// questions). An ownership question that the session cannot answer from its
// cache parks the calling coroutine until the service replies: the frame never
// waits for it.
#include "script/api_internal.h"

#include "platform/input.h"
#include "script/session_queries.h"
#include "platform/utf8.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns script calls on InputModule, RaycastModule and MarketplaceModule into input, world and
// session queries and pushes the answers back as Lua values. Key names go through this table,
// where several spellings share one code, before the rules for function keys and single
// characters. Each module works out for itself where its arguments begin, since calls may use a
// dot or a colon. Ownership questions run in two rounds: a cache query first, then a parked
// coroutine whose ticket travels with the callback that later delivers the result.
const struct {
    const char *name;
    int code;
} kKeyNames[] = {
    {"Space", 32},       {"LeftShift", 16},  {"RightShift", 16},   {"Shift", 16},     {"LeftControl", 17},
    {"RightControl", 17}, {"LeftCtrl", 17},  {"Control", 17},      {"Ctrl", 17},      {"LeftAlt", 18},
    {"RightAlt", 18},    {"Alt", 18},        {"Escape", 27},       {"Esc", 27},       {"Tab", 9},
    {"Return", 13},      {"Enter", 13},      {"Backspace", 8},     {"Left", 37},      {"LeftArrow", 37},
    {"Up", 38},          {"UpArrow", 38},    {"Right", 39},        {"RightArrow", 39}, {"Down", 40},
    {"DownArrow", 40},
};

// The input state's button for each of the scripts' buttons.
const int kInputButton[SCRIPT_MOUSE_BUTTONS] = {INPUT_MOUSE_LEFT, INPUT_MOUSE_MIDDLE, INPUT_MOUSE_RIGHT};

} // namespace

// The virtual-key code a script's key name tests, -1 for none.
int script_key_code(const char *name)
{
    // Null and empty names stop here, so the code below may read name[0] and name[1] freely.
    if (!name || !name[0]) return -1;
    for (const auto &k : kKeyNames)
        if (ascii_equal_nocase(name, k.name)) return k.code;
    // A lone "F" has no second character and falls through to the letter rule below.
    if ((name[0] == 'F' || name[0] == 'f') && name[1]) {
        int n = 0;
        for (const char *p = name + 1; *p; p++) {
            // Testing n before it grows keeps it at 129 or less, so a long run of digits cannot
            // overflow; any character that is not a digit makes the name unknown.
            if (*p < '0' || *p > '9' || n > 12) return -1;
            n = n * 10 + (*p - '0');
        }
        // Function keys follow on from 111: "F5" gives 116 and "F12" gives 123, while "F0" and
        // "F13" give -1.
        return n >= 1 && n <= 12 ? 111 + n : -1;
    }
    // Whatever is still longer than one character is neither in the table nor a function key.
    if (name[1]) return -1;
    char c = name[0];
    // Letters are tested by their upper-case code, so "a" (97) becomes 65, the same as "A".
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return -1;
}

bool script_mouse_button_held(lua_Integer button)
{
    // The range test must come first, because the script's number is used directly as an array
    // index.
    return button >= 0 && button < SCRIPT_MOUSE_BUTTONS && input_mouse_held(kInputButton[button]);
}

// ---- InputModule ------------------------------------------------------------------------------

static int script_input_is_key_down(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int code = script_key_code(luaL_checkstring(L, script_arg_base(L)));
    // An unknown key name gives -1 and reads as not pressed instead of raising. While input is
    // blocked, every key reads as up.
    lua_pushboolean(L, code >= 0 && !(e && e->input_blocked) && input_key_down(code));
    return 1;
}

static int script_input_is_mouse_button_down(lua_State *L)
{
    lua_pushboolean(L, script_mouse_button_held(luaL_checkinteger(L, script_arg_base(L))));
    return 1;
}

static int script_input_get_builtin_button(lua_State *L)
{
    const char *name = luaL_checkstring(L, script_arg_base(L));
    // Jump is the only built-in button known here, matched without regard to case; other names
    // give nil.
    if (!ascii_equal_nocase(name, "Jump")) return script_push_nil(L);
    lua_createtable(L, 0, 4);
    lua_pushliteral(L, "Jump");
    lua_setfield(L, -2, "Name");
    // Position and Size are filled with zero vectors, so scripts can index them without a nil
    // check.
    script_push_vector3(L, 0, 0, 0);
    lua_setfield(L, -2, "Position");
    script_push_vector3(L, 0, 0, 0);
    lua_setfield(L, -2, "Size");
    ScriptEngine *e = script_get_engine(L);
    // Follows the space bar and obeys the same block as IsKeyDown, so both agree while input is
    // withheld from scripts.
    lua_pushboolean(L, input_get_state()->space_held && !(e && e->input_blocked));
    lua_setfield(L, -2, "IsDown");
    return 1;
}

// Values that change from frame to frame are answered here on each read. Both are vectors with z
// set to 0, and other keys read as nil.
static int script_input_index(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    const InputState *in = input_get_state();
    if (k && !std::strcmp(k, "MousePosition")) script_push_vector3(L, in->cursor[0], in->cursor[1], 0);
    else if (k && !std::strcmp(k, "MouseDelta")) script_push_vector3(L, in->mouse_delta[0], in->mouse_delta[1], 0);
    else return 0;
    return 1;
}

// ---- RaycastModule ---------------------------------------------------------------------------------

// 2 when argument 1 is the module itself (a colon call), else 1.
static int ray_base(lua_State *L)
{
    // Compared by identity with the global, because origin and point arguments are tables as well
    // and a type test could not tell them from the module.
    lua_getglobal(L, "RaycastModule");
    bool self = lua_rawequal(L, 1, -1);
    lua_pop(L, 1);
    return self ? 2 : 1;
}

// The defaults let every hit through: an Exclude filter with an empty list rejects nothing.
static int script_raycast_make_params(lua_State *L)
{
    lua_createtable(L, 0, 4);
    lua_pushliteral(L, "Exclude");
    lua_setfield(L, -2, "FilterType");
    lua_newtable(L);
    lua_setfield(L, -2, "FilterDescendantsInstances");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "IgnoreTransparentParts");
    return 1;
}

// Raises on infinite or NaN coordinates, so those do not reach the ray and projection code.
static Vec3 vector_arg(lua_State *L, int idx, const char *what)
{
    double x = 0, y = 0, z = 0;
    script_get_vector3_arg(L, idx, &x, &y, &z);
    script_check_finite(L, x, what);
    script_check_finite(L, y, what);
    script_check_finite(L, z, what);
    return {x, y, z};
}

// Whether the params' filter lets this nearest hit through.
static bool filter_passes(lua_State *L, ScriptEngine *e, int params, int32_t entity)
{
    lua_getfield(L, params, "FilterType");
    // Any FilterType other than the text "Include", in any case, works as Exclude, including a
    // missing one.
    bool include = lua_type(L, -1) == LUA_TSTRING && ascii_equal_nocase(lua_tostring(L, -1), "Include");
    lua_pop(L, 1);
    bool listed = false;
    // Without a list nothing counts as listed, so Include rejects every part and Exclude accepts
    // every part.
    if (lua_getfield(L, params, "FilterDescendantsInstances") == LUA_TTABLE) {
        lua_Integer n = (lua_Integer)lua_rawlen(L, -1);
        for (lua_Integer i = 1; i <= n && !listed; i++) {
            script_loop_step(L);   // a sparse list can claim a length of 2^60
            lua_rawgeti(L, -1, i);
            // The caller passes only entities of 0 or more, so a negative result for an entry that
            // is not a part cannot match.
            listed = script_part_of(L, e, -1) == entity;
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return include ? listed : !listed;
}

// RaycastModule:Raycast(origin, direction[, params])
static int script_raycast_raycast(lua_State *L)
{
    int b = ray_base(L);
    if (!lua_istable(L, b) || !lua_istable(L, b + 1))
        return luaL_error(L, "RaycastModule:Raycast expects origin and direction Vector3");
    Vec3 origin = vector_arg(L, b, "Raycast origin"), dir = vector_arg(L, b + 1, "Raycast direction");
    // The direction's length is also the ray's reach: (0, -10, 0) looks 10 units down.
    double len = vec3_length(dir);
    // A direction this short points nowhere, so the answer is nil, the same as for a miss.
    if (len < 0.000001) return script_push_nil(L);
    // 0 stands for no params, as Lua arguments count from 1.
    int params = lua_istable(L, b + 2) ? b + 2 : 0;
    bool ignore = false;
    if (params) {
        lua_getfield(L, params, "IgnoreTransparentParts");
        ignore = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    ScriptRayHit h = script_raycast(origin, dir, (float)len, ignore);
    if (!h.hit) return script_push_nil(L);
    ScriptEngine *e = script_get_engine(L);
    bool part = h.kind == SCRIPT_HIT_PART && h.entity >= 0;
    // The filter judges the nearest hit alone. When it is rejected the result is nil, and whatever
    // stands behind it is not tried. Hits on anything other than a part skip the filter.
    if (params && part && !filter_passes(L, e, params, h.entity)) return script_push_nil(L);
    lua_createtable(L, 0, 4);
    // Hits on other things still report position, normal and distance; their Instance reads as
    // nil.
    if (part && e) script_push_obj(L, h.entity);
    else lua_pushnil(L);
    lua_setfield(L, -2, "Instance");
    script_push_vector3(L, h.position[0], h.position[1], h.position[2]);
    lua_setfield(L, -2, "Position");
    script_push_vector3(L, h.normal[0], h.normal[1], h.normal[2]);
    lua_setfield(L, -2, "Normal");
    lua_pushnumber(L, h.distance);
    lua_setfield(L, -2, "Distance");
    return 1;
}

// RaycastModule:ScreenToWorld(x, y[, depth = 0])
static int script_raycast_screen_to_world(lua_State *L)
{
    int b = ray_base(L);
    double x = script_check_finite(L, luaL_checknumber(L, b), "x");
    double y = script_check_finite(L, luaL_checknumber(L, b + 1), "y");
    double depth = luaL_optnumber(L, b + 2, 0);
    Vec3 o, d;
    // Scripts receive two vectors, the ray's origin and then its direction.
    screen_to_world_ray((float)x, (float)y, (float)depth, &o, &d);
    script_push_vector3(L, o.x, o.y, o.z);
    script_push_vector3(L, d.x, d.y, d.z);
    return 2;
}

// RaycastModule:PointToScreen(point)
static int script_raycast_point_to_screen(lua_State *L)
{
    int b = ray_base(L);
    if (!lua_istable(L, b)) return luaL_error(L, "RaycastModule:PointToScreen expects a Vector3");
    Vec3 p = vector_arg(L, b, "PointToScreen point");
    // Set to 0 so the two numbers pushed below are defined even if the projection leaves them
    // alone; the third result tells the script whether to use them.
    float x = 0, y = 0;
    bool on = world_to_screen(p, &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushboolean(L, on);
    return 3;
}

// ---- MarketplaceModule ---------------------------------------------------------------------------------

// The arguments after the optional module table and the (required) player.
static int market_base(lua_State *L)
{
    // Two leading tables are taken as module and player. PlayerOwnsAsset(player, 5) called with a
    // colon gives b = 2 and the id at 3; with a dot the second argument is a number, so b = 1 and
    // the id is at 2.
    int b = lua_istable(L, 1) && lua_gettop(L) >= 2 && lua_istable(L, 2) ? 2 : 1;
    luaL_checkany(L, b);
    return b + 1;
}

// Raises for anything without an integer value before narrowing to the 32 bits the host and
// session calls take.
static int32_t id_arg(lua_State *L, int idx) { return script_to_int32((lua_Number)luaL_checkinteger(L, idx)); }

// Hands the request to the host and returns nothing, so the script does not learn the outcome from
// this call.
static int script_marketplace_prompt_purchase(lua_State *L)
{
    script_host_prompt_purchase(id_arg(L, market_base(L)));
    return 0;
}

static int script_marketplace_prompt_game_pass_purchase(lua_State *L)
{
    script_host_prompt_gamepass(id_arg(L, market_base(L)));
    return 0;
}

static void push_answer(lua_State *co, void *user) { lua_pushboolean(co, *(bool *)user); }

// Matches the callback type the session queries expect and turns the ticket back into a parked
// coroutine. The address of a local is passed on, so push_answer has to run before
// script_await_finish returns.
static void market_answered(uint32_t ticket, bool result) { script_await_finish((int32_t)ticket, push_answer, &result); }

enum MarketKind { ASK_ASSET, ASK_PASS, ASK_BADGE, ASK_CREATED };

// One ownership question: answered from the cache at once, or the coroutine
// waits for the service's reply.
static int market_ask(lua_State *L, MarketKind kind, const char *created_kind, int32_t id)
{
    MarketAsk cached = MARKET_PENDING;
    switch (kind) {
    // This first round passes no callback and no ticket, since nothing is parked yet that could be
    // resumed; MARKET_PENDING means the cache had no answer.
    case ASK_ASSET: cached = script_player_owns_asset(id, nullptr, 0, true); break;
    case ASK_PASS: cached = script_player_owns_gamepass(id, nullptr, 0, true); break;
    case ASK_BADGE: cached = script_player_owns_badge(id, nullptr, 0, true); break;
    case ASK_CREATED: cached = script_player_created(created_kind, id, nullptr, 0, true); break;
    }
    if (cached != MARKET_PENDING) {
        lua_pushboolean(L, cached == MARKET_TRUE);
        return 1;
    }
    if (lua_pushthread(L)) {   // the main state cannot wait: no answer yet counts as false
        lua_pop(L, 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pop(L, 1);
    // Parked before the second round, because the ticket has to be handed over together with the
    // callback.
    int32_t ticket = script_await_park(L);
    MarketAsk r = MARKET_PENDING;
    switch (kind) {
    case ASK_ASSET: r = script_player_owns_asset(id, market_answered, (uint32_t)ticket, false); break;
    case ASK_PASS: r = script_player_owns_gamepass(id, market_answered, (uint32_t)ticket, false); break;
    case ASK_BADGE: r = script_player_owns_badge(id, market_answered, (uint32_t)ticket, false); break;
    case ASK_CREATED: r = script_player_created(created_kind, id, market_answered, (uint32_t)ticket, false); break;
    }
    // An answer can arrive at once even in this round. The coroutine has not yielded yet and so
    // cannot be resumed from here; passing the answer on for later lets both cases leave through
    // the same yield.
    if (r != MARKET_PENDING) script_market_answer_later((uint32_t)ticket, r == MARKET_TRUE, market_answered);
    // Nothing is yielded outwards. The boolean the script sees is the one push_answer puts on the
    // coroutine when it is resumed.
    return lua_yield(L, 0);
}

static int script_marketplace_player_owns_asset(lua_State *L)
{
    return market_ask(L, ASK_ASSET, nullptr, id_arg(L, market_base(L)));
}

static int script_marketplace_player_owns_game_pass(lua_State *L)
{
    return market_ask(L, ASK_PASS, nullptr, id_arg(L, market_base(L)));
}

static int script_marketplace_player_owns_badge(lua_State *L)
{
    return market_ask(L, ASK_BADGE, nullptr, id_arg(L, market_base(L)));
}

// The only question with a text argument: the kind comes right after the player, which moves the
// id one place further.
static int script_marketplace_player_created(lua_State *L)
{
    int b = market_base(L);
    const char *kind = luaL_checkstring(L, b);
    return market_ask(L, ASK_CREATED, kind, id_arg(L, b + 1));
}

// Answered directly, without the cache and wait rounds, so it also works outside a coroutine.
static int script_marketplace_player_is_wearing(lua_State *L)
{
    lua_pushboolean(L, player_is_wearing(id_arg(L, market_base(L))));
    return 1;
}

// Raises whatever the arguments are; it is also registered as RewardedBadge, so both names give
// the same message.
static int script_marketplace_award_badge(lua_State *L) { return luaL_error(L, "MarketplaceModule:AwardBadge is Scripts only"); }

void script_api_open_input(lua_State *L, ScriptEngine *)
{
    static const luaL_Reg input[] = {{"IsKeyDown", script_input_is_key_down},
                                     {"IsMouseButtonDown", script_input_is_mouse_button_down},
                                     {"GetBuiltinButton", script_input_get_builtin_button},
                                     {nullptr, nullptr}};
    script_module_add(L, "InputModule", input);
    // InputModule alone needs a read handler, for its changing mouse values. No write handler is
    // given.
    script_set_global_handlers(L, "InputModule", script_input_index, nullptr);
    static const luaL_Reg ray[] = {{"MakeRaycastParams", script_raycast_make_params},
                                   {"Raycast", script_raycast_raycast},
                                   {"ScreenToWorld", script_raycast_screen_to_world},
                                   {"PointToScreen", script_raycast_point_to_screen},
                                   {nullptr, nullptr}};
    script_module_add(L, "RaycastModule", ray);
    static const luaL_Reg market[] = {{"PromptPurchase", script_marketplace_prompt_purchase},
                                      {"PromptGamePassPurchase", script_marketplace_prompt_game_pass_purchase},
                                      {"PlayerOwnsAsset", script_marketplace_player_owns_asset},
                                      {"PlayerOwnsGamePass", script_marketplace_player_owns_game_pass},
                                      {"PlayerOwnsBadge", script_marketplace_player_owns_badge},
                                      {"PlayerIsWearing", script_marketplace_player_is_wearing},
                                      {"PlayerCreated", script_marketplace_player_created},
                                      {"AwardBadge", script_marketplace_award_badge},
                                      {"RewardedBadge", script_marketplace_award_badge},
                                      {nullptr, nullptr}};
    script_module_add(L, "MarketplaceModule", market);
}
