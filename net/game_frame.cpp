// The frame function: the whole game frame for the menus and the game, run
// once per main-loop pass. Chooses between the status screens, the menus, the
// in-game step and the loading frame; the in-game step advances physics in
// fixed steps, the character and the camera, applies the quality tier and
// draws the world through the renderer's passes.
#include "net/game.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "avatar/tools.h"
#include "net/dev_aids.h"
#include "net/protocol/dispatch.h"
#include "net/hud_frame.h"
#include "net/join.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/players.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/world_messages.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/gamepad.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/presence.h"
#include "platform/vecmath.h"
#include "render/fx.h"
#include "render/lens_flare.h"
#include "render/post.h"
#include "render/shadow.h"
#include "render/voxel_light.h"
#include "render/window_gl.h"
#include "screens/avatar_editor.h"
#include "screens/catalog.h"
#include "screens/friends.h"
#include "screens/gamepass.h"
#include "screens/menu.h"
#include "screens/screens.h"
#include "script/api.h"
#include "script/script.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/overlay.h"
#include "ui/routing.h"
#include "ui/text.h"
#include "ui/textfield.h"
#include "ui/touch.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "world/streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The last frame's timings, and which deaths have had their ragdoll.
static struct {
    FrameTimings timings;
    struct {
        uint8_t local;
        uint8_t remote[PLAYER_SLOTS];
    } ragdoll_spent;
} g_game_frame;

const FrameTimings *game_frame_timings() { return &g_game_frame.timings; }

static void end_frame()
{
    input_poll_gamepad();
    input_end_frame();
}

// ---- quality tier ------------------------------------------------------------------------

struct TierColumn {
    int8_t fast_lit, bloom, shadow_mode;
    float shadow_distance, near_cascade;   // near below 0: unchanged
    int32_t sun_map;                       // 0: unchanged
    int32_t glow_lamps, voxel_range, shape_lod;
};

// Columns 0..5 and the manual tier 7 (index 6).
static const TierColumn kTiers[7] = {
    {1, 1, 0, 40, -1, 0, 0, 16, 1},
    {1, 2, 0, 40, -1, 0, 0, 24, 1},
    {0, 2, 0, 50, -1, 0, 8, 32, 2},
    {0, 2, 1, 64, 0, 2048, 12, 48, 3},
    {0, 2, 1, 100, 36, 4096, 32, 64, 4},
    {0, 2, 2, 160, 0, 4096, 32, 64, 4},
    {0, 2, 1, 50, 24, 2048, 32, 48, 4},
};

// The cannot-own-bodies flag follows the tier: the server hears of a change,
// and taking the right away first ends local simulation.
static void update_ownership_flag(GameState *g, int q)
{
    GameSession &s = g->session;
    bool allowed = !s.live_settings_received || s.allow_netown;
    OwnershipChange c = ownership_flag_next(s.last_ownership_flag, session_is_online(&s), allowed, q);
    if (!c.change) return;
    if (c.rebuild) world_physics_rebuild();
    if (net_connected(&g->connection) && s.protocol_level > 1) net_send_client_version(game_net());
    else s.last_ownership_flag = c.flag;
}

void game_apply_quality(GameState *g, int q)
{
    Renderer *r = &g->renderer;
    const GameSettings &s = g->settings;
    if (q < 0 || q > 7 || q == 6) q = 3;
    const TierColumn &t = kTiers[q == 7 ? 6 : q];
    r->ssao_samples = 12;
    r->post_option = 0;
    r->glow_shadows_on = (q == 4 || q == 5 || q == 7) ? 1 : 0;
    r->fast_lit = t.fast_lit;
    r->glow_mode = t.bloom;
    r->shadow_range = t.shadow_distance;
    r->shadow_mode = t.shadow_mode;
    if (t.near_cascade >= 0) r->near_range = t.near_cascade;
    if (t.sun_map) renderer_resize_sun_shadow(r, t.sun_map);
    r->max_glow_lamps = t.glow_lamps;
    if (q == 7) {
        r->sun_shadows_enabled = 1;
        r->fog_on = s.manual_fog ? 1 : 0;
        r->lamp_range_mode = s.manual_glow_leak > 1 ? 1 : s.manual_glow_leak;
        if (r->glow_shadow_fbo) r->glow_map_size = 1024;
        r->ssao_enabled = 1;
        r->ssao_full_res = 1;
    } else {
        r->lamp_range_mode = q >= 2 ? 1 : 0;
        r->sun_shadows_enabled = q > 2 ? 1 : 0;
        r->fog_on = q != 0 ? 1 : 0;
        r->glow_map_size = q >= 3 && r->glow_shadow_fbo ? 1024 : 0;
        r->ssao_enabled = q >= 2 ? 1 : 0;
        r->ssao_full_res = 0;
    }
    render_set_multisample(platform_get_msaa() > 1);
    if (!r->shadow_main.fbo) r->sun_shadows_enabled = 0;
    r->voxel_enabled = s.lighting_tech == 1 ? 1 : 0;
    if (r->voxel_enabled) r->sun_shadows_enabled = 0;
    renderer_set_light_volume_range(r, (float)t.voxel_range);
    r->shape_lod_quality = t.shape_lod;
    int budget = settings_quality_budget(q);
    if (budget != render_mesh_budget()) {
        render_set_mesh_budget(budget);
        brick_meshes_reupload();
        tool_meshes_reupload();
        avatar_accessories_reupload();
        avatar_preview_upload_models();
    }
    float wanted = render_scale_for(q, r->width, r->height, s.manual_render_scale);
    renderer_set_render_scale(r, render_scale_apply(&g_frame.scale, wanted, r->width, r->height));
    hud_main()->ui_scale = s.ui_scale;   // the option's scale takes effect for the HUD here
    audio_set_max_sounds(q == 0 ? 4 : 8);
}

