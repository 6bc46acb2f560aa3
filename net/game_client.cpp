// Game initialisation, run by start-up (game_start.cpp) once the window is
// open: clears the one game state (keeping the sign-in fields), registers the
// game's calls into the modules below it, brings the game's subsystems up in
// their order, builds the default offline world when the client starts straight
// into the game view, and registers the shutdown hook.
#include "net/game.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/script_send.h"
#include "net/protocol/dispatch.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "avatar/tools.h"
#include "net/web/account.h"
#include "net/game_account.h"
#include "net/game_routing.h"
#include "net/hud_frame.h"
#include "net/join.h"
#include "net/web/webapi.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "platform/app.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/presence.h"
#include "platform/screenshot.h"
#include "platform/settings.h"
#include "render/bench_scene.h"
#include "render/fx.h"
#include "render/resize.h"
#include "screens/avatar_editor.h"
#include "screens/catalog.h"
#include "screens/friends.h"
#include "screens/gamepass.h"
#include "screens/menu.h"
#include "screens/screens.h"
#include "screens/status.h"
#include "script/script.h"
#include "ui/hud.h"
#include "ui/hud_program.h"
#include "ui/overlay.h"
#include "ui/routing.h"
#include "ui/touch.h"
#include "world/mesh.h"
#include "world/world_lookups.h"

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <cstring>

// The game state and the frame state kept across game initialisation (both
// declared in net/game.h).
GameState g_game;
FrameLocal g_frame = {{1.0f, 0, 0}, 0.0f, 0, 0, 0.0, 1, 0, 0.0f};

// The protocol works on a game record's connection, session and world records,
// and calls back up for what only the game layer does. The world's tables are
// g_game's: another record (a test's own) is not reset with them.
NetContext game_net_of(GameState *g)
{
    return {&g->connection, &g->session, &g->stream,   &g->physics,   &g->pool,
            &g->sky,        &g->settings, &g->effects, &g->mode.in_menus, session_disconnect,
            g == &g_game ? world_reset_for_snapshot : nullptr, world_spawn_wait_begin, world_set_spawn};
}

NetContext *game_net()
{
    static NetContext net = game_net_of(&g_game);
    return &net;
}

bool session_online() { return session_is_online(&g_game.session); }

void game_send_script_message(const char *name, const uint8_t *data, uint32_t len)
{
    net_send_script_message(game_net(), name, data, len);
}

// One script engine per world: created at start-up and after every reset,
// given the local character, the playtest flag and the player's name. The
// game owns it here, whatever a later bind of the world records did.
static ScriptEngine *g_scripts;

// The sign-in fields that start-up sets before game initialisation.
struct SignIn {
    unsigned char joining;
    AppMode mode;
    uint8_t playtest;        // settings.playtest: a start-up flag, not a saved option
    char player_name[32];
    unsigned char hello_sent;
};

static void clear_keeping_sign_in(GameState *g)
{
    SignIn keep;
    keep.joining = g->joining;
    keep.mode = g->mode;
    keep.playtest = g->settings.playtest;
    std::memcpy(keep.player_name, g->session.player_name, sizeof keep.player_name);
    keep.hello_sent = g->session.hello_sent;
    platform_zero(g, sizeof *g);
    g->joining = keep.joining;
    g->mode = keep.mode;
    g->settings.playtest = keep.playtest;
    std::memcpy(g->session.player_name, keep.player_name, sizeof keep.player_name);
    g->session.hello_sent = keep.hello_sent;
}

static int box_body(GameState *g, int motion, double x, double y, double z, double hx, double hy, double hz)
{
    PhysicsPartDesc d = {};
    d.motion_kind = motion;
    d.shape_kind = PHYS_BOX;
    d.position[0] = x, d.position[1] = y, d.position[2] = z;
    d.half_extents[0] = hx, d.half_extents[1] = hy, d.half_extents[2] = hz;
    d.mass = 1.0f;
    d.friction = 0.5f;
    return physics_body_create(g->physics, &d);
}

