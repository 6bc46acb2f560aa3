// Player replication: joins, looks, moves, badges, name colours and tracked
// poses of the other players in the place, their interpolation, and the
// local player's state 0x81, sent on change and at least every 0.15 s.
#include "net/protocol/players.h"

#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "avatar/tools.h"
#include "net/protocol/connection.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "net/protocol/wire.h"
#include "platform/utf8.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "world/instance.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// One local state as it went out in a 0x81, so that the next frame can be compared with it field
// by field. While valid is 0 nothing has been sent, and the next state goes out whatever it holds.
struct LocalSent {
    uint8_t valid;
    float pos[3], heading, vel[2], speed;
    int32_t state, seat;
    // At most 31; the tool bytes are compared and sent by this length, not by a terminator.
    uint8_t tool_len;
    char tool[32];
    double time;
};

// The remote players' records, and the local player's badges, look and the
// state last sent to the server.
static struct {
    // A record's index is also the slot number in the session view, the remote avatars and the
    // remote ragdolls, so a record must not change place while in use. A record without an entity
    // holds -1, because 0 counts as an entity index.
    PlayerRecord players[PLAYER_SLOTS];
    int count;
    uint8_t local_badges;
    float local_transparency;
    uint8_t local_name_coloured, local_name_rgb[3];
    LocalSent sent;
} g_players;

// Longest first: the first layout that fits wins, so the order decides when a length suits
// several.
static const int k_layouts[5] = {103, 99, 71, 39, 31};

// The look's numbers are stored with the highest byte first: 00 00 01 02 gives 258. The bytes are
// widened to unsigned before the shift, so a top byte of 128 or more does not overflow a signed
// int.
static int32_t get_be32(const uint8_t *at)
{
    return (int32_t)((uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3]);
}

// Gear ids of a layout that ends at offset o. They start at byte 27 with 4 bytes each: 11 ids end
// at 71, and the 32 bytes of emotes after them end at 103.
static int layout_gears(int o) { return o == 31 ? 1 : o == 39 || o == 71 ? 3 : o == 99 ? 10 : 11; }

// The 5 are the length byte and the four bytes of user id behind the name. The length is tested
// first, since p[o] exists only when len is greater than o.
static bool prefixed_name_fits(const uint8_t *p, uint32_t len, int o)
{
    return len > (uint32_t)o && p[o] <= 31 && len == (uint32_t)o + p[o] + 5;
}

// A length that fits a layout with a length-prefixed name and another layout
// without one (31 + 1 + 3 + 4 = 39) is read the way that keeps the name.
int player_record_name_offset(const uint8_t *p, uint32_t len)
{
    // A 39-byte record whose byte 31 is 3 matches here as 31 + 3 + 5, before the exact test below
    // could take it for the nameless 39 layout.
    for (int o : k_layouts)
        if (prefixed_name_fits(p, len, o)) return o;
    for (int o : k_layouts)
        if (len == (uint32_t)o) return o;
    // What remains has a name without a length byte, so the longest layout that fits is taken: 75
    // bytes give offset 71 and a tail of 4. Anything under 39 counts as the 31 layout, even when
    // it is shorter than that.
    if (len > 102) return 103;
    if (len > 98) return 99;
    if (len > 70) return 71;
    if (len < 39) return 31;
    return 39;
}

// Entries past the returned count stay as the caller left them, so the caller clears the array
// first.
int player_record_gear_ids(const uint8_t *p, uint32_t len, int32_t out[AVATAR_ACCESSORIES])
{
    int o = player_record_name_offset(p, len);
    NetReader r = net_reader(p, len);
    net_read_span(&r, 27);
    int n = 0;
    // Stops at the layout's gear count, at the end of the layout or at the end of the data,
    // whichever comes first.
    for (; n < layout_gears(o) && 27 + 4 * (n + 1) <= o; n++) {
        const uint8_t *at = net_read_span(&r, 4);
        if (!at) break;
        out[n] = get_be32(at);
    }
    return n;
}

void player_record_emote_ids(const uint8_t *p, uint32_t len, int32_t out[AVATAR_EMOTES])
{
    static const int32_t defaults[AVATAR_EMOTES] = {100, 101, 102, 0, 0, 0, 0, 0};
    std::memcpy(out, defaults, sizeof defaults);
    int o = player_record_name_offset(p, len);
    // The emotes follow the gears: 27 + 4 * 3 = 39, 27 + 4 * 10 = 67, 27 + 4 * 11 = 71. The 31 and
    // 39 layouts have none, and 0 leaves the defaults in place, as does a record too short for the
    // whole block.
    uint32_t at = o == 71 ? 39 : o == 99 ? 67 : o == 103 ? 71 : 0;
    if (!at || len < at + 4 * AVATAR_EMOTES) return;
    for (int i = 0; i < AVATAR_EMOTES; i++) out[i] = get_be32(p + at + 4 * i);
}