static Vec3 look_direction(float yaw_deg, float pitch_deg);

// ---- camera and view -----------------------------------------------------------------------

// Camera target: the character's centre raised by 2 (the box centre sits 2.625
// above the feet, so this is near the head); while the character lies dead as a
// ragdoll, the ragdoll's first body, so that the view follows the fall.
Vec3 game_camera_target(const GameState *g)
{
    const CharacterController *c = character_local();
    const Ragdoll *rd = ragdoll_local();
    if (c->dead && rd->active && g->physics)
        for (int32_t b : rd->part_bodies)
            if (b) return physics_get_position(g->physics, b);
    return {c->position[0], c->position[1] + 2.0 + c->step_offset, c->position[2]};
}

static bool modal_open();
static void fly_free_camera(const InputState *in, float dt);

// The free camera of mode 1 before the view is built: turned by the right button
// and flown by the keys, or, with player controls, kept at its offset to the
// character and turned to look at it. Not while a modal is open.
static void steer_free_camera(FreeCamera *fc, const InputState *in, float dt, Vec3 target)
{
    if (!(fc->look_at && fc->player_controls)) {
        if (in->right_held) {
            float sens = camera_main()->mouse_sensitivity;
            fc->yaw -= in->mouse_delta[0] * sens;
            fc->pitch = std::clamp(fc->pitch + in->mouse_delta[1] * sens, -89.0f, 89.0f);
        }
        if (!fc->player_controls) fly_free_camera(in, dt);
    }
    if (!fc->player_controls) return;
    if (fc->follow) {
        if (fc->follow_capture) {
            for (int a = 0; a < 3; a++) fc->follow_offset[a] = fc->position[a] - (&target.x)[a];
            fc->follow_capture = 0;
        }
        for (int a = 0; a < 3; a++) fc->position[a] = (&target.x)[a] + fc->follow_offset[a];
    }
    if (fc->look_at) {
        double v[3] = {target.x - fc->position[0], target.y - fc->position[1], target.z - fc->position[2]};
        double flat = std::sqrt(v[0] * v[0] + v[2] * v[2]);
        if (flat >= 0.001 || std::fabs(v[1]) >= 0.001) {
            fc->yaw = (float)(std::atan2(-v[0], -v[2]) * 180.0 / M_PI);
            fc->pitch = std::clamp((float)(std::atan2(-v[1], flat) * 180.0 / M_PI), -89.0f, 89.0f);
        }
    }
}

// The orbit eye's distance after walls between it and the target: the ray leaves
// out the character's body and, while it lies as a ragdoll, its part and piece
// bodies, and passes what nothing collides with.
static float orbit_clear_distance(GameState *g, const OrbitCamera *cam, Vec3 target, Vec3 d)
{
    const CharacterController *c = character_local();
    int32_t off[1 + AVATAR_PARTS + AVATAR_ACCESSORIES * ATTACHMENT_SLOTS];
    int n = 0;
    if (c->body && physics_disable_collision(g->physics, c->body)) off[n++] = c->body;
    const Ragdoll *rd = ragdoll_local();
    if (rd->active) {
        for (int32_t b : rd->part_bodies)
            if (b && physics_disable_collision(g->physics, b)) off[n++] = b;
        for (const auto &pieces : rd->piece_bodies)
            for (int32_t b : pieces)
                if (b && physics_disable_collision(g->physics, b)) off[n++] = b;
    }
    RaycastHit hit = raycast_skip_noncollide(false, cam->distance + 0.5f, target, d);
    for (int i = 0; i < n; i++) physics_restore_collision(g->physics, off[i]);
    return camera_occluded_distance(cam->distance, hit.hit != 0, hit.distance);
}

static void camera_and_view(GameState *g, const InputState *in, float dt)
{
    CharacterController *c = character_local();
    OrbitCamera *cam = camera_main();
    FreeCamera *fc = &session_view()->freecam;
    Vec3 target = game_camera_target(g);
    const bool freecam = g->session.freecam_mode == 1;
    // While a modal or a text field has the keyboard the camera neither turns nor zooms.
    const bool held_back = overlay_keyboard_taken();
    const InputState none = {};
    if (freecam && !held_back) steer_free_camera(fc, in, dt, target);
    ScriptEngine *scripts = world_ctx()->scripts;
    float sx, sy, sz, syaw, spitch, sroll;
    // The free camera of mode 1 comes before a script's camera.
    const bool scripted = !freecam && script_get_camera_override(scripts, &sx, &sy, &sz, &syaw, &spitch, &sroll, nullptr);
    if (freecam || scripted) {
        for (int a = 0; a < 3; a++) cam->target[a] = (&target.x)[a];
    } else {
        camera_update(cam, held_back ? &none : in, !held_back, dt, target);
    }
    double yaw = cam->yaw * M_PI / 180.0, pitch = cam->pitch * M_PI / 180.0;
    Vec3 d = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    SessionView *sv = session_view();   // the one view: drawing, the screen ray and picking read it
    Vec3 eye;
    g->first_person = 0;
    if (freecam) {
        eye = {fc->position[0], fc->position[1], fc->position[2]};
        sv->view = mat4_look_at(eye, vec3_add(eye, look_direction(fc->yaw, fc->pitch)), {0, 1, 0});
    } else if (scripted) {
        eye = {sx, sy, sz};
        sv->view = camera_view_from_angles(syaw, spitch, sroll, eye);
        Vec3 from = vec3_sub(eye, {c->position[0], c->position[1], c->position[2]});
        g->first_person = !c->dead && vec3_length(from) <= 0.5;
    } else if (cam->distance < 0.5f && !c->dead) {
        g->first_person = 1;
        eye = target;
        sv->view = mat4_look_at(eye, vec3_sub(target, d), {0, 1, 0});
    } else {
        // Walls between the character and the eye pull the eye in front of them.
        eye = vec3_add(target, vec3_scale(d, orbit_clear_distance(g, cam, target, d)));
        sv->view = mat4_look_at(eye, target, {0, 1, 0});
    }
    if (!scripted)   // the angles of the camera the view comes from
        script_set_camera_state(scripts, eye.x, eye.y, eye.z, freecam ? fc->yaw : cam->yaw, freecam ? fc->pitch : cam->pitch,
                                0.0f, 60.0f);
    sv->eye[0] = eye.x, sv->eye[1] = eye.y, sv->eye[2] = eye.z;
    if (freecam) audio_set_listener((float)fc->position[0], (float)fc->position[1], (float)fc->position[2]);
    else audio_set_listener((float)c->position[0], (float)c->position[1], (float)c->position[2]);
    Renderer *r = &g->renderer;
    float aspect = r->height > 0 ? (float)r->width / (float)r->height : 1.0f;
    sv->projection = camera_projection(aspect, script_get_camera_fov(scripts), 0.1f, 800.0f);
    sv->published = 1;
    sv->fb_width = r->width;
    sv->fb_height = r->height;

    sky_get_light(&g->sky, r->light_dir, r->light_color);
    float fr, fg, fb;
    if (sky_get_fog_color(&g->sky, &fr, &fg, &fb)) {
        r->clear_color[0] = fr, r->clear_color[1] = fg, r->clear_color[2] = fb, r->clear_color[3] = 1.0f;
    }
    std::memcpy(r->zenith, g->sky.zenith, sizeof r->zenith);
    std::memcpy(r->horizon, g->sky.horizon, sizeof r->horizon);
    std::memcpy(r->ground, g->sky.ground, sizeof r->ground);
}