static int add_box_entity(GameState *g, GpuMesh *mesh, double x, double y, double z, double r, double gr, double b)
{
    int i = entity_alloc(&g->pool);
    SceneEntity *e = entity_get(&g->pool, i);
    if (!e) return -1;
    e->position[0] = x, e->position[1] = y, e->position[2] = z;
    e->colour[0] = r, e->colour[1] = gr, e->colour[2] = b;
    e->opacity = 1.0f;
    e->mesh = mesh;
    return i;
}

static bool upload_box(GpuMesh *out, float hx, float hy, float hz)
{
    Mesh m{};
    bool ok = mesh_make_box(&m, hx, hy, hz) && render_mesh_upload(&m, out);
    mesh_free(&m);
    return ok;
}

void game_build_default_world(GameState *g)
{
    if (upload_box(&g->baseplate_mesh, 25.0f, 0.5f, 25.0f)) {
        int i = add_box_entity(g, &g->baseplate_mesh, 0, -0.5, 0, 0.3, 0.7, 0.3);
        if (SceneEntity *e = entity_get(&g->pool, i)) e->body = box_body(g, PHYS_STATIC, 0, -0.5, 0, 25, 0.5, 25);
    }
    if (upload_box(&g->cube_mesh, 0.5f, 0.5f, 0.5f)) {
        static const double kCubes[4][6] = {
            {3, 1.01, 2, 0.9, 0.2, 0.2},     // red
            {-2, 1.01, -3, 0.2, 0.4, 0.9},   // blue
            {5, 1.01, -1, 0.9, 0.8, 0.1},    // yellow
            {-4, 1.01, 4, 0.8, 0.3, 0.8},    // purple
        };
        for (const auto &c : kCubes) {
            int i = add_box_entity(g, &g->cube_mesh, c[0], c[1], c[2], c[3], c[4], c[5]);
            if (SceneEntity *e = entity_get(&g->pool, i))
                e->body = box_body(g, PHYS_DYNAMIC, c[0], c[1], c[2], 0.5, 0.5, 0.5);
        }
    } else {
        std::memset(&g->cube_mesh, 0, sizeof g->cube_mesh);
    }
    if (!g->joining && !g->mode.in_menus) {
        world_set_loaded(true);
        g->session.debug_camera_allowed = 1;
    }
}

// What the world asks of the modules above it, answered by them.
static uint32_t part_script_marks(int32_t entity)
{
    uint32_t f = script_get_part_flags(world_ctx()->scripts, entity);
    return (f & SCRIPT_PART_MOVED ? WORLD_PART_SCRIPT_MOVED : 0) | (f & SCRIPT_PART_TURNED ? WORLD_PART_SCRIPT_TURNED : 0);
}

static bool part_script_clickable(int32_t entity)
{
    ScriptEngine *e = world_ctx()->scripts;
    return e && script_part_is_clickable(e, entity);
}

// A later brick may take the entity: it must not inherit this one's handlers,
// change marks or tweens.
static void part_removed(int32_t entity) { script_part_removed(world_ctx()->scripts, entity); }

static void send_broken_connectors(const int32_t (*pairs)[2], int32_t count)
{
    net_send_broken_connectors(&g_game.connection, pairs, count);
}

void game_register_world_callbacks()
{
    static const WorldCallbacks calls = {
        part_script_marks, part_script_clickable, world_set_spawn, cpu_limit_due, cpu_limit_prompt_showing,
        cpu_limit_prompt_raise, accessory_brick_shown, tool_brick_register, brick_model_corners,
        asset_request_mesh_texture, asset_fetch, asset_base_url, local_site_url, asset_service_site, send_broken_connectors,
        part_removed, session_online, [] { return g_game.joining != 0; },
    };
    world_set_callbacks(&calls);
    camera_set_fov_source([] { return script_get_camera_fov(world_ctx()->scripts); });
    avatar_look_set_name_source([]() -> const char * { return g_game.session.player_name; });
}