// Whatever lies past the layout is the name part. Name and user id are cleared first, so both are
// defined when the result is false.
bool player_record_name(const uint8_t *p, uint32_t len, char name[32], int32_t *user_id)
{
    int o = player_record_name_offset(p, len);
    name[0] = 0;
    *user_id = 0;
    if (len <= (uint32_t)o) return false;
    const uint8_t *tail = p + o;
    uint32_t n = len - (uint32_t)o;
    if (prefixed_name_fits(p, len, o)) {
        utf8_copy(name, 32, (const char *)tail + 1, tail[0]);
        *user_id = net_get_i32(tail + 1 + tail[0]);
        return true;
    }
    // Without a length byte the last four bytes count as a user id as soon as one of them is not
    // printable ASCII: "Bob" and four bytes with a zero among them give the name Bob and an id. If
    // all four are printable they belong to the name. The n > 3 test keeps the unsigned n - 4 from
    // wrapping.
    bool has_id = false;
    if (n > 3)
        for (uint32_t i = n - 4; i < n; i++)
            if (tail[i] < 0x20 || tail[i] > 0x7E) has_id = true;
    if (has_id) {
        *user_id = net_get_i32(tail + n - 4);
        n -= 4;
    }
    utf8_copy(name, 32, (const char *)tail, (int)n);
    return true;
}

// The record's colour text: a number sign and six hexadecimal digits.
static bool colour_text_valid(const char *c)
{
    bool hex = c[0] == '#';
    // The loop ends at the first character that fails, so a text without the number sign has no
    // digit looked at.
    for (int i = 1; i < 7 && hex; i++) hex = ascii_is_xdigit((unsigned char)c[i]);
    return hex;
}

// Decodes the fixed head (colour text at 4, ids from 11 to 26) and then the gears and emotes by
// layout. The head is read without a look at len, so callers must pass at least 27 bytes.
static void read_look(const uint8_t *p, uint32_t len, PlayerLook *look)
{
    const char *c = (const char *)p + 4;
    bool hex = colour_text_valid(c);
    for (int k = 0; k < 3; k++) {
        if (!hex) {
            // Colour text that is not valid gives the same light grey in all three channels.
            look->colour[k] = 0.918;
            continue;
        }
        // Two digits per channel: for #FF8000, k = 1 takes "80", which is 128 / 255, about 0.502.
        char two[3] = {c[1 + 2 * k], c[2 + 2 * k], 0};
        look->colour[k] = (double)std::strtol(two, nullptr, 16) / 255.0;
    }
    look->shirt = get_be32(p + 11);
    look->pants = get_be32(p + 15);
    look->head = get_be32(p + 19);
    // One number carries both style and package: 19 gives style 19 % 8 = 3 and package 19 / 8 = 2.
    // Negative values are divided as unsigned, so the style stays within 0..7 and the package is
    // not negative.
    int32_t sp = get_be32(p + 23);
    look->style = sp < 8 && sp >= 0 ? sp : (int32_t)((uint32_t)sp % 8u);
    look->package = sp < 8 && sp >= 0 ? 0 : (int32_t)((uint32_t)sp / 8u);
    // Needed because a short layout fills only its first gears; the others must read as 0.
    std::memset(look->gears, 0, sizeof look->gears);
    player_record_gear_ids(p, len, look->gears);
    player_record_emote_ids(p, len, look->emotes);
}

// The record may be a free one; callers that care test in_use. A -1 from player_find gives null.
PlayerRecord *player_get(int slot) { return slot >= 0 && slot < PLAYER_SLOTS ? &g_players.players[slot] : nullptr; }
int player_count() { return g_players.count; }
uint8_t player_local_badges() { return g_players.local_badges; }

// in_use has to be tested as well, because a freed record holds player id 0 and would match a
// search for 0.
int player_find(int32_t player_id)
{
    for (int i = 0; i < PLAYER_SLOTS; i++)
        if (g_players.players[i].in_use && g_players.players[i].player_id == player_id) return i;
    return -1;
}

static SceneEntity *player_entity(const PlayerRecord *r)
{
    EntityPool *pool = world_ctx()->pool;
    return pool && r->entity >= 0 ? entity_get(pool, r->entity) : nullptr;
}

