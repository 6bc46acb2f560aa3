// What the script API asks of the session, the world and the camera: the
// ownership questions on the HTTP queue with their answer cache, the local
// player's worn items and groups, part shapes, rays against the world, the
// screen conversions and which music sources a script may name.
#include "script/session_queries.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "physics/physics.h"
#include "platform/http.h"
#include "platform/request_tag.h"
#include "platform/utf8.h"
#include "script/api.h"
#include "script/script.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/streaming.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Answers what scripts ask about ownership, the local player, part shapes, rays and the screen. An
// ownership question looks in the answer cache first; on a miss it takes a question slot and posts
// a web call, and market_reply finds the slot by the request's tag, caches the answer and calls
// back. g_session_queries holds the cache, the questions and the late answers, which
// session_queries_step delivers. session_queries_reset empties all three and moves the generation
// on, so replies to older questions are ignored.
struct MarketAnswer {
    uint8_t used, result;
    char action[16], kind[32];
    int32_t id;
};

// One web call in flight; its slot number and generation travel in the request's tag, and the
// reply must match both.
struct MarketQuestion {
    uint8_t used;
    uint32_t generation;
    char action[16], kind[32];
    int32_t id;
    MarketAnswerFn done;
    uint32_t ticket;
};

struct LateAnswer {
    uint8_t used, result;
    uint32_t ticket;
    MarketAnswerFn done;
};

// The ownership answers and questions of this session and the answers that
// wait for the next step.
struct {
    MarketAnswer answers[MARKET_CACHE_MAX];
    int32_t next_answer;              // the slot a full cache overwrites next
    MarketQuestion questions[MARKET_PENDING_MAX];
    uint32_t generation;              // bumped by every reset: late replies are dropped
    // Non-negative only while script_market_query posts; market_reply compares its slot with it to
    // tell a reply inside the call from a later one.
    int32_t asking = -1;              // question slot being posted, -1 none
    int32_t asked_result;             // its answer when it came at once, -1 none
    LateAnswer late[MARKET_PENDING_MAX];
} g_session_queries;

} // namespace

// Takes the lowest free slot. With none free the callback runs at once, inside this call, so the
// answer is still given.
void script_market_answer_later(uint32_t ticket, bool result, MarketAnswerFn done)
{
    for (LateAnswer &a : g_session_queries.late)
        if (!a.used) {
            a = {1, (uint8_t)(result ? 1 : 0), ticket, done};
            return;
        }
    if (done) done(ticket, result);   // cannot happen: as many slots as questions
}

void session_queries_step()
{
    for (LateAnswer &a : g_session_queries.late) {
        if (!a.used) continue;
        // Copied and freed before the callback, so done may queue again. The first answer it
        // queues takes this slot or an earlier one, which the loop has passed, and waits for the
        // next step.
        LateAnswer taken = a;
        a = LateAnswer{};
        if (taken.done) taken.done(taken.ticket, taken.result != 0);
    }
}

void session_queries_reset()
{
    std::memset(g_session_queries.answers, 0, sizeof g_session_queries.answers);
    std::memset(g_session_queries.questions, 0, sizeof g_session_queries.questions);
    g_session_queries.next_answer = 0;
    // Clearing the slots alone would not stop an old reply once a new question has taken the same
    // slot; the changed generation does.
    g_session_queries.generation++;
    std::memset(g_session_queries.late, 0, sizeof g_session_queries.late);
}

// ---- ownership questions -------------------------------------------------------------------

void market_kind_clean(const char *kind, char out[32])
{
    int n = 0;
    // Stops at 31 letters to leave room for the terminator. "Game-Pass 2" becomes "gamepass" and
    // null becomes "", so such spellings share one cache entry.
    for (const char *c = kind ? kind : ""; *c && n < 31; c++) {
        char ch = *c;
        if (ascii_is_alpha((unsigned char)ch)) out[n++] = ascii_lower(ch);
    }
    out[n] = 0;
}

static MarketAnswer *answer_find(const char *action, const char *kind, int32_t id)
{
    for (MarketAnswer &a : g_session_queries.answers)
        if (a.used && a.id == id && std::strcmp(a.action, action) == 0 && std::strcmp(a.kind, kind) == 0) return &a;
    return nullptr;
}