// The flash grows with closeness to what the camera looks at: the orbit
// camera's target, or the free camera itself while it flies.
static bool flash_focus(double out[3])
{
    if (g_game.session.freecam_mode == 1) {
        for (int a = 0; a < 3; a++) out[a] = session_view()->freecam.position[a];
    } else {
        for (int a = 0; a < 3; a++) out[a] = camera_main()->target[a];
    }
    return true;
}


// The loop reads the limit on every pass, so a change reaches it however the
// menu that made it was left (a click, Escape, the menu button).
int game_fps_limit() { return g_game.settings.fps_limit; }
static int fps_override() { return benchmark_fps_override; }

static const Vec3 kGravity = {0.0, -39.24, 0.0};

// The game's physics world, bound for the world functions.
static bool physics_start(GameState *g)
{
    g->physics = physics_world_create(kGravity);
    if (!g->physics) {
        log_error("Physics init failed\n");
        return false;
    }
    world_ctx()->physics = g->physics;
    return true;
}


// Every call the game layer registers into the modules below it, in one place:
// the window's input consumers, the settings' theme switch, the overlay routing
// table's screens, HUD and session entries, the window's resize and pacing
// sources, the screenshot upload's identity, the world's and the camera's calls
// up, the effects' and the scripts' hosts, and the shutdown hook. Game
// initialisation runs it once, before anything it brings up can call them. Two
// calls the command line and the update check need before the window exists
// (the join link's syntax, the update splash) are registered by start-up
// (game_main) itself; the world's GPU answers come when the renderer's context
// does (render_serve_world).
void game_register_calls()
{
    // the UI's consumers of window input and its theme switch
    InputRoutes r = *input_routes_platform();
    r.key_prompts = input_key_prompts, r.key_to_overlays = input_key_to_overlays;
    r.char_prompts = input_char_prompts, r.char_to_overlays = input_char_to_overlays;
    r.click_in_game = input_click_in_game, r.mouse_to_prompts = input_mouse_to_prompts;
    r.press_prompts = input_press_prompts, r.click_dialogs = input_click_dialogs;
    r.release_prompts = input_release_prompts, r.release_avatar_editor = input_release_avatar_editor;
    r.scroll_prompts = input_scroll_prompts, r.scroll_home = input_scroll_home;
    r.cursor_moved = input_cursor_moved;
    r.home_copy = input_home_copy, r.home_paste = input_home_paste;
    r.home_cut = input_home_cut, r.home_select_all = input_home_select_all;
    r.copy_to_overlays = input_copy_to_overlays, r.paste_to_overlays = input_paste_to_overlays;
    r.cut_to_overlays = input_cut_to_overlays, r.select_all_to_overlays = input_select_all_to_overlays;
    r.overlay_has_keyboard = input_overlay_has_keyboard, r.key_is_repeatable = key_is_repeatable;
    r.touch_is_enabled = touch_is_enabled, r.touch_owns_id = touch_owns_id;
    r.touch_began = touch_began, r.touch_moved = touch_moved, r.touch_ended = touch_ended;
    r.any_modal_open = ui_any_modal_open, r.menu_open = ui_menu_open, r.radial_menu_open = ui_radial_menu_open;
    input_routes_install(&r);
    settings_appliers()->theme_set_dark = ui_theme_set_dark;

    // what the overlay routers ask of the screens, the HUD and the session
    RoutingTargets *t = routing_targets();
    game_routing_install(t);
    t->online = session_online;
    t->joining = [] { return g_game.joining != 0; };
    t->connected = [] { return net_connected(&g_game.connection); };
    t->respawn_allowed = [] { return g_game.session.respawn_allowed != 0; };
    t->status_screen_up = [] { return g_game.session.disconnected || g_game.session.kicked || cpu_limit_prompt_showing(); };
    t->send = [](uint8_t type, const void *p, uint32_t n) { net_send(&g_game.connection, type, p, n); };
    t->script_purchase_finished = script_purchase_finished;
    t->mobile_layout = [] { return settings_touch_layout(&g_game.settings); };
    home_install_routing([] { return g_game.mode.in_menus != 0; });
    status_install(&g_game.settings, &g_game.renderer);

    // what the platform's window and loop ask of the renderer and the game
    platform_set_resize_handler(renderer_apply_window_size);
    platform_set_pacing_sources(game_fps_limit, fps_override);
    static const ScreenshotHooks shot_hooks = {session_upload_info, account_reply_ok, api_production_site};
    screenshot_set_hooks(&shot_hooks);

    game_register_world_callbacks();
    // the effects' reach: the flash's focus, the effect atlas and the HUD's program
    static const FxHost fx_host = {flash_focus, explosion_texture, hud_program};
    fx_set_host(&fx_host);
    // the scripts' messages to the server, purchase prompts and player id
    static const ScriptHost script_host = {nullptr, game_send_script_message, script_prompt_purchase,
                                           script_prompt_gamepass, [] { return g_game.session.local_player_id; }};
    script_set_host(&script_host);
    platform_set_shutdown_hook(on_shutdown);
}