// Mirrors a record into what picking and the avatar pass read.
static void publish(int slot)
{
    // The copy goes one way, so code that changes a mirrored field must call this afterwards. The
    // per-frame interpolation is the exception and writes its progress into the view itself.
    const PlayerRecord *r = &g_players.players[slot];
    RemotePlayer *v = &session_view()->players[slot];
    v->in_use = r->in_use;
    v->player_id = r->player_id;
    v->entity = r->in_use ? r->entity : -1;
    v->dead = r->dead;
    v->has_net_state = r->last_receive > 0;
    // A record that has had no move yet reports a finished one.
    v->interp_progress = r->active ? r->progress : 1.0f;
    for (int k = 0; k < 3; k++) {
        v->net_target[k] = r->target_pos[k];
        v->velocity[k] = r->velocity[k];
    }
    AvatarRemote *a = avatar_remote(slot);
    // A freed record still clears its session view entry above, but leaves the avatar slot alone;
    // player_remove has released that already.
    if (!a || !r->in_use) return;
    a->alive = 1;
    a->player_id = r->player_id;
    a->entity = r->entity;
    a->dead = r->dead;
    a->state = r->anim_state;
    a->style = r->look.style;
    a->package = r->look.package;
    a->transparency = r->transparency;
    std::memcpy(a->body_colour, r->look.colour, sizeof a->body_colour);
    std::memcpy(a->tool_name, r->tool_name, sizeof a->tool_name);
}

// Does nothing for a slot that is free or out of range, so a failed player_find may be passed
// straight in. The name tag and the entity go first, while the record still holds the name and
// index they need; publishing comes last, so the view shows the slot as empty.
void player_remove(int slot)
{
    PlayerRecord *r = player_get(slot);
    if (!r || !r->in_use) return;
    hud_set_name_color(hud_main(), r->name, false, 0, 0, 0);
    ragdoll_destroy(ragdoll_remote(slot));
    if (player_entity(r)) entity_free(world_ctx()->pool, r->entity);
    avatar_remote_release(slot);
    *r = PlayerRecord{};
    r->entity = -1;
    g_players.count--;
    publish(slot);
}

void remote_players_clear()
{
    for (int i = 0; i < PLAYER_SLOTS; i++) player_remove(i);
    g_players.count = 0;
}

// The players are removed one by one before the wipe, because their entities can only be freed
// while the records still name them. The wipe also clears sent.valid, so the next local state is
// sent at once.
void players_reset()
{
    remote_players_clear();
    g_players = {};
    for (PlayerRecord &r : g_players.players) r.entity = -1;
}

// Dresses a remote player: the clothing images whose ids changed (all of them
// for a new player), the body when its style or package changed, and the
// accessories, which keep the models of ids they already hold.
static void dress_remote(int slot, const PlayerLook &was, bool fresh)
{
    const PlayerRecord *r = &g_players.players[slot];
    // The new style and package must be in the avatar slot first, since composing the body is
    // given only the slot number.
    publish(slot);
    const int32_t before[3] = {was.shirt, was.pants, was.head}, now[3] = {r->look.shirt, r->look.pants, r->look.head};
    // Clothing and accessories are addressed by slot + 1, the body by the slot itself. A fresh
    // player needs the extra test because its old look is all zero, so an id of 0 would pass for
    // unchanged.
    for (int i = 0; i < 3; i++)
        if (fresh || before[i] != now[i]) avatar_clothing_request(slot + 1, i, now[i]);
    if (fresh) avatar_load_body_templates();
    if (fresh || was.style != r->look.style || was.package != r->look.package) avatar_compose_remote_body(slot);
    avatar_load_accessories(slot + 1, r->look.gears);
}

