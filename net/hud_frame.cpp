// The game's side of the HUD: what the frame hands the HUD's drawing, in which
// order and under which conditions, the chat commands of submitted lines, the
// leaderboard view and the routing entries of the chat, name tags and list.
#include "net/hud_frame.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/web/account_state.h"
#include "net/dev_aids.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "net/protocol/ui_messages.h"
#include "net/web/webapi.h"
#include "physics/physics.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "screens/friends.h"
#include "screens/screens.h"
#include "ui/hotbar.h"
#include "ui/hotbar_layout.h"
#include "ui/overlay.h"
#include "ui/routing.h"
#include "ui/text.h"
#include "ui/touch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The HUD icons' download targets, the chat wheel's textures and the dance asked for.
static struct {
    // One slot per HUD icon, then four more: music, the toolbar's "more", and the wheel's
    // background and highlight. Each slot's address goes to the fetch as callback data, so it has
    // to outlive the call.
    UiTextureTarget icon_targets[HUD_ICON_COUNT + 4];
    uint32_t wheel_background, wheel_highlight;
    // 0 for no dance, otherwise a state from AVATAR_DANCE1 to AVATAR_DANCE3.
    int32_t dance;
} g_hud_frame;

// Indexed by the HUD_ICON_ constants, so the order here must follow theirs; a path out of place
// would load its picture into another icon.
static const char *const kIconPaths[HUD_ICON_COUNT] = {
    "assets/bubble_nineslice.png", "assets/bubble_bottom.png", "assets/dark_nineslice.png", "assets/chat_closed.png",
    "assets/chat_open.png", "assets/chat_unread.png", "assets/menu.png", "assets/badges/creator.png",
    "assets/badges/content-creator.png", "assets/badges/verified.png", "assets/badges/shield.png",
    "assets/badges/tester.png", "assets/badges/junior.png", "assets/badges/friend.png", "assets/badges/friend-request.png",
};

// The slot must belong to this texture alone: a second fetch through the same slot would overwrite
// where the first one's result goes. w and h may be null when the picture's size is not needed.
static void fetch_icon(int slot, const char *path, uint32_t *texture, int32_t *w, int32_t *h)
{
    UiTextureTarget &t = g_hud_frame.icon_targets[slot];
    t = {texture, w, h, 1};
    asset_fetch(path, on_ui_texture_loaded, &t);
}

void game_hud_start(GameState *g)
{
    Hud *hud = hud_main();
    // A HUD that is already ready is left as it is, so repeated calls neither initialise it again
    // nor fetch the icon twice.
    if (hud->ready) return;
    hud_init(hud);
    friends_panel_init(friends_panel());
    // Set after hud_init, so that initialisation cannot overwrite the player's scale.
    hud->ui_scale = g->settings.ui_scale;
    // The menus' panels (the friends panel, the settings) draw on the dark nine-slice.
    fetch_icon(HUD_ICON_DARK, kIconPaths[HUD_ICON_DARK], &hud->icons[HUD_ICON_DARK], nullptr, nullptr);
    radial_menu_init(radial_menu());
}

// The icons only a game draws: chat, bubbles, badges, the menu button, the music
// widget, the toolbar's "more" and the chat wheel.
void game_hud_fetch_game_icons()
{
    Hud *hud = hud_main();
    // The dark nine-slice is skipped because game_hud_start has already asked for it.
    for (int i = 0; i < HUD_ICON_COUNT; i++)
        if (i != HUD_ICON_DARK) fetch_icon(i, kIconPaths[i], &hud->icons[i], nullptr, nullptr);
    fetch_icon(HUD_ICON_COUNT, "assets/music.png", &hud->music_icon, nullptr, nullptr);
    // The only fetch here that also asks for the picture's size, which draw_hotbar needs for the
    // "More" slot.
    fetch_icon(HUD_ICON_COUNT + 1, "assets/tools/more.png", &hud->more_icon, &hud->more_icon_w, &hud->more_icon_h);
    fetch_icon(HUD_ICON_COUNT + 2, "assets/emote_wheel.png", &g_hud_frame.wheel_background, nullptr, nullptr);
    fetch_icon(HUD_ICON_COUNT + 3, "assets/emote_wheel_select.png", &g_hud_frame.wheel_highlight, nullptr, nullptr);
}