// ---- world rendering ------------------------------------------------------------------------

static void render_world(GameState *g, float dt)
{
    Renderer *r = &g->renderer;
    const SessionView *sv = session_view();
    const float *view = sv->view.m, *proj = sv->projection.m;
    if (g->settings.bench_running) return settings_benchmark_scene(&g->renderer, g->settings.bench_elapsed);
    if (!world_is_loaded()) {
        sky_draw(&g->sky, view, proj);
        return;
    }
    renderer_clear_glow_set(r);
    renderer_add_glow_part(r, character_local()->entity);
    for (int i = 0; i < AVATAR_REMOTE_MAX; i++)
        if (const PlayerRecord *p = player_get(i); p && p->in_use) renderer_add_glow_part(r, p->entity);
    const CharacterController *ch = character_local();
    if (r->voxel_enabled) render_update_light_volume(r, &g->pool, {ch->position[0], ch->position[1], ch->position[2]});
    bool avatar_present = avatar_local_model()->parts[0].present != 0;
    if (r->sun_shadows_enabled || (r->glow_map_size > 15 && r->glow_shadows_on)) {
        r->caster_count = 0;
        if (avatar_present) avatar_queue_shadow_casters(r, &g->pool);
        renderer_set_caster_group(r, 0);
        const CharacterController *c = character_local();
        if (r->sun_shadows_enabled) render_sun_shadow_pass(r, &g->pool, {c->position[0], c->position[1], c->position[2]});
    }
    fx_update_emitters(dt);
    renderer_clear_lights(r);
    fx_add_effect_lights(r);
    avatar_queue_glow_lights(r, &g->pool);
    renderer_begin_scene(r);
    sky_draw(&g->sky, view, proj);
    static AvatarRenderParams avatars;   // read by the callback inside the pass
    avatars.skip_local = g->first_person;
    avatars.view = &sv->view;
    avatars.projection = &sv->projection;
    avatars.frame_time = dt;
    avatars.renderer = r;
    avatars.pool = &g->pool;
    avatars.local_forcefield = g->effects.forcefield_time_local;
    avatars.marker_sphere = g->sphere_mesh.vao ? &g->sphere_mesh : nullptr;
    render_world_pass(r, &g->pool, view, proj, avatar_render_pass, &avatars);
    fx_draw_particles(r, view, proj);
    render_post_pass(r, view, proj, 0.1f, 800.0f);
    ray_markers_draw(r, view, proj);
    laser_beams_draw(r, view, proj);
    dev_trail_draw(dev_aids(), r, view, proj);
    Vec3 sun;
    sky_get_sun_dir(&sun, &g->sky);
    render_lens_flare(r, view, proj, sun);
    fx_draw_screen_flash(r);
}

// ---- the in-game step -----------------------------------------------------------------------

// What the world model reads of the session, written before the world's per-frame work.
static void tell_world(GameState *g)
{
    WorldHost &h = world_ctx()->host;
    const GameSession &s = g->session;
    h.ownership_allowed = !s.live_settings_received || s.allow_netown;
    h.quality = settings_effective_quality(&g->settings);
    h.protocol_level = s.protocol_level;
    h.local_player_id = s.local_player_id;
    h.facing_yaw = character_local()->facing_yaw;
    for (int k = 0; k < 3; k++) h.character_position[k] = character_local()->position[k];
}

static void step_physics(GameState *g, float dt)
{
    world_physics_update();
    if (weld_groups_dirty()) weld_groups_build();
    world_update_constraints();
    PhysicsSteps st = physics_substeps(dt, g->physics_carry);
    g->physics_carry = st.carry;
    for (int i = 0; i < st.count; i++) {
        character_weight_step(g->session.freecam_mode);   // standing players press on what they stand on
        physics_step(g->physics, st.h);
    }
    world_update_nearby_physics();   // bodies follow the bricks' physical flags around the character
}