// A join for a player id already present renames and redresses that record and keeps its entity
// and pose. A new id takes the lowest free slot, and its entity is first placed by the first state
// update.
void net_on_player_joined(NetContext *, const uint8_t *p, uint32_t len)
{
    int32_t id = net_get_i32(p);
    char name[32];
    int32_t user_id;
    player_record_name(p, len, name, &user_id);
    int slot = player_find(id);
    bool fresh = slot < 0;
    if (fresh) {
        // The same user under another player id is a leftover of an earlier join and is removed
        // before a slot is sought, so its slot can be used again. A user id of 0 means the record
        // carried none and matches nobody.
        if (user_id != 0)
            for (int i = 0; i < PLAYER_SLOTS; i++)
                if (g_players.players[i].in_use && g_players.players[i].user_id == user_id) player_remove(i);
        for (int i = 0; i < PLAYER_SLOTS && slot < 0; i++)
            if (!g_players.players[i].in_use) slot = i;
        EntityPool *pool = world_ctx()->pool;
        int32_t e = slot >= 0 && pool ? entity_alloc(pool) : -1;
        // No free slot, no pool or no entity left: the join is dropped before a record is touched.
        if (e < 0) return;
        PlayerRecord *r = &g_players.players[slot];
        *r = PlayerRecord{};
        r->in_use = 1;
        r->player_id = id;
        r->entity = e;
        SceneEntity *se = entity_get(pool, e);
        for (int k = 0; k < 3; k++) se->size[k] = 0.5;
        g_players.count++;
    }
    PlayerRecord *r = &g_players.players[slot];
    std::memcpy(r->name, name, sizeof r->name);
    r->user_id = user_id;
    // Copied before read_look overwrites the look in place; dress_remote needs the old ids to see
    // what changed.
    PlayerLook was = r->look;
    read_look(p, len, &r->look);
    if (SceneEntity *se = player_entity(r)) std::memcpy(se->colour, r->look.colour, sizeof se->colour);
    dress_remote(slot, was, fresh);
}

void net_on_player_appearance(NetContext *net, const uint8_t *p, uint32_t len)
{
    int32_t id = net_get_i32(p);
    PlayerLook look;
    read_look(p, len, &look);
    // The local player has no record here, so its look goes to the local avatar instead. The id
    // must not be 0, even if the session's own id is 0 too.
    if (id != 0 && id == net->session->local_player_id) {
        LocalLook *l = avatar_local_look();
        l->style = look.style;
        l->package = look.package;
        std::memcpy(l->emotes, look.emotes, sizeof l->emotes);
        char colour[8] = {};
        // The local avatar takes the colour as text: seven characters and the terminating zero
        // fill the eight bytes.
        if (colour_text_valid((const char *)p + 4)) std::memcpy(colour, p + 4, 7);
        avatar_set_look(colour, look.shirt, look.pants, look.head, look.gears);
        return;
    }
    int slot = player_find(id);
    if (slot < 0) return;
    PlayerRecord *r = &g_players.players[slot];
    PlayerLook was = r->look;
    r->look = look;
    if (SceneEntity *se = player_entity(r)) std::memcpy(se->colour, look.colour, sizeof se->colour);
    dress_remote(slot, was, false);
}

// fmod keeps the sign, so negative angles are lifted by a turn: 725 gives 5, -90 gives 270.
static float wrap360(float a)
{
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360.0f : a;
}

// Start, target and entity all get the same pose, and the move is marked active but finished:
// interpolation skips it, while the next update may glide on from here. It does not publish; the
// caller does that when the views must follow.
void remote_player_set_pose(int slot, int32_t entity, float yaw, const double pos[3])
{
    PlayerRecord *r = player_get(slot);
    EntityPool *pool = world_ctx()->pool;
    SceneEntity *e = r && pool && entity >= 0 ? entity_get(pool, entity) : nullptr;
    if (!e) return;
    for (int k = 0; k < 3; k++) r->start_pos[k] = r->target_pos[k] = e->position[k] = pos[k];
    r->start_yaw = r->target_yaw = yaw;
    e->rotation[1] = yaw;
    r->active = 1;
    r->progress = 1.0f;
    r->last_receive = world_now();
}