void game_hud_release()
{
    badge_toast_release(badge_toast());
    hud_release_gl_objects(hud_main());
}

void game_hud_world_reset()
{
    hud_reset_world(hud_main());
    leaderboard_clear();
    // Only the panel's contents go, as for a new sign-in: the friends' pictures are
    // given back, its own picture and program stay, and the list and the statuses
    // are asked for again at the next poll, so friend badges do not wait out the timers.
    friends_account_changed(friends_panel());
}

void game_hud_leave()
{
    hud_messages_clear(hud_messages());
    music_widget_clear(music_widget());
}

int32_t game_local_dance() { return g_hud_frame.dance; }
void game_clear_local_dance() { g_hud_frame.dance = 0; }
// A state outside the three dances is stored as 0, so callers can pass any avatar state and read
// back either a dance or none.
void game_set_local_dance(int32_t state) { g_hud_frame.dance = state >= AVATAR_DANCE1 && state <= AVATAR_DANCE3 ? state : 0; }

// ---- routing entries -----------------------------------------------------------------------

static void window_size(int *w, int *h)
{
    platform_window_size(w, h);
    // If either side is not positive, both come from the renderer, so a width from one source is
    // never paired with a height from the other: 0 by 600 yields the renderer's size, not its
    // width with 600.
    if (*w <= 0 || *h <= 0) *w = g_game.renderer.width, *h = g_game.renderer.height;
}

void game_friends_step(GameState *g, float dt)
{
    FriendsPanel *p = friends_panel();
    const Hud *hud = hud_main();
    // Handed over on each step, since the texture id is filled in only when the icon's download
    // completes.
    friends_set_mask_texture(p, hud->icons[HUD_ICON_DARK]);
    // The panel borrows the HUD's program and buffers. Comparing the program and the vertex array
    // picks up newly created HUD objects, while an unchanged pair skips the call.
    if (p->program != hud->quad_program || p->vao != hud->quad_vao)
        friends_set_mask_program(p, hud->quad_program, hud->quad_u_projection, hud->quad_u_tex, hud->quad_u_alpha,
                                 hud->quad_u_tint, hud->quad_vao, hud->quad_vbo);
    p->scale = hud->ui_scale;
    // A wheel step over the panel is its own, before the menu's and the camera's.
    const InputState *in = input_get_state();
    int w = 0, h = 0;
    window_size(&w, &h);
    // Clearing the scroll is what keeps one wheel step from moving two things, so this step has to
    // run before the other readers of the scroll in the frame.
    if (in->scroll != 0.0f && friends_panel_scroll(p, w, h, in->cursor[0], in->cursor[1], in->scroll)) input_clear_scroll();
    friends_poll(p, dt);
}

static bool hud_hidden(const GameState *g);

// In a game, hiding the HUD hides the panel too.
bool game_friends_shown() { return g_game.mode.in_menus || !hud_hidden(&g_game); }

void game_friends_draw(int w, int h)
{
    if (game_friends_shown()) friends_panel_draw(friends_panel(), w, h);
}

static int visible_slots() { return toolbar_visible_slots(settings_touch_layout(&g_game.settings)); }

// ---- chat commands ---------------------------------------------------------------------------

ChatCommand chat_command_kind(const char *line, bool connected, bool debug_camera)
{
    // The rules are tried in order and need an exact, case-sensitive match. Dances work online and
    // offline; the two free cameras need the debug camera and no connection; the culling switch
    // needs only the debug camera. Anything else is chat when connected and dropped when not, so
    // "/dance4" or an online "/freecam" goes out as an ordinary line.
    if (!line) return CHAT_DROPPED;
    if (!std::strcmp(line, "/dance") || !std::strcmp(line, "/dance1") || !std::strcmp(line, "/dance2") || !std::strcmp(line, "/dance3"))
        return CHAT_DANCE;
    if (!connected && debug_camera && !std::strcmp(line, "/freecam")) return CHAT_FREECAM;
    if (!connected && debug_camera && !std::strcmp(line, "/freefly")) return CHAT_FREEFLY;
    if (debug_camera && (!std::strcmp(line, "/freezecull") || !std::strcmp(line, "/freezeculling"))) return CHAT_FREEZE_CULLING;
    return connected ? CHAT_SENT : CHAT_DROPPED;
}