bool game_client_init()
{
    GameState *g = &g_game;
    clear_keeping_sign_in(g);
    world_set_loaded(false);
    g->session.allow_netown = 1;
    g->session.debug_camera_allowed = 1;
    g->session.respawn_allowed = 1;

    game_register_calls();
    input_reset_keys();
    platform_noop();
    live_check_update();   // asynchronous: the reply is applied from the main loop's pump

    int w = 0, h = 0;
    platform_window_size(&w, &h);
    if (w <= 0 || h <= 0) app_window_size(g->mode.in_menus != 0, &w, &h);
    // A client that starts at the home screen draws it without the world's
    // programs, sound, sky and effects: they come with the first world or
    // benchmark (game_client_init_late).
    bool menus_first = g->mode.in_menus && !g->joining;
    if (!(menus_first ? renderer_init_base(&g->renderer, w, h) : renderer_init(&g->renderer, w, h))) {
        log_error("Renderer init failed\n");
        return false;
    }
    renderer_set_active(&g->renderer);
    render_serve_world();   // the world's uploads, textures and frees (world/gpu.h)

    // A client that starts at the home screen makes its physics world (and the
    // character's body in it) only when it first enters a world.
    if (!menus_first && !physics_start(g)) return false;
    world_bind(&g->pool, g->physics, &g->store, &g->stream);
    game_scripts_restart(g);
    g->session.last_ownership_flag = -1;

    camera_defaults(camera_main());
    platform_zero(&g->pool, sizeof g->pool);
    if (!g->joining && !g->mode.in_menus) game_build_default_world(g);

    CharacterController *ch = character_local();
    character_init(ch, &g->pool, g->physics);
    spawn_wait_clear();
    avatar_calibration_init_local();
    Mesh body{};
    if (mesh_make_box(&body, 0.4f, 0.9f, 0.4f) && render_mesh_upload(&body, &g->character_mesh)) {
        if (SceneEntity *e = entity_get(&g->pool, ch->entity)) {
            e->mesh = &g->character_mesh;
            e->colour[0] = 0.2, e->colour[1] = 0.6, e->colour[2] = 1.0;
            e->opacity = 1.0f;
        }
    }
    mesh_free(&body);
    if (world_is_loaded()) {
        // The offline world has no service to download the bodies from: the
        // local player is dressed from the shipped templates.
        avatar_load_local_templates();
        avatar_compose_local_body();
    }

    g->game_initialized = 1;
    g->physics_carry = 0.0f;

    uint8_t playtest = g->settings.playtest;
    settings_init(&g->settings, 1.0f);
    g->settings.playtest = playtest;
    settings_load(&g->settings);
    render_set_mesh_budget(settings_quality_budget(settings_effective_quality(&g->settings)));
    hud_main()->ui_scale = g->settings.ui_scale;   // the HUD holds the scale in effect
    script_set_tick_budget_ms(g->settings.script_budget_ms);
    fx_reset();
    hud_program_init();
    game_hud_start(g);
    settings_menu_set_gl(hud_main());

    hook_noop_init();
    stub_module_init();
    log_info("[Game] initialised%s\n", world_is_loaded() ? " in the default world" : "");
    g->late_init_pending = menus_first;
    if (!menus_first) game_client_init_late();
    return true;
}