// Applies one state message: the tool and animation value first, then death, revival or a move,
// then the seat. The fields after the heading are optional and taken by length; without a state
// byte the old state stays, without a seat the seat is 0.
void net_on_player_state(NetContext *, const uint8_t *p, uint32_t len)
{
    NetReader rd = net_reader(p, len);
    int slot = player_find(net_read_i32(&rd));
    if (slot < 0) return;
    PlayerRecord *r = &g_players.players[slot];
    float f[4];
    for (float &v : f) v = net_read_f32(&rd);
    // Checked before anything is stored, so a message with a value that is not finite leaves the
    // record as it was.
    for (float v : f)
        if (!std::isfinite(v)) return;
    int32_t state = len >= 21 ? net_read_u8(&rd) : r->anim_state;
    int32_t seat = len >= 25 ? net_read_i32(&rd) : 0;
    if (len >= 26) {
        uint32_t n = net_read_u8(&rd);
        if (n > 31) n = 31;
        // If the name is cut short, the name and all that follows it are ignored, but position and
        // state still count.
        if (net_remaining(&rd) >= n) {
            const uint8_t *t = net_read_span(&rd, n);
            char tool[32];
            utf8_copy(tool, sizeof tool, (const char *)t, (int)n);
            if (std::strcmp(tool, r->tool_name) != 0) {
                std::memcpy(r->tool_name, tool, sizeof tool);
                if (tool[0]) tool_mesh_request(tool);
            }
            if (net_remaining(&rd) >= 4) net_read_f32(&rd);
            if (net_remaining(&rd) >= 1) {
                // Fiftieths: a byte of 100 gives 2.0, and 255 gives 5.1. A smaller value than the
                // one held is passed over here, except that the avatar's speed takes the first one
                // whatever it is.
                float value = net_read_u8(&rd) / 50.0f;
                if (value > r->anim_value) r->anim_value = value;
                if (AvatarRemote *a = avatar_remote(slot)) {
                    if (!a->speed_known || value > a->speed) a->speed = value;
                    a->speed_known = 1;
                }
            }
        }
    }
    SceneEntity *e = player_entity(r);
    if (!e) return;
    // The message gives the body's centre, the entity stands at the feet: a height of 10 becomes
    // 7.375.
    double pos[3] = {f[0], f[1] - PLAYER_FEET_BELOW_CENTRE, f[2]};
    // Undoes the 270 that net_send_player_state subtracts: a facing of 90 travels as -180 and
    // comes back as 90.
    float yaw = wrap360(f[3] + 270.0f);
    double now = world_now();
    if (state == 6) {
        if (!r->dead) {   // later 6s change nothing
            r->dead = 1;
            AvatarRemote *a = avatar_remote(slot);
            // The ragdoll takes over from where the entity is drawn, with the velocity of the last
            // move, and not from the position in this message.
            avatar_ragdoll_start(ragdoll_remote(slot), &a->model, a->accessories, e->rotation[1], e->position,
                                 r->velocity);
        }
    } else if (r->dead) {
        // Any other state after a 6 brings the player back. It is placed at once, since a glide
        // would drag it from the place of death to the new one.
        r->dead = 0;
        ragdoll_destroy(ragdoll_remote(slot));
        remote_player_set_pose(slot, r->entity, yaw, pos);
    } else {
        // Seconds since the last accepted update. A first update, or two on the same clock value,
        // counts as 0.025 s, which also keeps the velocity below from dividing by zero.
        double d = r->last_receive > 0 ? now - r->last_receive : 0.0;
        if (d < 0.0001) d = 0.025;
        double dist2 = 0, rep2 = 0;
        for (int k = 0; k < 3; k++) {
            // dist2 is the way from the drawn position and decides between glide and jump; rep2 is
            // the way from the last target and detects repeats.
            dist2 += (pos[k] - e->position[k]) * (pos[k] - e->position[k]);
            rep2 += (pos[k] - r->target_pos[k]) * (pos[k] - r->target_pos[k]);
        }
        // Difference the short way round: 359 against 0 gives 539, wrapped to 179, less 180 is -1,
        // so 1 degree.
        float dyaw = std::fabs(wrap360(yaw - r->target_yaw + 180.0f) - 180.0f);
        // Within 0.3 studs and 2 degrees of the target counts as a repeat. last_receive stays too,
        // so the next real move is timed from the last accepted update.
        if (r->active && dist2 <= 256.0 && rep2 <= 0.09 && dyaw < 2.0f) return;   // a repeat changes nothing at all
        for (int k = 0; k < 3; k++) r->velocity[k] = (pos[k] - e->position[k]) / d;
        if (r->active && dist2 <= 256.0) {
            // An update that comes under 18 ms after the last, with the move unfinished, gets only
            // the time that move had left: a step of 0.1 at progress 0.6 leaves 0.04. The interval
            // average is not fed, so bunched messages do not shrink it.
            bool burst = r->last_receive > 0 && now - r->last_receive < 0.018 && r->progress < 0.99f;
            if (burst) {
                float s = r->step * (1.0f - r->progress);
                r->step = s > 0.02f ? s : 0.02f;
            } else {
                float sample = r->last_receive > 0 ? (float)(d < 0.02 ? 0.02 : d > 0.25 ? 0.25 : d) : 0.05f;
                // The average goes a fifth of the way to each sample: 0.05 and a sample of 0.1
                // give 0.06. The move then lasts 5 percent longer, 0.063, so it is still running
                // when the next update comes on time.
                r->interval = r->interval > 0 ? r->interval + (sample - r->interval) * 0.2f : sample;
                float s = r->interval * 1.05f;
                r->step = s < 0.028f ? 0.028f : s > 0.2f ? 0.2f : s;
            }
            for (int k = 0; k < 3; k++) {
                // Starting from the drawn position, not the old target, keeps the player from
                // jumping when a move is replaced halfway.
                r->start_pos[k] = e->position[k];
                r->target_pos[k] = pos[k];
            }
            r->start_yaw = wrap360((float)e->rotation[1]);
            // From 350 to 10 this gives 20 and a target of 370. The target may leave 0..360 on
            // purpose; interpolation wraps the result.
            float turn = wrap360(yaw - r->start_yaw + 180.0f) - 180.0f;   // the shorter way
            r->target_yaw = r->start_yaw + turn;
            r->progress = 0;
        } else {
            remote_player_set_pose(slot, r->entity, yaw, pos);
        }
    }
    r->last_receive = now;
    r->anim_state = state;
    // A seat counts only in state 8. Leaving it sets the id to 0, so sitting down again, even on
    // the same seat, restarts the sub-state.
    if (state == 8 && seat != 0) {
        if (seat != r->seat_id) r->seat_sub_state = 0;
        r->seat_id = seat;
    } else {
        r->seat_id = 0;
    }
    publish(slot);
}