static void toggle_freecam(GameState *g, uint8_t mode)
{
    FreeCamera *fc = &session_view()->freecam;
    // Asking for the mode that is already on switches it off and clears the camera's flags with
    // it. Asking for the other one switches straight over, without passing through 0.
    if (g->session.freecam_mode == mode) {
        g->session.freecam_mode = 0;
        fc->mode = 0;
        fc->player_controls = fc->look_at = fc->follow = 0;
        return;
    }
    g->session.freecam_mode = mode;
    // The mode is kept in both the session and the camera; the two must change together, here and
    // in the branch above.
    fc->mode = mode;
    if (mode == 1) camera_freecam_start();
}

ChatCommand game_run_chat_line(GameState *g, const char *line)
{
    bool connected = net_connected(&g->connection);
    ChatCommand c = chat_command_kind(line, connected, g->session.debug_camera_allowed != 0);
    switch (c) {
    case CHAT_DANCE: {
        // The character after "/dance". chat_command_kind lets through only the end of the string
        // or a digit from 1 to 3, so "/dance3" gives AVATAR_DANCE1 + 2 and a bare "/dance" picks
        // one of the three at random. The line itself is not sent as chat.
        char last = line[6];
        g_hud_frame.dance = last ? AVATAR_DANCE1 + (last - '1') : AVATAR_DANCE1 + std::rand() % 3;
        break;
    }
    case CHAT_FREECAM: toggle_freecam(g, 1); break;
    case CHAT_FREEFLY: toggle_freecam(g, 2); break;
    case CHAT_FREEZE_CULLING: {
        bool on = !renderer_get_freeze_culling(&g->renderer);
        renderer_set_freeze_culling(&g->renderer, on);
        hud_notice(hud_main(), on ? "Frustum culling frozen (move camera to inspect)" : "Frustum culling unfrozen");
        break;
    }
    // The length leaves out the terminating zero, so the receiver gets only the text.
    case CHAT_SENT: net_send(&g->connection, 0x30, line, (uint32_t)std::strlen(line)); break;
    case CHAT_DROPPED: break;
    }
    return c;
}

// ---- leaderboard view ------------------------------------------------------------------------