static void answer_store(const MarketQuestion &q, bool result)
{
    // Equal questions can be in flight together, since only answers are looked up before asking;
    // the second reply then overwrites the first one's entry.
    MarketAnswer *a = answer_find(q.action, q.kind, q.id);
    if (!a) {
        a = nullptr;
        for (MarketAnswer &x : g_session_queries.answers)
            if (!x.used) { a = &x; break; }
        if (!a) {
            // With all 64 entries used, the next new answer replaces entry 0, the one after it
            // entry 1, and so on round the array.
            a = &g_session_queries.answers[g_session_queries.next_answer];
            g_session_queries.next_answer = (g_session_queries.next_answer + 1) % MARKET_CACHE_MAX;
        }
    }
    a->used = 1;
    a->result = result ? 1 : 0;
    std::memcpy(a->action, q.action, sizeof a->action);
    std::memcpy(a->kind, q.kind, sizeof a->kind);
    a->id = q.id;
}

// The reply of one question: "result" read as a JSON value, never as a
// substring. A reply that arrives while the question is being asked (a refused
// call) is kept for the asker instead of calling back.
static void market_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    RequestTag tag = request_tag_read(user);
    uint32_t slot = tag.slot;
    if (tag.kind != REQ_MARKET || slot >= MARKET_PENDING_MAX) return;
    // A copy, because the slot is freed before done runs; done can then ask again and get this
    // very slot.
    MarketQuestion q = g_session_queries.questions[slot];
    if (!q.used || q.generation != tag.generation || g_session_queries.generation != tag.generation) return;
    g_session_queries.questions[slot] = MarketQuestion{};
    bool result = false;
    // The body comes with a length, so it is copied with a terminator for json_get_bool. A null or
    // empty body gives false and is not cached, so a later question asks again.
    if (body && len > 0) {
        char *text = new char[len + 1];
        std::memcpy(text, body, len);
        text[len] = 0;
        result = json_get_bool(text, "result");
        delete[] text;
        answer_store(q, result);
    }
    if ((int)slot == g_session_queries.asking) g_session_queries.asked_result = result ? 1 : 0;
    else if (q.done) q.done(q.ticket, result);
}

// done is called only after a call was posted and MARKET_PENDING returned, not after a cached_only
// miss. MARKET_FALSE can mean a cached no, an invalid question, no session token or no free slot.
MarketAsk script_market_query(const char *action, const char *kind, int32_t id, MarketAnswerFn done, uint32_t ticket,
                              bool cached_only)
{
    const char *token = account_token();
    if (!action || !action[0] || id <= 0 || !token || !token[0]) return MARKET_FALSE;
    char k[32];
    market_kind_clean(kind, k);
    if (const MarketAnswer *a = answer_find(action, k, id)) return a->result ? MARKET_TRUE : MARKET_FALSE;
    if (cached_only) return MARKET_PENDING;
    int slot = -1;
    for (int i = 0; i < MARKET_PENDING_MAX; i++)
        if (!g_session_queries.questions[i].used) { slot = i; break; }
    // All 16 slots are taken: refused without a cache entry, so the same question can be asked
    // later.
    if (slot < 0) return MARKET_FALSE;
    MarketQuestion &q = g_session_queries.questions[slot];
    q = MarketQuestion{};
    q.used = 1;
    q.generation = g_session_queries.generation;
    utf8_copy_cut(q.action, sizeof q.action, action, sizeof q.action - 1);
    std::memcpy(q.kind, k, sizeof q.kind);
    q.id = id;
    q.done = done;
    q.ticket = ticket;
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", q.action);
    api_form_add_int(&f, "id", id);
    if (k[0]) api_form_add(&f, "kind", k);
    api_form_add(&f, "session_token", token);
    // Set just around the post, so market_reply knows that it runs inside it. asked_result must be
    // -1 beforehand, or an earlier question's answer would be returned for this one.
    g_session_queries.asking = slot;
    g_session_queries.asked_result = -1;
    api_post_async("script_market.php", &f, market_reply, request_tag_make(REQ_MARKET, (uint32_t)slot, q.generation));
    g_session_queries.asking = -1;
    if (g_session_queries.asked_result >= 0) return g_session_queries.asked_result ? MARKET_TRUE : MARKET_FALSE;
    return MARKET_PENDING;
}

MarketAsk script_player_owns_asset(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only)
{
    return script_market_query("owns", nullptr, id, done, ticket, cached_only);
}
MarketAsk script_player_owns_gamepass(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only)
{
    return script_market_query("owns", "gamepass", id, done, ticket, cached_only);
}
MarketAsk script_player_owns_badge(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only)
{
    return script_market_query("owns", "badge", id, done, ticket, cached_only);
}
MarketAsk script_player_created(const char *kind, int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only)
{
    return script_market_query("created", kind, id, done, ticket, cached_only);
}

// ---- queries of the local player ------------------------------------------------------------