// Moves each living player with an unfinished move along the straight line from start to target.
// With a step of 0.1 a frame of 0.016 s adds 0.16 to the progress. A laser hit only pauses this;
// the move goes on from the same progress afterwards.
void remote_players_interpolate(float dt)
{
    for (int i = 0; i < PLAYER_SLOTS; i++) {
        PlayerRecord *r = &g_players.players[i];
        bool hit = r->laser_hit > 0;   // counted down after the moves (remote_players_count_down)
        SceneEntity *e = r->in_use && !r->dead && !hit ? player_entity(r) : nullptr;
        if (!e || !r->active || r->progress >= 1.0f) continue;
        // A step under 0.028, zero included, runs as 0.05 s, so the division below is always
        // defined.
        float step = r->step < 0.028f ? 0.05f : r->step;
        r->progress += dt / step;
        // Held at 1 so that the last frame lands on the target and not beyond it.
        if (r->progress > 1.0f) r->progress = 1.0f;
        for (int k = 0; k < 3; k++) e->position[k] = r->start_pos[k] + (r->target_pos[k] - r->start_pos[k]) * r->progress;
        e->rotation[1] = wrap360(r->start_yaw + (r->target_yaw - r->start_yaw) * r->progress);
        session_view()->players[i].interp_progress = r->progress;
    }
}

// Ends exactly on 0 and not below: 0.05 less a frame of 0.1 gives 0.
static void count_down(float *t, float dt) { *t = dt < *t ? *t - dt : 0.0f; }

void remote_players_count_down(float dt)
{
    for (int i = 0; i < PLAYER_SLOTS; i++) {
        PlayerRecord *r = &g_players.players[i];
        if (!r->in_use) continue;
        count_down(&r->laser_hit, dt);
        if (AvatarRemote *a = avatar_remote(i)) count_down(&a->forcefield_time, dt);
    }
}

void net_on_player_left(NetContext *, const uint8_t *p, uint32_t)
{
    int32_t id = net_get_i32(p);
    // An id nobody holds becomes slot -1, which player_remove ignores.
    if (id != 0) player_remove(player_find(id));
}

void net_on_player_badges(NetContext *, const uint8_t *p, uint32_t)
{
    // An id that matches no remote player is taken as the local player; net_on_name_colour does
    // the same.
    int slot = player_find(net_get_i32(p));
    if (slot >= 0) g_players.players[slot].badges = p[4];
    else g_players.local_badges = p[4];
}

void net_on_name_colour(NetContext *net, const uint8_t *p, uint32_t)
{
    int slot = player_find(net_get_i32(p));
    float transparency = p[4] / 255.0f;
    uint8_t coloured = p[5] & 1;
    float r8 = p[6] / 255.0f, g8 = p[7] / 255.0f, b8 = p[8] / 255.0f;
    if (slot < 0) {
        g_players.local_transparency = transparency;
        g_players.local_name_coloured = coloured;
        std::memcpy(g_players.local_name_rgb, p + 6, 3);
        // Tags are coloured by name, so this waits until the session has one; the values are
        // stored above either way.
        if (net->session->player_name[0]) hud_set_name_color(hud_main(), net->session->player_name, coloured, r8, g8, b8);
        return;
    }
    PlayerRecord *r = &g_players.players[slot];
    r->transparency = transparency;
    r->name_coloured = coloured;
    std::memcpy(r->name_rgb, p + 6, 3);
    hud_set_name_color(hud_main(), r->name, coloured, r8, g8, b8);
    publish(slot);
}