int leaderboard_view(const Leaderboard *lb, const LeaderboardPlayer *players, int count, HudPlayerRow *rows, int max_rows)
{
    if (!lb || !players || !rows || max_rows <= 0) return 0;
    // ids and row_of have HUD_LIST_ROWS places, so players past that number are left out.
    count = std::min(count, HUD_LIST_ROWS);
    int32_t ids[HUD_LIST_ROWS];
    int row_of[HUD_LIST_ROWS];
    uint8_t taken[LEADERBOARD_ROWS] = {0};
    // All ids are gathered before the first lookup, because each lookup is given the whole list
    // and not just the player it is for.
    for (int i = 0; i < count; i++) ids[i] = players[i].player_id;
    for (int i = 0; i < count; i++) {
        row_of[i] = leaderboard_row_for_player(lb, ids[i], ids, count, taken);
        // Marking the row as taken tells the later lookups that it is spoken for; players earlier
        // in the list therefore get first choice. A negative result means the player has no row.
        if (row_of[i] >= 0) taken[row_of[i]] = 1;
    }
    int n = 0;
    // Adds one player line, or nothing once the output is full. The names are stored as pointers,
    // so the rows are valid only as long as the players and the leaderboard they came from.
    auto add_player = [&](int i, int32_t team) {
        if (n >= max_rows) return;
        HudPlayerRow &r = rows[n++];
        // The caller may reuse its row array from frame to frame, so each row is reset first; a
        // player without a leaderboard row then shows zeros and not old values.
        r = HudPlayerRow{};
        r.name = players[i].name, r.badges = players[i].badges, r.user_id = players[i].user_id, r.team = team;
        r.r = players[i].r, r.g = players[i].g, r.b = players[i].b, r.has_color = players[i].has_color;
        // Clamped to the size of the row's value array, whatever column count the leaderboard
        // carries.
        r.value_count = std::clamp(lb->column_count, 0, HUD_LIST_COLUMNS);
        if (row_of[i] >= 0)
            for (int j = 0; j < r.value_count; j++) r.values[j] = (float)lb->rows[row_of[i]].values[j];
    };
    // A header uses up one of max_rows just as a player does, and HUD_TEAM_HEADER in the team
    // field is what tells the two apart.
    auto add_header = [&](const char *name, float cr, float cg, float cb) {
        if (n >= max_rows) return;
        HudPlayerRow &r = rows[n++];
        r = HudPlayerRow{};
        r.name = name, r.team = HUD_TEAM_HEADER, r.r = cr, r.g = cg, r.b = cb, r.has_color = 1;
    };
    // Without teams the players keep their given order, with team -1 and no headers.
    if (lb->team_count <= 0) {
        for (int i = 0; i < count; i++) add_player(i, -1);
        return n;
    }
    // Each team's header is added before its members are looked for, so a team without players
    // still appears.
    for (int t = 0; t < lb->team_count; t++) {
        add_header(lb->teams[t].name, lb->teams[t].r, lb->teams[t].g, lb->teams[t].b);
        for (int i = 0; i < count; i++)
            if (row_of[i] >= 0 && lb->rows[row_of[i]].team == t) add_player(i, t);
    }
    bool any = false;
    // Looks ahead so that "No Team" is added only when somebody belongs under it: a player with no
    // row, or one whose team index is past the last team. With 3 teams the valid indices end at 2,
    // so index 3 lands here.
    for (int i = 0; i < count; i++) any |= row_of[i] < 0 || lb->rows[row_of[i]].team >= lb->team_count;
    if (any) {
        add_header("No Team", 0.72f, 0.72f, 0.78f);
        for (int i = 0; i < count; i++)
            if (row_of[i] < 0 || lb->rows[row_of[i]].team >= lb->team_count) add_player(i, -1);
    }
    return n;
}

// ---- per frame -------------------------------------------------------------------------------

static bool hud_hidden(const GameState *g) { return dev_aids()->hud_hidden || g->session.hud_hidden; }

// The fonts load on the first frame that shows HUD text, so that a start in
// the offline world does not wait for them.
static bool hud_shows_text(GameState *g, const Hud *hud)
{
    const HudMessageState *m = hud_messages();
    return net_connected(&g->connection) || hud->count > 0 || hud->chat_open || toolbar()->count > 0 || m->notice[0] ||
           m->line[0] || music_widget()->title[0] || badge_toast()->active || radial_menu()->open;
}

void game_hud_frame_begin(GameState *g, float dt)
{
    Hud *hud = hud_main();
    // text_ready is asked first, so once the fonts are loaded the test for visible text is not run
    // again.
    if (!text_ready() && hud_shows_text(g, hud)) text_init();
    hud_set_local_name(hud, g->session.player_name);
    if (hud->ready) hud_clamp_icons(hud);
    chat_tick(hud, dt);
    RadialMenu *m = radial_menu();
    // Passed on each frame because the ids stay 0 until their downloads arrive.
    radial_menu_set_textures(m, g_hud_frame.wheel_background, g_hud_frame.wheel_highlight);
    const InputState *in = input_get_state();
    int w, h;
    window_size(&w, &h);
    const char *phrase = nullptr;
    const RoutingTargets *rt = routing_targets();
    // A hidden HUD would leave an invisible wheel taking clicks and tools.
    bool blocked = rt->editor_is_open() || rt->gamepass_is_open() || rt->catalog_is_open() || rt->menu_is_open() ||
                   hud_hidden(g) || g->session.disconnected;
    // The key opens the wheel only while no text is being typed, and blocked is also passed by
    // itself so the wheel can react when a screen opens over it. A chosen phrase becomes the
    // pending line, which game_after_step runs in the same way as a typed one.
    if (radial_menu_update(m, in->x_pressed && !hud->input_active && !blocked, in->confirm_pressed || in->left_pressed,
                           in->cancel_pressed, blocked, w, in->cursor[0], in->cursor[1], h, &phrase))
        hud_set_pending_line(phrase);
}