bool player_is_wearing(int32_t item_id)
{
    if (item_id < 1) return false;
    const LocalLook *l = avatar_local_look();
    if (item_id == l->shirt || item_id == l->pants || item_id == l->head || item_id == l->package) return true;
    for (int32_t a : l->accessories)
        if (a == item_id) return true;
    for (int32_t e : l->emotes)
        if (e == item_id) return true;
    return false;
}

bool player_in_group(int32_t group_id)
{
    if (group_id <= 0) return false;
    const SessionIdentity *s = session_identity();
    int n = std::min<int>(s->group_count, JOIN_GROUP_MAX);
    for (int i = 0; i < n; i++)
        if (s->group_ids[i] == group_id) return true;
    return false;
}

bool player_in_group_rank(int32_t group_id, const char *rank_or_tag)
{
    if (group_id < 1 || !rank_or_tag || !rank_or_tag[0]) return false;
    const SessionIdentity *s = session_identity();
    int n = std::min<int>(s->group_count, JOIN_GROUP_MAX);
    // An entry of the group whose rank and tag both differ does not end the search; a later entry
    // may still match.
    for (int i = 0; i < n; i++) {
        if (s->group_ids[i] != group_id) continue;
        if (ascii_equal_nocase(s->group_ranks[i], rank_or_tag)) return true;
        if (s->group_tags[i][0] && ascii_equal_nocase(s->group_tags[i], rank_or_tag)) return true;
    }
    return false;
}

static const char *shape_name(int shape)
{
    switch (shape) {
    case 1: return "Sphere";
    case 2: return "Cylinder";
    case 3: return "Wedge";
    default: return "Box";
    }
}

const char *part_shape_name(int32_t id, bool *physical)
{
    InstanceStore *s = world_ctx()->store;
    if (!s) return nullptr;
    // Script parts are searched before bricks, except for -1. physical is written only when a
    // shape is found.
    if (id != -1) {
        for (const ScriptPart &p : s->parts) {
            if (!p.used || p.entity != id) continue;
            if (physical) *physical = p.collide != 0;
            return shape_name(p.shape);
        }
    }
    const Brick *b = brick_get(brick_index_of_entity(id));
    if (!b) return nullptr;
    if (physical) *physical = b->physical != 0;
    return shape_name(b->shape);
}

// ---- rays and the screen -------------------------------------------------------------------

// The entity whose body a physics hit names, -1 none.
static int32_t entity_of_body(int32_t body)
{
    EntityPool *pool = world_ctx()->pool;
    if (!pool || body == 0) return -1;
    int32_t used = std::min(pool->count, ENTITY_MAX);
    for (int32_t i = 0; i < used; i++)
        if (pool->slots[i].in_use && pool->slots[i].body == body) return i;
    return -1;
}

static Vec3 transform(const Mat4 &m, Vec3 v, double w)
{
    // w = 1 moves a point, translation included; w = 0 turns and scales a direction without moving
    // it.
    Vec4d r = mat4_mul_vec4(m, v.x, v.y, v.z, w);
    return {r.x, r.y, r.z};
}

// The ray against one entity's oriented box (its world matrix maps the unit
// cube onto it, so the ray's parameter is the same in both frames): the
// distance and the outward normal.
static bool ray_oriented_box(int32_t entity, Vec3 o, Vec3 d, float max_distance, float *t, Vec3 *normal)
{
    Mat4 world;
    entity_world_matrix(&world, world_ctx()->pool, entity);
    Mat4 inv = mat4_inverse(world);
    // The local direction stays unnormalised, which keeps t in world units. A cube 4 wide at the
    // origin, met from x = -5 along +x, gives local origin -1.25 and direction 0.25: the face at
    // -0.5 is reached at t = 3, world x = -2.
    Vec3 lo = transform(inv, o, 1.0), ld = transform(inv, d, 0.0);
    const float origin[3] = {(float)lo.x, (float)lo.y, (float)lo.z}, dir[3] = {(float)ld.x, (float)ld.y, (float)ld.z};
    const float centre[3] = {0, 0, 0}, half[3] = {0.5f, 0.5f, 0.5f};
    if (!ray_intersect_box(t, max_distance, origin, dir, centre, half)) return false;
    double p[3] = {origin[0] + dir[0] * *t, origin[1] + dir[1] * *t, origin[2] + dir[2] * *t};
    int axis = 0;
    // The hit lies on the face whose coordinate is largest in size: (-0.5, 0.2, 0.1) gives the
    // local normal (-1, 0, 0). The world matrix also scales, so the turned normal is normalised.
    for (int k = 1; k < 3; k++)
        if (std::fabs(p[k]) > std::fabs(p[axis])) axis = k;
    double ln[3] = {0, 0, 0};
    ln[axis] = p[axis] < 0 ? -1.0 : 1.0;
    *normal = vec3_normalize(transform(world, {ln[0], ln[1], ln[2]}, 0.0));
    return true;
}