// Tracked pose 0x1F from the server (little-endian):
//  0 i32 player id   4 u8 flags
//  then, only for the bits set: bit 1 head, bit 2 left hand, bit 3 right hand:
//  f32 position x, y, z, f32 quaternion x, y, z, w (28 bytes each); bit 4: f32
//  stated height, f32 stated span. Missing blocks read as zero position and
//  identity rotation. A block holding a non-finite number is dropped as if its
//  bit were clear.
static bool tracked_pose_read(const uint8_t *p, uint32_t n, int32_t *player, TrackedPose *out)
{
    *out = {};
    // The fourth component is w, so a missing block turns nothing.
    out->head_rot[3] = out->left_rot[3] = out->right_rot[3] = 1.0f;
    NetReader r = net_reader(p, n);
    int32_t id = net_read_i32(&r);
    uint8_t flags = net_read_u8(&r);
    // The size is worked out from the flags before any block is read: head, left hand and stated
    // sizes need 28 + 28 + 8 = 64 bytes after the 5 of the header. When short, player stays
    // untouched and out holds only the defaults.
    uint32_t need = 0;
    for (int bit : {POSE_HEAD, POSE_LEFT_HAND, POSE_RIGHT_HAND}) need += (flags & bit) ? 28 : 0;
    need += (flags & POSE_STATED) ? 8 : 0;
    if (r.bad || net_remaining(&r) < need) return false;
    *player = id;
    out->flags = flags;
    // The order of this table is the order of the blocks in the message.
    struct Block { int bit; float *pos, *rot; } blocks[] = {
        {POSE_HEAD, out->head_pos, out->head_rot},
        {POSE_LEFT_HAND, out->left_pos, out->left_rot},
        {POSE_RIGHT_HAND, out->right_pos, out->right_rot},
    };
    for (const Block &b : blocks) {
        if (!(flags & b.bit)) continue;
        float v[7];
        bool finite = true;
        // All seven values are read even after a bad one, so the reader stands at the next block.
        for (float &f : v) {
            f = net_read_f32(&r);
            finite = finite && std::isfinite(f);
        }
        if (!finite) {
            out->flags &= (uint8_t)~b.bit;
            continue;
        }
        memcpy(b.pos, v, 3 * sizeof(float));
        memcpy(b.rot, v + 3, 4 * sizeof(float));
    }
    // Height and span are kept together or dropped together.
    if (flags & POSE_STATED) {
        float h = net_read_f32(&r), s = net_read_f32(&r);
        if (std::isfinite(h) && std::isfinite(s)) {
            out->stated_height = h;
            out->stated_span = s;
        } else {
            out->flags &= (uint8_t)~POSE_STATED;
        }
    }
    return true;
}

int32_t net_read_tracked_pose(const uint8_t *p, uint32_t len, int32_t *player, TrackedPose *out)
{
    if (!tracked_pose_read(p, len, player, out)) return 0;
    // Taken from the message and not from out->flags, because a dropped block still took up its
    // bytes. Head and stated sizes give 5 + 28 + 8 = 41.
    uint8_t flags = p[4];   // the read checked that every announced block is there
    return 5 + ((flags & POSE_HEAD) ? 28 : 0) + ((flags & POSE_LEFT_HAND) ? 28 : 0) +
           ((flags & POSE_RIGHT_HAND) ? 28 : 0) + ((flags & POSE_STATED) ? 8 : 0);
}

void net_on_tracked_pose(NetContext *net, const uint8_t *p, uint32_t len)
{
    int32_t id = 0;
    TrackedPose pose{};
    if (!net_read_tracked_pose(p, len, &id, &pose) || id == 0 || id == net->session->local_player_id) return;
    int slot = player_find(id);
    AvatarRemote *a = avatar_remote(slot);
    if (!a) return;
    a->has_tracked_pose = pose.flags & POSE_PRESENT;
    a->pose = pose;
    // Stated sizes replace the calibration each time they come. The default is set only when there
    // is none, so a pose without them does not undo an earlier statement.
    if (pose.flags & POSE_STATED) avatar_calibration_from_user(&a->calibration, &pose);
    else if (!a->calibration.valid) avatar_calibration_default(&a->calibration);
}