// Moving bodies carry their entities along; an entity drawn from a matrix when it was
// taken is drawn from the pose it gets here from then on.
void game_sync_entities_from_bodies(GameState *g)
{
    for (int i = 0; i < ENTITY_MAX; i++) {
        SceneEntity *e = &g->pool.slots[i];
        if (!e->in_use || !e->body || e->index == character_local()->entity) continue;
        if (!physics_is_dynamic(g->physics, e->body)) continue;
        Vec3 p = physics_get_position(g->physics, e->body), r;
        physics_get_rotation(g->physics, e->body, &r);
        e->position[0] = p.x, e->position[1] = p.y, e->position[2] = p.z;
        e->rotation[0] = r.x, e->rotation[1] = r.y, e->rotation[2] = r.z;
        e->has_matrix = 0;
    }
}

static ControlFacts control_facts(const GameState *g);

// Jump and landing sounds and the running loop, from the character's ground contact.
static void character_sounds(GameState *g, float dt)
{
    const CharacterController *c = character_local();
    if (!c->grounded) {
        g_frame.footstep_air_time += dt;
        if (g_frame.was_grounded && c->velocity[1] > 10.0 && !c->climbing) audio_play(0);
        g_frame.was_grounded = 0;
        audio_loop_stop(2);
        return;
    }
    if (!g_frame.was_grounded && g_frame.footstep_air_time > 0.3f) audio_play(1);
    g_frame.was_grounded = 1;
    g_frame.footstep_air_time = 0.0f;
    double speed = std::sqrt(c->velocity[0] * c->velocity[0] + c->velocity[2] * c->velocity[2]);
    bool running = frame_running_sound(control_facts(g), c->climbing, speed);
    if (running) audio_loop_set(2, 0.55f);
    else audio_loop_stop(2);
}

// Looking direction of yaw and pitch (pitch positive looks down) and the
// horizontal right of the yaw.
static Vec3 look_direction(float yaw_deg, float pitch_deg)
{
    double y = yaw_deg * M_PI / 180.0, p = pitch_deg * M_PI / 180.0;
    return {-std::sin(y) * std::cos(p), -std::sin(p), -std::cos(y) * std::cos(p)};
}

static Vec3 right_direction(float yaw_deg)
{
    double y = yaw_deg * M_PI / 180.0;
    return {std::cos(y), 0.0, -std::sin(y)};
}

// Flying move of the free cameras: stick or W/A/S/D along the view, Space and
// Shift up and down, normalised, at 30 studs per second.
static Vec3 fly_step(const InputState *in, Vec3 fwd, Vec3 right, float dt)
{
    Vec3 v = {0, 0, 0};
    double sx = in->move_stick[0], sy = in->move_stick[1], sl = std::sqrt(sx * sx + sy * sy);
    if (sl > 0.05) {
        if (sl > 1.0) sx /= sl, sy /= sl;
        v = vec3_add(vec3_scale(right, sx), vec3_scale(fwd, -sy));
    } else {
        if (in->w_held) v = vec3_add(v, fwd);
        if (in->s_held) v = vec3_sub(v, fwd);
        if (in->d_held) v = vec3_add(v, right);
        if (in->a_held) v = vec3_sub(v, right);
    }
    if (in->space_held) v.y += 1.0;
    if (in->shift_held) v.y -= 1.0;
    double len = vec3_length(v);
    if (len <= 0.001) return {0, 0, 0};
    return vec3_scale(v, 30.0 * dt / len);
}

static void fly_free_camera(const InputState *in, float dt)
{
    FreeCamera *fc = &session_view()->freecam;
    if (input_key_down(37)) fc->yaw += 120.0f * dt;
    if (input_key_down(39)) fc->yaw -= 120.0f * dt;
    if (input_key_down(38)) fc->pitch += 120.0f * dt;
    if (input_key_down(40)) fc->pitch -= 120.0f * dt;
    fc->pitch = fc->pitch < -89.0f ? -89.0f : (fc->pitch > 89.0f ? 89.0f : fc->pitch);
    Vec3 step = fly_step(in, look_direction(fc->yaw, fc->pitch), right_direction(fc->yaw), dt);
    for (int a = 0; a < 3; a++) fc->position[a] += (&step.x)[a];
}

static void fly_character(GameState *g, const InputState *in, float dt)
{
    CharacterController *c = character_local();
    const OrbitCamera *cam = camera_main();
    Vec3 step = fly_step(in, look_direction(cam->yaw, cam->pitch), right_direction(cam->yaw), dt);
    for (int a = 0; a < 3; a++) c->position[a] += (&step.x)[a], c->velocity[a] = 0.0;
    c->grounded = 0;
    c->facing_yaw = std::fmod(cam->yaw + 270.0f, 360.0f);
    if (c->facing_yaw < 0.0f) c->facing_yaw += 360.0f;
    physics_set_position(g->physics, c->body, {c->position[0], c->position[1], c->position[2]});
    if (SceneEntity *e = entity_get(&g->pool, c->entity)) {
        e->position[0] = c->position[0];
        e->position[1] = c->position[1] - CHARACTER_HALF_HEIGHT + c->step_offset;
        e->position[2] = c->position[2];
        e->rotation[1] = c->facing_yaw;
    }
}

static void count_down(float *t, float dt)
{
    *t -= dt;
    if (*t < 0.0f) *t = 0.0f;
}

// Free camera of mode 1: C switches between player controls and the flying camera
// (not with F3 held or the in-game menu open); with player controls, F and G
// without Shift switch look-at and follow offset.
static void free_camera_keys(GameState *g, const InputState *in)
{
    if (g->session.freecam_mode != 1 || modal_open()) return;
    FreeCamera *fc = &session_view()->freecam;
    if (in->c_pressed && !in->f3_held && !routing_targets()->menu_is_open()) {
        fc->player_controls = !fc->player_controls;
        if (!fc->player_controls) fc->look_at = fc->follow = fc->follow_capture = 0;
        hud_notice(hud_main(), fc->player_controls ? "Freecam: player controls! F look-at, G follow offset"
                                                   : "Freecam: flying camera");
    }
    if (!fc->player_controls || in->shift_held) return;
    if (in->f_pressed) fc->look_at = !fc->look_at;
    if (in->g_pressed) {
        fc->follow = !fc->follow;
        fc->follow_capture = fc->follow;
    }
}