ScriptRayHit script_raycast(Vec3 origin, Vec3 direction, float length, bool ignore_transparent)
{
    ScriptRayHit out = {};
    out.entity = -1;
    double dl = vec3_length(direction);
    // The comparisons are negated so that a NaN length or direction is refused too.
    if (!(dl >= 0.000001) || !(length > 0.0f) || !std::isfinite(length)) return out;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z)) return out;
    // With direction (0, 0, -300) a length of 100 casts 100 units, but 5000 casts 300.
    // screen_to_world_ray stores its depth in the direction's length.
    float ray_length = length < SCRIPT_RAY_LONG ? length : (float)dl;
    Vec3 dir = vec3_scale(direction, 1.0 / dl);
    WorldContext *w = world_ctx();
    PhysicsWorld *world = w->physics;
    CharacterController *c = character_local();
    // The ray must not stop on the player's own body. own_off records that this call switched it
    // off, and only then is it restored.
    bool own_off = world && c->body && physics_disable_collision(world, c->body);
    RaycastHit hit = {};
    if (world) {
        int32_t skipped[SCRIPT_RAY_TRANSPARENT_SKIPS];
        int skips = 0;
        // Switches off each translucent body in the way and casts again. A 25th one, or one that
        // cannot be switched off, ends the search with no physics hit.
        for (;;) {
            hit = physics_raycast(world, ray_length, origin, dir);
            if (!hit.hit || !ignore_transparent || !hit.body || !body_is_translucent(hit.body)) break;
            if (skips >= SCRIPT_RAY_TRANSPARENT_SKIPS || !physics_disable_collision(world, hit.body)) {
                hit = RaycastHit{};
                break;
            }
            skipped[skips++] = hit.body;
        }
        // Bodies switched off above must be restored before returning, or they would stay without
        // collision in the simulation.
        for (int i = 0; i < skips; i++) physics_restore_collision(world, skipped[i]);
    }
    if (own_off) physics_restore_collision(world, c->body);
    float best = ray_length;
    if (hit.hit) {
        out.hit = 1;
        for (int k = 0; k < 3; k++) out.position[k] = hit.position[k], out.normal[k] = hit.normal[k];
        out.distance = hit.distance;
        best = hit.distance;
        out.entity = entity_of_body(hit.body);
        // A body that is neither brick nor script part still counts as a hit and shortens the ray,
        // but its entity is withheld.
        out.kind = out.entity >= 0 && (brick_index_of_entity(out.entity) >= 0 || instance_is_script_part(out.entity))
                       ? SCRIPT_HIT_PART
                       : SCRIPT_HIT_OTHER;
        if (out.kind == SCRIPT_HIT_OTHER) out.entity = -1;
    }
    InstanceStore *s = w->store;
    auto take = [&](int32_t entity, float t, Vec3 n) {
        out.hit = 1;
        out.distance = t;
        best = t;
        Vec3 p = vec3_add(origin, vec3_scale(dir, t));
        out.position[0] = p.x, out.position[1] = p.y, out.position[2] = p.z;
        out.normal[0] = n.x, out.normal[1] = n.y, out.normal[2] = n.z;
        out.kind = SCRIPT_HIT_PART;
        out.entity = entity;
    };
    // Bricks and script parts are also tested by their boxes, so one the physics ray did not
    // report can still be hit. On a tie the earlier hit stays.
    if (s && w->pool) {
        for (int32_t i = 0; i < s->brick_count && i < BRICK_MAX; i++) {
            const SceneEntity *e = entity_get(w->pool, s->bricks[i].entity);
            if (!e || (ignore_transparent && e->opacity < 0.999f)) continue;
            float t;
            Vec3 n;
            if (ray_oriented_box(e->index, origin, dir, best, &t, &n) && t < best) take(e->index, t, n);
        }
        float t;
        int32_t entity;
        if (instance_raycast_parts(&t, &entity, ignore_transparent ? 1 : 0, (float)origin.x, (float)origin.y,
                                   (float)origin.z, (float)dir.x, (float)dir.y, (float)dir.z, best) &&
            t < best) {
            // instance_raycast_parts gives no normal, so the part's box is tested again, with
            // 0.001 of slack for rounding. If that misses, n stays straight up.
            Vec3 n = {0, 1, 0};
            float t2;
            ray_oriented_box(entity, origin, dir, best + 0.001f, &t2, &n);
            take(entity, t, n);
        }
    }
    return out;
}