// The room the hotbar leaves for the music widget, following the widget's fade; 0 when no track is
// named.
static float music_reserve(const Hud *hud)
{
    const MusicWidgetState *m = music_widget();
    return m->title[0] ? hud_music_reserve(hud, m->alpha) : 0.0f;
}

static void draw_hotbar(GameState *g, Hud *hud, int w, int h)
{
    Toolbar *tb = toolbar();
    int count = std::clamp(tb->count, 0, TOOLBAR_SLOTS);
    RoutingView drag = routing_view();
    // Tested before the hidden check, so that losing the last tool closes the overflow even while
    // the HUD is hidden and it does not reappear open with the next tools.
    if (count == 0) {
        hud_set_more_open(hud, false);
        return;
    }
    if (hud_hidden(g) || !hud->ready) return;
    float reserve = music_reserve(hud);
    int v = visible_slots();
    static HotbarSlot slots[TOOLBAR_SLOTS + 1];
    for (int i = 0; i < count; i++) {
        HotbarSlotView sv = hotbar_slot_view(i);
        slots[i] = {sv.name, sv.texture, sv.width, sv.height, sv.selected, sv.cooldown, 1};
        if (drag.dragging) {
            // During a drag the source slot stays in place but faded, and the highlight marks the
            // slot under the drop instead of the tool in hand.
            if (i == drag.drag_slot) slots[i].alpha = 0.35f;
            slots[i].selected = i == drag.drop_slot;
        }
    }
    double clock = platform_monotonic_seconds();
    if (count > v) {
        // Holds the v visible slots and the "More" slot, so toolbar_visible_slots must not return
        // more than 9.
        static HotbarSlot bar[10];
        std::copy(slots, slots + v, bar);
        bar[v] = {"More", hud->more_icon, hud->more_icon_w, hud->more_icon_h, (uint8_t)hud->more_open, 0, 1};
        hud_draw_hotbar(hud, bar, v + 1, w, h, reserve, clock);
        // The overflow is still drawn while its closing animation runs down, and v + 1 is the
        // number of slots in the bar just drawn, "More" included. With 12 tools and v = 9 the bar
        // has 10 slots and the overflow 3.
        if (hud->more_open || hud->more_anim > 0.01f) hud_draw_slots(hud, slots + v, count - v, v + 1, w, h, reserve);
    } else {
        hud_set_more_open(hud, false);
        hud_draw_hotbar(hud, slots, std::min(count, v), w, h, reserve, clock);
    }
    // The index is checked against the current count, since tools can go away in the middle of a
    // drag. A copy is drawn at the cursor, so the faded slot in the bar keeps its own alpha.
    if (drag.dragging && drag.drag_slot >= 0 && drag.drag_slot < count) {
        HotbarSlot d = slots[drag.drag_slot];
        d.alpha = 0.95f;
        const InputState *in = input_get_state();
        hud_draw_dragged_slot(hud, &d, v, w, h, in->cursor[0], in->cursor[1], reserve);
    }
    // selected counts from 1, with 0 for no tool, hence the - 1 below. The cooldown bar gives way
    // once the overflow has opened noticeably.
    if (tb->selected >= 1 && tb->selected <= count && hud->more_anim < 0.15f) {
        const ToolbarSlot &s = tb->slots[tb->selected - 1];
        // The length is tested before it divides. The fraction fills as the cooldown falls: 2 out
        // of a length of 8 gives 0.75. The slot count includes "More" when there is one, to match
        // the bar's real width.
        if (s.cooldown_length > 0 && s.cooldown > 0)
            hud_draw_cooldown(hud, std::min(count, v) + (count > v ? 1 : 0), w, h, std::max(0.0f, 1 - s.cooldown / s.cooldown_length), reserve);
    }
}