// What decides the character's control mode and the running loop this frame.
static ControlFacts control_facts(const GameState *g)
{
    const SpawnWait *sw = spawn_wait();
    return {g->session.freecam_mode, character_local()->dead, session_view()->freecam.player_controls,
            overlay_keyboard_taken(), sw->active, sw->hold_time, g->effects.teleport_timer};
}

static void move_character(GameState *g, const InputState *in, float dt)
{
    CharacterController *c = character_local();
    SpawnWait *sw = spawn_wait();
    const InputState none = {};
    switch (frame_control_mode(control_facts(g))) {
    case CONTROL_FLY: fly_character(g, in, dt); return;
    case CONTROL_FREECAM_PLAYER: {
        // The character walks by the free camera's view.
        const FreeCamera *fc = &session_view()->freecam;
        c->frozen = sw->active;
        camera_main()->yaw = fc->yaw, camera_main()->pitch = fc->pitch;
        character_update(c, in, camera_main(), g->physics, &g->pool, dt);
        return;
    }
    case CONTROL_STILL:
        // The free camera flies (moved with the view) or a modal has the keys: the character stands.
        c->frozen = sw->active;
        character_update(c, &none, camera_main(), g->physics, &g->pool, dt);
        return;
    case CONTROL_SPAWN_HOLD:
        for (int i = 0; i < 3; i++) c->position[i] = sw->position[i], c->velocity[i] = 0.0;
        c->grounded = 1;
        c->frozen = 1;
        character_update(c, &none, camera_main(), g->physics, &g->pool, dt);
        count_down(&sw->hold_time, dt);
        return;
    case CONTROL_SPAWN_TIMER:
        c->frozen = 1;
        character_update(c, &none, camera_main(), g->physics, &g->pool, dt);
        count_down(&sw->hold_time, dt);
        c->frozen = 0;
        return;
    case CONTROL_TELEPORT:
        c->frozen = 1;
        c->velocity[0] = c->velocity[1] = c->velocity[2] = 0.0;
        c->grounded = 1;
        for (int i = 0; i < 3; i++) c->position[i] = g->effects.teleport_position[i];
        character_update(c, &none, camera_main(), g->physics, &g->pool, dt);
        return;
    case CONTROL_REAL:
        c->frozen = 0;
        character_update(c, in, camera_main(), g->physics, &g->pool, dt);
        return;
    }
}

// The local avatar's animation from the character: climbing, in the air (more
// than 0.15 s or jump held), walking above 0.5 studs per second, else idle.
static void animate_local_avatar(const InputState *in, float dt)
{
    const CharacterController *c = character_local();
    double speed = c->climbing ? std::fabs(c->velocity[1])
                               : std::sqrt(c->velocity[0] * c->velocity[0] + c->velocity[2] * c->velocity[2]);
    int32_t state = AVATAR_IDLE;
    if (c->climbing) state = AVATAR_CLIMB;
    else if (g_frame.footstep_air_time > 0.15f || in->space_held) state = AVATAR_AIRBORNE;
    else if (speed > 0.5) state = AVATAR_WALK;
    avatar_local_model()->holding_tool = hotbar_equipped_tool_name() != nullptr;
    if (state != AVATAR_IDLE) game_clear_local_dance();   // moving ends a dance asked for in chat
    else if (game_local_dance()) state = game_local_dance();
    avatar_anim_update(avatar_local_model(), state, (float)speed, dt);
}

// Dead players become ragdolls: the local one with the death sound and its body out of
// collision, remote ones from their entities. Each death starts one ragdoll: one that
// ran out while its owner stays dead is not started again.

static bool ragdoll_due(uint8_t *spent, bool dead, const Ragdoll *rd)
{
    if (!dead) *spent = 0;
    else if (rd->active) *spent = 1;
    return dead && !rd->active && !*spent;
}

void game_death_and_ragdolls(GameState *g, float dt)
{
    CharacterController *c = character_local();
    Ragdoll *rd = ragdoll_local();
    if (ragdoll_due(&g_game_frame.ragdoll_spent.local, c->dead, rd)) {
        audio_loop_stop(2);
        audio_play(7);
        const SceneEntity *e = entity_get(&g->pool, c->entity);
        double feet[3] = {c->position[0], c->position[1] - CHARACTER_HALF_HEIGHT, c->position[2]};
        avatar_ragdoll_start(rd, avatar_local_model(), avatar_local_accessories(), e ? e->rotation[1] : c->facing_yaw,
                             e ? e->position : feet, c->velocity_at_death);
        g_game_frame.ragdoll_spent.local = 1;   // a start refused for its inputs is not retried every frame
        if (c->body) physics_disable_collision(g->physics, c->body);
    }
    ragdoll_update(rd, c->dead != 0, dt);
    for (int i = 0; i < PLAYER_SLOTS; i++) {
        const PlayerRecord *p = player_get(i);
        Ragdoll *r = ragdoll_remote(i);
        if (!p || !p->in_use) {
            g_game_frame.ragdoll_spent.remote[i] = 0;
            continue;
        }
        const SceneEntity *e = p->entity >= 0 ? entity_get(&g->pool, p->entity) : nullptr;
        AvatarRemote *a = avatar_remote(i);
        if (e && a && ragdoll_due(&g_game_frame.ragdoll_spent.remote[i], p->dead, r)) {
            avatar_ragdoll_start(r, &a->model, a->accessories, e->rotation[1], e->position, p->velocity);
            g_game_frame.ragdoll_spent.remote[i] = 1;
        }
        ragdoll_update(r, p->dead != 0, dt);
    }
}