// The orbit camera's view and projection, or the scripts' own camera while it overrides.
static void game_camera(Mat4 *view, Mat4 *proj, float *w, float *h)
{
    const SessionView *sv = session_view();
    *w = (float)std::max(sv->fb_width, 1), *h = (float)std::max(sv->fb_height, 1);
    float x, y, z, yaw, pitch, roll, fov;
    if (script_get_camera_override(world_ctx()->scripts, &x, &y, &z, &yaw, &pitch, &roll, &fov)) {
        *view = camera_view_from_angles(yaw, pitch, roll, {x, y, z});
        *proj = camera_projection(*w / *h, fov, 0.1f, 800.0f);
        return;
    }
    *view = camera_orbit_view(camera_main());
    *proj = camera_projection(*w / *h, script_get_camera_fov(world_ctx()->scripts), 0.1f, 800.0f);
}

void screen_to_world_ray(float x, float y, float depth, Vec3 *origin, Vec3 *direction)
{
    Vec3 o, d;
    camera_screen_ray(&o, &d, x, y);
    // The direction's length carries the depth: 50 gives a vector 50 long, while 1 or less,
    // infinity and NaN give 800, game_camera's far plane.
    double scale = depth > 1.0f && std::isfinite(depth) ? depth : 800.0;
    if (origin) *origin = o;
    if (direction) *direction = vec3_scale(vec3_normalize(d), scale);
}

bool world_to_screen(Vec3 point, float *sx, float *sy)
{
    Mat4 view, proj;
    float w, h;
    game_camera(&view, &proj, &w, &h);
    Mat4 vp = mat4_multiply(proj, view);
    Vec4d clip = mat4_mul_vec4(vp, point.x, point.y, point.z, 1.0);
    if (sx) *sx = 0;
    if (sy) *sy = 0;
    // Refuses a point behind the eye or almost at it, and NaN, before the division by w.
    if (!(clip.w > 0.001)) return false;
    double nx = clip.x / clip.w, ny = clip.y / clip.w;
    // Maps -1..1 to pixels with y turned downwards: nx = ny = 0.5 in an 800 by 600 frame gives
    // (600, 150). A point ahead but outside the frame gets coordinates too.
    if (sx) *sx = (float)((nx * 0.5 + 0.5) * w);
    if (sy) *sy = (float)((1.0 - (ny * 0.5 + 0.5)) * h);
    return nx >= -1.0 && nx <= 1.0 && ny >= -1.0 && ny <= 1.0;
}

// ---- music that scripts ask for -------------------------------------------------------------------

bool script_music_source_allowed(const char *source)
{
    if (!source || !source[0]) return false;
    const char *rest = nullptr;
    if (!ascii_ncasecmp(source, "http://", 7)) rest = source + 7;
    else if (!ascii_ncasecmp(source, "https://", 8)) rest = source + 8;
    else return !std::strstr(source, "://");   // a local name: the assets rule decides when it is read
    char host[256];
    // The host ends at the first /, ? or #, so an @ later in the path does not count.
    size_t n = std::strcspn(rest, "/?#");
    if (n == 0 || n >= sizeof host) return false;
    std::memcpy(host, rest, n);
    host[n] = 0;
    if (std::strchr(host, '@')) return false;   // no credentials in a script's address
    char *name = host;
    // Handled before the colon search, which would cut an IPv6 address at its first colon. A port
    // after the bracket is dropped: "[::1]:80" is parsed as "::1".
    if (name[0] == '[') {
        char *end = std::strchr(name, ']');
        if (!end) return false;
        *end = 0;
        name++;
        sockaddr_in6 a6 = {};
        a6.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, name, &a6.sin6_addr) != 1) return false;
        return !http_address_is_internal((const sockaddr *)&a6);
    }
    if (char *colon = std::strchr(name, ':')) *colon = 0;
    if (!name[0]) return false;
    size_t len = std::strlen(name);
    // One trailing dot is dropped before the comparisons, so "localhost." is refused like
    // "localhost".
    if (name[len - 1] == '.') name[--len] = 0;
    if (!ascii_casecmp(name, "localhost") || (len > 10 && !ascii_casecmp(name + len - 10, ".localhost"))) return false;
    sockaddr_in a4 = {};
    a4.sin_family = AF_INET;
    // inet_aton also reads short and hexadecimal forms, so "127.1" and "0x7f000001" are both
    // tested as 127.0.0.1.
    if (inet_aton(name, &a4.sin_addr)) return !http_address_is_internal((const sockaddr *)&a4);
    return true;   // a host name: the download connects only to public addresses
}