// Lines of one speaker, newest first, each from the text after "name: ".
static void draw_bubbles_of(Hud *hud, const ChatRecentItem *items, int n, int32_t id, bool local, const char *name,
                            const float *view, const float *proj, int w, int h, const double at[3])
{
    // A missing or empty name gives 0, which turns off matching by name below.
    size_t nl = name ? std::strlen(name) : 0;
    float stack = 0;
    bool first = true;
    // items runs from oldest to newest, so walking backwards puts the newest line lowest; stack
    // adds up the height each bubble returns and lifts the older ones above it.
    for (int i = n - 1; i >= 0; i--) {
        const ChatRecentItem &it = items[i];
        // The colon must follow the name directly, so "Ann" does not claim a line that starts with
        // "Annie:". Reading text[nl] stays inside the string because the first nl characters have
        // just matched.
        bool named = nl > 0 && std::strncmp(it.text, name, nl) == 0 && it.text[nl] == ':';
        // For the local player the line must carry the name and come from sender 0 or the player's
        // own id. For a remote player either the id or the name is enough.
        bool mine = local ? ((it.sender == 0 || it.sender == id) && named) : (it.sender == id || (it.sender != id && named));
        if (!mine) continue;
        // Skips the name, the colon and at most one space: "Ann: hi" has nl = 3, so the text
        // starts at offset 4 and then loses its space, leaving "hi".
        const char *text = named ? it.text + nl + 1 : it.text;
        if (*text == ' ') text++;
        stack += hud_draw_bubble(hud, text, view, proj, w, h, (float)at[0], (float)at[1], (float)at[2], stack, it.grow, it.age, first);
        first = false;
    }
}

static void draw_tags_and_bubbles(GameState *g, Hud *hud, int w, int h)
{
    const SessionView *sv = session_view();
    // Must come before the early return below, so that a frame without tags also clears the last
    // hover.
    hud_reset_hover(hud);   // a tag not drawn this frame is not there to be clicked
    // Not over the graphics benchmark's scene: the players are not what it shows.
    if (g->settings.bench_running || !net_connected(&g->connection) || !hud->ready || !sv->published) return;
    ChatRecentItem items[HUD_CHAT_LINES];
    int n = chat_recent(hud, items, HUD_CHAT_LINES, 5);
    const float *view = sv->view.m, *proj = sv->projection.m;
    const CharacterController *c = character_local();
    // The local player's bubbles are drawn on their own, placed from the character's entity;
    // without an entity there is nothing to hang them on.
    if (const SceneEntity *e = entity_get(&g->pool, c->entity)) {
        double at[3] = {e->position[0], e->position[1] + 6.55, e->position[2]};
        draw_bubbles_of(hud, items, n, g->session.local_player_id, true, hud->local_name, view, proj, w, h, at);
    }
    for (int i = 0; i < PLAYER_SLOTS; i++) {
        const PlayerRecord *p = player_get(i);
        // Free slots and players that are almost fully transparent get neither a tag nor bubbles,
        // so an invisible player is not given away by the HUD.
        if (!p || !p->in_use || p->transparency >= 0.99f) continue;
        const SceneEntity *e = p->entity >= 0 ? entity_get(&g->pool, p->entity) : nullptr;
        if (!e) continue;
        double dx = e->position[0] - c->position[0], dy = e->position[1] - c->position[1], dz = e->position[2] - c->position[2];
        // Compares squared distances to save a square root: 32400 is 180 squared, so players more
        // than 180 units from the local character are skipped.
        if (dx * dx + dy * dy + dz * dz > 32400) continue;
        // The tag sits 5.75 above the entity's position and the bubbles start at 6.55, which
        // leaves 0.8 between them.
        hud_draw_name_tag(hud, p->name, p->badges, p->user_id, view, proj, (float)e->position[0], (float)(e->position[1] + 5.75),
                          (float)e->position[2], w, h);
        double at[3] = {e->position[0], e->position[1] + 6.55, e->position[2]};
        draw_bubbles_of(hud, items, n, p->player_id, false, p->name, view, proj, w, h, at);
    }
}