// Hotbar keys and the tool click, unless a prompt or the avatar editor is open or
// the keyboard is in a text box; a press an overlay used fires nothing.
// The avatar editor, the game pass prompt or the catalog is open.
static bool modal_open()
{
    RoutingTargets *rt = routing_targets();
    return rt->editor_is_open() || rt->gamepass_is_open() || rt->catalog_is_open();
}

static void tool_step(GameState *g, const InputState *in)
{
    RoutingTargets *rt = routing_targets();
    bool modal = modal_open();
    bool typing = hud_main()->input_active || rt->menu_is_open() || rt->friends_chat_typing();
    bool consumed = routing_take_click_consumed();
    const GameSession &s = g->session;
    touch_set_enabled(g->settings.force_mobile_controls && !g->mode.in_menus && world_is_loaded() && !typing && !modal &&
                      !s.disconnected && !s.kicked);
    tools_refresh_icons();
    if (modal) {
        if (in->left_pressed) g_frame.left_latch = 1;
        // The prompt and the catalog choose their own cursor shapes.
        if (!rt->gamepass_is_open() && !rt->catalog_is_open()) platform_set_hover_cursor(false);
        return;
    }
    bool wheel = ui_radial_menu_open();
    if (!wheel && !typing) game_tool_keys(g, in);
    game_tool_click(g, in, consumed || wheel);
    game_hover_cursor(g, in);
}

// With lazy body streaming the character waits for the ground under it;
// otherwise nothing holds it.
static void spawn_wait_step(GameState *g)
{
    if (net_connected(&g->connection) && g->stream.spawn_received) {
        spawn_wait_physics();
        return;
    }
    SpawnWait *sw = spawn_wait();
    if (sw->active || sw->pending || sw->hold_time > 0.0f) spawn_wait_clear();
}

// Bricks the character walks into: simulated here when this client owns bodies,
// else the server hears the drive input.
static void drive_vehicles(GameState *g)
{
    const CharacterController *c = character_local();
    if (!net_connected(&g->connection) || !session_no_ownership(game_net())) {
        vehicle_input_update(g);
        return;
    }
    if (g->session.protocol_level <= 1) return;
    float x, z;
    if (character_move_direction(c, &x, &z) && !c->dead && g->session.freecam_mode == 0) {
        const Brick *b = brick_get(character_find_drivable_brick(c));
        net_send_drive_input(game_net(), b ? b->object_id : 0, x, z);
    } else {
        net_send_drive_input(game_net(), 0, 0.0f, 0.0f);
    }
}

static void in_game_step(GameState *g, float dt)
{
    g->load_timer = 0.0f;
    if (world_is_loaded()) cpu_limit_reset();
    g_frame.fps_seconds += dt;
    g_frame.fps_frames++;
    if (g_frame.fps_seconds >= 1.0f) {
        g_frame.fps_last = g_frame.fps_frames;
        g_frame.fps_frames = 0;
        g_frame.fps_seconds -= 1.0f;
    }
    const InputState *in = input_get_state();
    // Shift+Z starts a dance, or ends the one under way.
    if (!modal_open() && in->shift_held && in->z_pressed) {
        int32_t d = game_local_dance();
        game_set_local_dance(d >= AVATAR_DANCE1 && d <= AVATAR_DANCE3 ? 0 : AVATAR_DANCE1);
    }
    tool_step(g, in);
    game_tool_cooldowns(dt);
    double t0 = platform_monotonic_seconds();
    if (world_is_loaded()) {
        step_physics(g, dt);
        game_sync_entities_from_bodies(g);
        spawn_wait_step(g);
    }
    double t1 = platform_monotonic_seconds();
    g_game_frame.timings.physics = t1 - t0;
    if (world_is_loaded()) {
        if (session_is_online(&g->session)) remote_players_interpolate(dt);
        remote_players_count_down(dt);
        count_down(&g->effects.forcefield_time_local, dt);
        script_bridge_step(dt);
        script_get_movement_settings(world_ctx()->scripts, character_local(), camera_main());
        if (world_is_loaded()) {
            free_camera_keys(g, in);
            move_character(g, in, dt);
            drive_vehicles(g);
        }
        count_down(&g->effects.teleport_timer, dt);
        brick_smoothing_step(dt);   // replicated moves glide towards their targets
        const CharacterController *ch = character_local();
        Vec3 at = {ch->position[0], ch->position[1], ch->position[2]};
        DevKeys keys = {(uint8_t)input_key_down(DEV_KEY_F1), (uint8_t)input_key_down(DEV_KEY_F3),
                        (uint8_t)input_key_down(DEV_KEY_C), (uint8_t)input_key_down(DEV_KEY_T),
                        (uint8_t)overlay_keyboard_taken()};
        dev_aids_keys(dev_aids(), keys, at);
        dev_trail_record(dev_aids(), at);
        net_send_interest_tick(game_net());
    }
    double t2c = platform_monotonic_seconds();
    g_game_frame.timings.character = t2c - t1;
    if (world_is_loaded()) {
        ScriptEngine *scripts = world_ctx()->scripts;
        const CharacterController *ch = character_local();
        if (!ch->dead) script_touch_test(scripts, ch->entity, ch->position);
        if (g->session.player_name[0]) script_engine_set_player_name(scripts, g->session.player_name);
        script_engine_set_input_blocked(scripts, overlay_keyboard_taken());
        script_engine_tick(scripts, dt);
    }
    double t2s = platform_monotonic_seconds();
    g_game_frame.timings.scripts = t2s - t2c;
    // After the scripts have seen this frame's touches: the avatar's animation and
    // sounds, then death and ragdolls.
    if (world_is_loaded()) {
        character_sounds(g, dt);
        animate_local_avatar(in, dt);
        game_death_and_ragdolls(g, dt);
        g_game_frame.timings.character += platform_monotonic_seconds() - t2s;
    }

    camera_and_view(g, in, dt);
    double t2 = platform_monotonic_seconds();
    int q = settings_effective_quality(&g->settings);
    update_ownership_flag(g, q);
    game_apply_quality(g, q);
    renderer_begin_frame(&g->renderer);
    render_world(g, dt);
    renderer_blit_scaled_scene(&g->renderer);
    renderer_bind_window(&g->renderer);
    game_hud_tail(g);
    renderer_bind_default_framebuffer(&g->renderer);
    g_game_frame.timings.render = platform_monotonic_seconds() - t2;
}