void net_send_tracked_pose(GameConnection *c, const TrackedPose *pose)
{
    // Room for the largest message: flags, three blocks and the stated pair, 93 bytes.
    uint8_t p[1 + 3 * 28 + 8];
    uint32_t n = 1;
    p[0] = (uint8_t)(pose->flags | POSE_PRESENT);
    const float *blocks[3][2] = {{pose->head_pos, pose->head_rot}, {pose->left_pos, pose->left_rot},
                                 {pose->right_pos, pose->right_rot}};
    for (int b = 0; b < 3; b++) {
        // 2, 4 and 8 for head, left and right hand, in the order the reader expects.
        if (!(p[0] & (2 << b))) continue;
        for (int k = 0; k < 3; k++, n += 4) net_put_f32(p + n, blocks[b][0][k]);
        for (int k = 0; k < 4; k++, n += 4) net_put_f32(p + n, blocks[b][1][k]);
    }
    if (p[0] & POSE_STATED) {
        net_put_f32(p + n, pose->stated_height);
        net_put_f32(p + n + 4, pose->stated_span);
        n += 8;
    }
    net_send(c, 0x1F, p, n);
}

// Local state 0x81, skipped while nothing changed and less than 0.15 s passed.
void net_send_player_state(NetContext *net)
{
    const CharacterController *c = character_local();
    if (!world_is_loaded() || c->dead) return;
    if (net->session->freecam_mode == 1 && !net->session->freecam_active) return;
    const AvatarModel *m = avatar_local_model();
    // Starts as all zero, so without a tool the length is 0 and the name comparison below passes.
    LocalSent now{};
    for (int k = 0; k < 3; k++) now.pos[k] = (float)c->position[k];
    now.heading = c->facing_yaw - 270.0f;
    now.state = m->state;
    now.seat = 0;   // no seat reaches the character yet
    if (const char *tool = hotbar_equipped_tool_name()) {
        size_t n = std::strlen(tool);
        // The receiver accepts 31 bytes at most, and the packet buffer is sized for the same
        // limit.
        now.tool_len = (uint8_t)(n > 31 ? 31 : n);
        std::memcpy(now.tool, tool, now.tool_len);
    }
    now.vel[0] = c->last_horizontal_velocity[0];
    now.vel[1] = c->last_horizontal_velocity[1];
    // A value that is not a number would pass through both comparisons of the clamp below, so it
    // is replaced first.
    float speed = std::isfinite(m->speed) ? m->speed : 0.0f;
    now.speed = speed < -200.0f ? -200.0f : speed > 200.0f ? 200.0f : speed;
    now.time = world_now();
    const LocalSent &last = g_players.sent;
    // The comparison is with the last state sent, not with the last frame, so slow drift adds up
    // until it passes a limit. The position limit is 0.02 studs, squared to 0.0004. The tool
    // lengths are compared before the bytes, since only then is tool_len right for both.
    if (last.valid) {
        float d2 = 0;
        for (int k = 0; k < 3; k++) d2 += (now.pos[k] - last.pos[k]) * (now.pos[k] - last.pos[k]);
        float v2 = (now.vel[0] - last.vel[0]) * (now.vel[0] - last.vel[0]) +
                   (now.vel[1] - last.vel[1]) * (now.vel[1] - last.vel[1]);
        if (d2 < 0.0004f && std::fabs(now.heading - last.heading) < 0.35f && now.state == last.state &&
            now.seat == last.seat && now.tool_len == last.tool_len &&
            std::memcmp(now.tool, last.tool, now.tool_len) == 0 && v2 < 0.0004f &&
            std::fabs(now.speed - last.speed) < 0.15f && now.time - last.time < 0.15)
            return;
    }
    // Fixed part: 12 position, 4 heading, 1 state, 4 seat, 1 name length and 12 for velocity and
    // speed, 34 in all.
    uint8_t p[34 + 31];
    for (int k = 0; k < 3; k++) net_put_f32(p + 4 * k, now.pos[k]);
    net_put_f32(p + 12, now.heading);
    p[16] = (uint8_t)now.state;
    net_put_i32(p + 17, now.state == 8 ? now.seat : 0);
    p[21] = now.tool_len;
    std::memcpy(p + 22, now.tool, now.tool_len);
    // These follow the name without padding: a five-letter tool puts them at 27, 31 and 35, and
    // the message is 39 bytes long.
    net_put_f32(p + 22 + now.tool_len, now.vel[0]);
    net_put_f32(p + 26 + now.tool_len, now.vel[1]);
    net_put_f32(p + 30 + now.tool_len, now.speed);
    net_send(net->connection, 0x81, p, 34u + now.tool_len);
    // Reached only after a send, so a skipped frame leaves the stored state and its time alone and
    // the 0.15 s run from the last message.
    now.valid = 1;
    g_players.sent = now;
}