void game_hud_tail(GameState *g)
{
    Hud *hud = hud_main();
    int w, h;
    window_size(&w, &h);
    hud_begin_2d(w, h);   // one batched pass
    draw_hotbar(g, hud, w, h);
    float s = hud_ui_scale(hud);
    // The offset of 6 * s roughly centres the glyph, since the text is placed by its corner: at
    // 1280 by 720 and scale 1 it goes to 634, 354.
    if (input_get_state()->right_held && !hud_hidden(g)) hud_draw_text_shadowed(hud, "+", w, h, w / 2.0f - 6 * s, h / 2.0f - 6 * s, 1.5f * s);
    if (!hud_hidden(g)) {
        touch_draw(hud, w, h);
        dev_trail_label_draw(dev_aids(), hud, w, h);
    }
    if (dev_aids()->chunk_view) {
        // The streaming cells' lines over the window, between the labels and the name tags.
        hud_end_2d();
        const SessionView *sv = session_view();
        debug_draw_cell_grid(&g->renderer, sv->view.m, sv->projection.m);
        hud_begin_2d(w, h);
    }
    draw_tags_and_bubbles(g, hud, w, h);
    hud_end_2d();
}

// What the debug overlay line shows this frame.
static DevOverlayValues dev_overlay_values(GameState *g)
{
    // Zeroed first, so the body counts read 0 when there is no physics world.
    DevOverlayValues v = {};
    v.fps = g_frame.fps_last;
    v.fps_limit = game_fps_limit();
    v.target_fps = platform_target_fps();
    v.render_scale = g->renderer.render_scale;
    if (g->physics) v.awake = (uint32_t)physics_count_awake(g->physics), v.bodies = (uint32_t)physics_count_bodies(g->physics);
    const CharacterController *c = character_local();
    v.x = c->position[0], v.z = c->position[2];
    v.cull_frozen = renderer_get_freeze_culling(&g->renderer);
    v.spawn_hold = spawn_wait()->active;
    return v;
}

static float draw_player_list(GameState *g, Hud *hud, int w, int h)
{
    // -1 tells the caller that no list was drawn; it is passed on to the health bar as its anchor.
    if (!net_connected(&g->connection) || !hud->ready) return -1;
    static LeaderboardPlayer players[HUD_LIST_ROWS];
    int n = 0;
    float r, gg, b;
    hud_name_color(hud, g->session.player_name, &r, &gg, &b);
    // The local player comes first, so a full list can never push them out.
    players[n++] = {g->session.local_player_id, account_user_id(), g->session.player_name, 0, r, gg, b, 0};
    for (int i = 0; i < PLAYER_SLOTS && n < HUD_LIST_ROWS; i++) {
        const PlayerRecord *p = player_get(i);
        // The local player is already in the list, so a record with the same id would show them
        // twice.
        if (!p || !p->in_use || p->player_id == g->session.local_player_id) continue;
        players[n++] = {p->player_id, p->user_id, p->name, p->badges, 0, 0, 0, 0};
    }
    const Leaderboard *lb = leaderboard();
    // With no valid leaderboard, or one without both teams and columns, the plain list of names
    // and badges is drawn instead.
    if (!lb->valid || (lb->team_count == 0 && lb->column_count == 0)) {
        const char *names[HUD_LIST_ROWS];
        uint8_t badges[HUD_LIST_ROWS];
        int32_t users[HUD_LIST_ROWS];
        for (int i = 0; i < n; i++) names[i] = players[i].name, badges[i] = players[i].badges, users[i] = players[i].user_id;
        return hud_player_list_draw(hud, names, badges, users, n, w, h);
    }
    static HudPlayerRow rows[HUD_LIST_ROWS];
    // Team headers count towards HUD_LIST_ROWS too, so with many teams fewer players fit.
    int count = leaderboard_view(lb, players, n, rows, HUD_LIST_ROWS);
    const char *columns[LEADERBOARD_COLUMNS];
    for (int j = 0; j < LEADERBOARD_COLUMNS; j++) columns[j] = lb->columns[j];
    return hud_player_list(hud, rows, count, columns, lb->column_count, w, h);
}