void game_leave_load(GameState *g)
{
    session_leave_server();
    g->load_timer = 0.0f;
    hud_messages_clear(hud_messages());
    music_widget_clear(music_widget());
    world_reset();
    if (g->settings.playtest) platform_request_close();
    else session_return_to_menu();
}

static void loading_frame(GameState *g, float dt)
{
    g->load_timer += dt;
    if (g->joining && cpu_limit_due()) cpu_limit_prompt_raise();
    renderer_begin_frame(&g->renderer);
    renderer_blit_scaled_scene(&g->renderer);
    renderer_bind_window(&g->renderer);
    renderer_bind_default_framebuffer(&g->renderer);
    if (!cpu_limit_prompt_showing()) {
        // The loading screen; Leave is offered once the load has taken 8 s.
        if (!world_is_loaded() && status_screen_draw(session_loading_title(), "", g->load_timer > 8.0f, true, dt)) game_leave_load(g);
        return;
    }
    // The CPU-limit dialog holds the load until the player chooses.
    int choice = cpu_limit_dialog_draw(true, dt);
    if (choice == 2) {
        if (cpu_limit_always_ticked() && !g->settings.always_play_cpu_limit) {
            g->settings.always_play_cpu_limit = 1;
            settings_save(&g->settings);
        }
        cpu_limit_play_anyway();
    } else if (choice == 1) {
        cpu_limit_reset();
        game_leave_load(g);
    }
}

// ---- status screens and menus -------------------------------------------------------------

// Kicked and Disconnected: nothing else of the game runs while either shows.
static void status_frame(GameState *g, float dt)
{
    GameSession &s = g->session;
    const char *title = s.kicked ? "Kicked" : "Disconnected";
    const char *text = s.kicked ? (s.kick_reason[0] ? s.kick_reason : "You were removed from the game.")
                                : (s.disconnect_reason[0] ? s.disconnect_reason : NET_LOST_CONNECTION);
    if (!status_screen_draw(title, text, true, true, dt)) return;
    s.kicked = s.disconnected = 0;
    s.kick_reason[0] = s.disconnect_reason[0] = 0;
    session_forget_server();
    world_reset();
    if (g->settings.playtest) platform_request_close();
    else session_return_to_menu();
    g->load_timer = 0.0f;
}

// The home screen's "Don't run benchmark" box and the saved flag mirror each other.
static void mirror_skip_benchmark(GameState *g, HomeScreen *home)
{
    if (home->skip_benchmark_changed) {
        g->settings.skip_startup_benchmark = home->skip_benchmark ? 1 : 0;
        settings_save(&g->settings);
        home->skip_benchmark_changed = false;
    } else {
        home->skip_benchmark = g->settings.skip_startup_benchmark != 0;
    }
}

// The overlays over the home screen or the game, bottom to top in the order
// the input routing hands them events (ui/routing.h): the avatar editor
// (after its saved look is taken), the catalog, the game pass prompt, the
// friends panel, and the home screen's "Log out?" dialog over all of them.
static void draw_overlays(GameState *g, int w, int h, float dt)
{
    avatar_apply_from_editor();
    for (int layer = 0; layer < OVERLAY_LAYERS; layer++) {
        switch ((OverlayLayer)layer) {
        case OVERLAY_EDITOR: avatar_editor_draw(&g_avatar_editor, &g->renderer, w, h, dt); break;
        case OVERLAY_CATALOG: catalog_draw(&g_catalog, &g->renderer, w, h, dt); break;
        case OVERLAY_GAMEPASS: gamepass_prompt_draw(&g_gamepass, &g->renderer, w, h, dt); break;
        case OVERLAY_FRIENDS: game_friends_draw(w, h); break;
        case OVERLAY_HOME_DIALOG:
            if (g->mode.in_menus) home_draw_dialog(&g_home, w, h);
            break;
        default: break;
        }
    }
}

// How long the menu frame just drawn holds its picture by itself: the home
// screen alone, with no overlay, panel, toast or benchmark moving over it; the
// platform then draws again only on an event, a finished download or the end
// of that time. 0: it moves.
static double menu_still_for(GameState *g)
{
    RoutingTargets *rt = routing_targets();
    if (rt->editor_is_open() || rt->catalog_is_open() || rt->gamepass_is_open()) return 0;
    if (g->settings.bench_running || !g->mode.in_menus || g->joining) return 0;
    if (g_home.join_in_flight || g_home.play_requested) return 0;   // a join polls its connect every frame
    const FriendsPanel *fp = friends_panel();
    if (fp->card.open || fp->list_open || fp->chat_open) return 0;
    for (const RequestToast &t : fp->toasts)
        if (t.active) return 0;
    return home_drawn_still_for();
}