// What the home screen does not need: the physics world and the character's
// body in it, the sound device and its sounds, the sky, the HUD's game icons,
// the touch controls' pictures, the marker sphere, the force field and the
// effects' meshes. Nothing at the home screen plays a sound or steps a body, so
// a player who only signs in and browses never pays for them; the first world
// or benchmark makes them.
void game_client_init_late()
{
    GameState *g = &g_game;
    g->late_init_pending = 0;
    if (!g->physics && physics_start(g)) character_make_body(character_local(), &g->pool, g->physics);
    audio_init();
    if (sky_init(&g->sky)) sky_set_time(&g->sky, 14.0f);
    game_hud_fetch_game_icons();
    touch_init();
    Mesh sphere{};
    if (mesh_make_sphere(&sphere, 24, 16, 1.0f)) render_mesh_upload(&sphere, &g->sphere_mesh);
    mesh_free(&sphere);
    forcefield_init();
    if (!fx_init_resources()) log_error("Effect meshes failed to upload\n");
    asset_fetch("assets/fx/explosion.png", on_explosion_texture_loaded, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: the GL driver is unloaded when the window system
// shuts down, and its own small leaks would then be reported from an unknown
// module that no suppression can name. Keeping it mapped lets the listed
// suppressions of driver libraries match.
static int pin_driver(struct dl_phdr_info *info, size_t, void *)
{
    const char *n = info->dlpi_name;
    if (n && (std::strstr(n, "_dri.so") || std::strstr(n, "libgallium") || std::strstr(n, "libGLX_mesa")))
        dlopen(n, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
#endif

void game_scripts_restart(GameState *g)
{
    script_engine_destroy(g_scripts);
    ScriptEngine *e = script_engine_create(&g->pool);
    g_scripts = e;
    world_ctx()->scripts = e;
    script_engine_set_player_state(e, character_local());
    script_engine_set_playtest(e, g->settings.playtest);
    if (g->session.player_name[0]) script_engine_set_player_name(e, g->session.player_name);
}

void game_scripts_stop()
{
    script_engine_destroy(g_scripts);
    g_scripts = nullptr;
    world_ctx()->scripts = nullptr;
}

void on_shutdown()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(pin_driver, nullptr);
#endif
    presence_shutdown();   // the chat client stops showing the activity at once
    session_save_retry(true);   // the last chance for a replacement token whose save failed
    net_close(&g_game.connection);
    world_free_stream_buffers();   // a window closed while a world was still streaming in
    game_scripts_stop();
    avatar_look_reset();
    tool_meshes_reset();
    tools_reset();
    catalog_close(&g_catalog);
    gamepass_prompt_free(&g_gamepass);
    avatar_preview_release();
    accessory_cache_reset();
    forcefield_release();
    fx_release_resources();
    benchmark_release();
    hud_program_release();
    game_hud_release();
    audio_shutdown();
    ragdoll_destroy_all();
    physics_world_free(g_game.physics);
    g_game.physics = nullptr;
    physics_shutdown();   // the game's world was the last one
    for (GpuMesh *m : {&g_game.character_mesh, &g_game.cube_mesh, &g_game.sphere_mesh, &g_game.baseplate_mesh})
        if (m->vao) render_mesh_free(m);
    sky_shutdown(&g_game.sky);
    renderer_shutdown(&g_game.renderer);   // while the window's context is still current
    g_game.game_initialized = 0;
}