void game_after_step(GameState *g, float dt, const char *loading_title)
{
    Hud *hud = hud_main();
    int w, h;
    window_size(&w, &h);
    float s = hud_ui_scale(hud);
    // Runs whether or not the HUD is hidden, and before anything is drawn, so a command's effect
    // on the HUD shows in this frame. The line is cleared only after use, since line may point
    // into the HUD's own storage.
    if (const char *line = hud_pending_line()) {
        game_run_chat_line(g, line);
        hud_clear_pending_line();
    }
    bool hidden = hud_hidden(g);
    hud_begin_2d(w, h);   // the HUD's drawing below is one batched pass
    if (!hidden) {
        // The list is drawn before the health bar because its return value decides where the bar
        // goes.
        float anchor = draw_player_list(g, hud, w, h);
        const CharacterController *c = character_local();
        if (hud->ready && !c->dead) hud_draw_health(hud, (float)c->health, 100, w, h, anchor, 10 * s);
        if (!ui_menu_open()) chat_draw(hud, w, h);
        if (hud->ready) chat_wheel_draw(radial_menu(), hud, w, h);
        // The crosshair is for gamepad play and stays away while a menu, the wheel or a disconnect
        // has the screen.
        if (hud->ready && input_get_state()->gamepad_present && world_is_loaded() && !ui_menu_open() &&
            !g->mode.in_menus && !g->session.disconnected && !radial_menu_is_open(radial_menu()))
            hud_draw_crosshair(hud, w, h);
    }
    if (!hidden && dev_aids()->overlay) {
        DevOverlayValues v = dev_overlay_values(g);
        dev_overlay_draw(dev_aids(), &v, hud, w, h);
    }
    if (hud->ready) {
        HudMessageState *m = hud_messages();
        // Stepped outside the hidden check, so messages run out on time while the HUD is hidden
        // and do not pop up late when it returns.
        hud_messages_step(m, dt);
        if (!hidden) {
            if (m->line_alpha > 0.01f) hud_draw_center_message(hud, m->line, w, h, w / 2.0f, 28 * s, 2 * s, m->line_alpha, 0);
            if (m->notice_alpha > 0.01f)
                hud_draw_center_message(hud, m->notice, w, h, w / 2.0f, 0.42f * h, 2.4f * s, m->notice_alpha, m->notice_offset);
            badge_toast_draw(badge_toast(), w, h, dt, s);
        }
        NowPlaying now;
        music_get_now_playing(&now);
        MusicWidgetState *mw = music_widget();
        // Also stepped while hidden, so the widget's title and fade keep up with the music; only
        // its drawing depends on visibility.
        music_widget_step(mw, now.title, now.artist, now.changes, dt, s);
        if (!hidden && mw->title[0] && mw->alpha > 0.01f) {
            float levels[5];
            music_levels(levels, 5);
            hud_draw_music_widget(hud, mw->title, mw->artist, levels, 5, w, mw->alpha, mw->offset, toolbar()->count > 0 ? 0.72f : 1.0f, h);
        }
    }
    // Closes the batch before the loading screen, which is drawn separately on top.
    hud_end_2d();
    // A join whose world is still loading: the loading screen over the frame,
    // with Leave once the load has taken 8 s.
    if (!world_is_loaded() && !g->mode.in_menus && (g->joining || session_is_online(&g->session))) {
        // Binds the window as the target first, so the loading screen is not drawn into whatever
        // the frame bound last.
        renderer_bind_window(&g->renderer);
        // The third argument allows Leave only after 8 s of loading; a true result means it was
        // chosen, and the load is then abandoned.
        if (status_screen_draw(loading_title, "", g->load_timer > 8.0f, true, dt)) game_leave_load(g);
    }
}