// The menu frame; true when Play left the menus and the game frame goes on.
static bool menu_frame(GameState *g, float dt)
{
    HomeScreen *home = &g_home;
    // Past the sign-in form the start-up benchmark may draw a world at once:
    // its sun shadows are made for the world's programs.
    bool benchmark_due = home->view != HOME_VIEW_SIGNIN && settings_needs_startup_benchmark(&g->settings);
    if (g->late_init_pending && (g->settings.bench_requested || benchmark_due)) game_client_init_late();
    if (g->settings.bench_requested || benchmark_due) renderer_programs_ensure(&g->renderer);
    mirror_skip_benchmark(g, home);
    if (settings_benchmark_menu_frame(&g->settings, &g->renderer, home->view != HOME_VIEW_SIGNIN, dt, true)) return false;
    cpu_limit_reset();
    if (home_update(home, dt)) session_start_from_menu();
    status_images_fetch();
    if (!g->mode.in_menus) return true;
    if (settings_benchmark_menu_frame(&g->settings, &g->renderer, home->view != HOME_VIEW_SIGNIN, dt, false)) return false;
    home_init(home);
    mirror_skip_benchmark(g, home);
    ui_font_init_once(&g->renderer);
    catalog_text_init();
    gamepass_text_init();
    badge_toast_reset(badge_toast());
    // The friends row's unread counts follow the friends panel's list.
    const FriendsPanel *fp = friends_panel();
    for (int k = 0; k < home->friend_count && k < 16; k++) {
        int unread = 0;
        for (int i = 0; i < fp->friend_count; i++)
            if (fp->friends[i].user_id == home->friends[k].id) unread = fp->friends[i].unread;
        home->friends[k].unread = unread;
    }
    int w = 0, h = 0;
    platform_window_size(&w, &h);
    if (w <= 0 || h <= 0) w = g->renderer.width, h = g->renderer.height;
    home_draw_frame(home, w, h);
    if (home->open_catalog) {
        home->open_catalog = false;
        overlay_open_catalog();
    }
    if (home->open_avatar_editor) {
        home->open_avatar_editor = false;
        overlay_open_avatar_editor();
    }
    draw_overlays(g, w, h, dt);
    platform_frame_still_for(menu_still_for(g));
    return false;
}

void game_frame(double dt_in)
{
    GameState *g = &g_game;
    if (!g->game_initialized) return;
    double start = platform_monotonic_seconds();
    float dt = (float)dt_in;
    std::memset(&g_game_frame.timings, 0, sizeof g_game_frame.timings);
    text_frame_begin();   // glyphs of a full atlas or cache are emptied before this frame's text
    key_repeat_update(overlay_captures_input(), input_repeat_key, input_repeat_char, nullptr, dt);
    overlay_sync_friends_session();
    game_friends_step(g, dt);
    overlay_poll_purchase_result();

    presence_run_callbacks();   // the chat client's link, every frame; never waits
    session_save_retry(false);  // a replacement token whose save failed, when its retry falls due
    if (world_is_loaded()) bricks_apply_appearance();

    g->live_timer += dt;
    if (g->live_timer >= 30.0f) {
        g->live_timer = 0.0f;
        live_check_update();
    }

    FrameFlags f{g->game_initialized, g->session.kicked, g->session.disconnected, g->mode.in_menus,
                 world_is_loaded(), g->joining, session_is_online(&g->session)};
    FrameMode mode = frame_mode(f);
    if (mode == FRAME_STATUS) {
        status_frame(g, dt);
        end_frame();
        g_game_frame.timings.total = platform_monotonic_seconds() - start;
        return;
    }
    if (mode == FRAME_MENU) {
        session_join_step();   // a start-up sign-in shown in the menus moves on here too
        if (!menu_frame(g, dt)) {
            end_frame();
            g_game_frame.timings.total = platform_monotonic_seconds() - start;
            return;
        }
        mode = frame_mode({g->game_initialized, g->session.kicked, g->session.disconnected, g->mode.in_menus,
                           world_is_loaded(), g->joining, session_is_online(&g->session)});
    }
    tell_world(g);
    if (g->late_init_pending) game_client_init_late();   // a client that started in the menus
    renderer_programs_ensure(&g->renderer);
    if (mode == FRAME_INGAME) {
        game_hud_frame_begin(g, dt);
        // The wheel goes to the friends panel (taken at the frame's start), the
        // open menu, else the chat window under the pointer; what is left zooms.
        if (!settings_menu_take_wheel(&g->settings)) {
            const InputState *in = input_get_state();
            if (in->scroll != 0.0f && chat_scroll(hud_main(), in->cursor[0], in->cursor[1], in->scroll)) input_clear_scroll();
        }
        in_game_step(g, dt);
        // A friend's join from the chat client is taken only in the game view,
        // and followed only from the offline world.
        int place = presence_take_join();
        if (place > 0 && !session_is_online(&g->session) && !net_connected(&g->connection)) session_join_from_presence(place);
    }
    session_join_step();   // a join waiting on the service or the connect moves on; never waits
    if (session_is_online(&g->session)) net_frame_step(game_net());
    double now = world_now();
    if (now - g_frame.last_connector_check >= CONNECTOR_CHECK_INTERVAL || now < g_frame.last_connector_check) {
        g_frame.last_connector_check = now;
        world_check_connectors();
    }
    world_stream_step();
    session_place_step();
    local_script_queue_step();
    if (mode == FRAME_INGAME) {
        game_after_step(g, dt, session_loading_title());
        settings_menu_frame(&g->settings, &g->renderer, dt);
        int w = 0, h = 0;
        platform_window_size(&w, &h);
        if (w <= 0 || h <= 0) w = g->renderer.width, h = g->renderer.height;
        draw_overlays(g, w, h, dt);
    } else {
        loading_frame(g, dt);
    }
    end_frame();
    g_game_frame.timings.total = platform_monotonic_seconds() - start;
}
