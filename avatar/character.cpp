// Character controller: one kinematic box moved by closest-hit ray casts. The
// body is taken out of collision while the controller probes the world, so the
// rays see only other bodies; the result is teleported to the body at the end.
#include "avatar/character.h"

#include "avatar/camera.h"

#include <algorithm>
#include <cmath>

namespace {

// Shorthand for the half height. c->position is the box's centre, so the feet are at y - HH and
// the top of the head at y + HH throughout.
constexpr double HH = CHARACTER_HALF_HEIGHT;
constexpr double CORNER_DISTANCE = 1.118033988749895;  // |(1, 0.5)|

// Local probe patterns (a sideways, b front to back), turned by the facing.
constexpr double GROUND_PROBE[5][2] = {{0, 0}, {0.85, 0.425}, {-0.85, 0.425}, {0.85, -0.425}, {-0.85, -0.425}};
// Drawn in further than the ground pattern, so the rays up start well inside the sides and a wall
// the character leans on is less likely to read as a ceiling.
constexpr double HEAD_PROBE[5][2] = {{0, 0}, {0.75, 0.375}, {-0.75, 0.375}, {0.75, -0.375}, {-0.75, -0.375}};
constexpr double BOX_CORNERS[4][2] = {{1, 0.5}, {-1, 0.5}, {1, -0.5}, {-1, -0.5}};

// Size of the kept-ray buffer, not a limit on casting: keep_ray goes on counting past it, and
// readers clamp the count.
constexpr int KEPT_RAYS = 256;

// The local player's controller, and what the ray filter needs during one update.
struct {
    // The record character_local hands out. The helpers below take a controller as an argument but
    // still rely on the update block next to it, so they work only inside character_update, which
    // fills that block first.
    CharacterController local;
    // What the ray filter needs during one update, and the update's rays for measuring.
    struct {
        PhysicsWorld *world;
        // The character's own body. other() rejects hits on it, which still matters if it could
        // not be taken out of the queries.
        int32_t own;
        // Position at the start of the update, before riding along and before the sweeps.
        // brushes_past measures against this, not against the position as it changes.
        double held[3];
        // Rays cast so far in this update; may run past KEPT_RAYS.
        int32_t rays;
        // The finished count, copied from rays at each exit of character_update so that readers do
        // not see a half-done one.
        int32_t last_rays;
        CharacterRay kept[KEPT_RAYS];
    } update;
} g_character;

struct Horizontal { double x, z; };

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
bool finite_vec(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// fmod keeps the sign of its first argument, hence the correction: 630 gives 270, and -90 stays
// -90 until 360 is added, which gives 270.
double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    return a;
}

// A facing's cosine and sine, taken once for all the offsets a probe pattern turns.
struct Facing { double c, s; };
Facing facing(double theta) { return {std::cos(theta), std::sin(theta)}; }

// Local pattern offset (a, b) turned by the facing around (x, z).
Horizontal turn(Facing f, double a, double b) { return {a * f.c - b * f.s, a * f.s + b * f.c}; }

// True for a hit on something else than the character. A hit that names body 0 also passes while
// own is nonzero, so callers check the body before looking it up.
bool other(const RaycastHit &h) { return h.hit && h.body != g_character.update.own; }

// Fast bodies brushing the head or overhead are ignored, so that a moving platform the
// character rides under or beside does not shove it around. v: the hit body's velocity.
bool brushes_past(const RaycastHit &h, Vec3 v)
{
    // The hit's normal decides which rule applies: floor-like faces (ny above 0.45) are ignored
    // only well above the feet, undersides (ny below -0.2) from just below the centre upward, and
    // everything else by the stricter test in second.
    auto &update = g_character.update;
    // Squared speed, so bodies slower than 0.2 units per second always count as solid.
    if (vec3_dot(v, v) < 0.04) return false;
    double y = update.held[1], feet = y - HH, ny = h.normal[1];
    // The hit lies in the top 0.55 of the box or higher, the body's centre is above the
    // character's, and the surface is within 0.25 of the ray's start.
    auto second = [&]() {
        Vec3 c = physics_get_position(update.world, h.body);
        return h.position[1] > (y + HH) - 0.55 && c.y > y && h.distance < 0.25;
    };
    if (ny > 0.45) return h.position[1] > feet + 0.95 && second();
    if (ny < -0.2) return h.position[1] > y - 0.15;
    return second();
}

// Stores the ray while there is room and counts it either way, so the count stays true even when
// the buffer is full.
void keep_ray(const CharacterRay &r)
{
    auto &update = g_character.update;
    if (update.rays < KEPT_RAYS) update.kept[update.rays] = r;
    update.rays++;
}

// Rays that do not depend on one another, cast through one query of the world (each
// answered as if cast alone); a fast body brushing past reads as a miss. A body met by
// several of them is looked up once.
void character_raycasts(const CharacterRay *rays, int n, RaycastHit *out)
{
    // Works through the rays in groups of up to 64, the size of the stack array, writing out[i]
    // for rays[i]. With n at 0 nothing is cast, which depenetrate relies on when no surface was
    // found around the character.
    auto &update = g_character.update;
    PhysicsRay cast[64];
    int done = 0;
    while (done < n) {
        int m = std::min(n - done, 64);
        for (int i = 0; i < m; i++) {
            const CharacterRay &r = rays[done + i];
            keep_ray(r);
            cast[i] = PhysicsRay{r.origin, r.direction, (float)r.length};
        }
        physics_raycasts(update.world, cast, m, out + done);
        // Body 0 is skipped below, so starting at 0 cannot match a real body before its velocity
        // has been read. Only consecutive hits on one body share the lookup.
        int32_t last = 0;
        Vec3 v = {0, 0, 0};
        for (int i = 0; i < m; i++) {
            RaycastHit &h = out[done + i];
            if (!h.hit || h.body == 0 || h.body == update.own) continue;
            if (h.body != last) v = physics_get_linear_velocity(update.world, last = h.body);
            // The hit is cleared rather than cast again from beyond, so whatever stands behind the
            // fast body is not seen by this ray either.
            if (brushes_past(h, v)) h = RaycastHit{};
        }
        done += m;
    }
}

RaycastHit character_raycast(Vec3 origin, Vec3 dir, double max_distance)
{
    // A batch of one, so single rays get the same counting and the same filter for fast bodies as
    // the batched ones.
    const CharacterRay ray = {origin, dir, max_distance};
    RaycastHit h;
    character_raycasts(&ray, 1, &h);
    return h;
}

RaycastHit cast_h(double x, double y, double z, Horizontal d, double len)
{
    return character_raycast({x, y, z}, {d.x, 0, d.z}, len);
}

RaycastHit cast_up(double x, double y, double z, double len) { return character_raycast({x, y, z}, {0, 1, 0}, len); }
RaycastHit cast_down(double x, double y, double z, double len) { return character_raycast({x, y, z}, {0, -1, 0}, len); }

// The same rays, for a batch.
CharacterRay ray_h(double x, double y, double z, Horizontal d, double len) { return {{x, y, z}, {d.x, 0, d.z}, len}; }
CharacterRay ray_up(double x, double y, double z, double len) { return {{x, y, z}, {0, 1, 0}, len}; }
CharacterRay ray_down(double x, double y, double z, double len) { return {{x, y, z}, {0, -1, 0}, len}; }

// Half the box's width at right angles to the direction u, the counterpart of
// character_box_extent. With theta 0, moving along z gives 1 and moving along x gives 0.5. The
// probes use it to spread their side rays across the front of the moving box.
double extent_across(double theta, Horizontal u)
{
    double phi = std::atan2(u.x, u.z) - theta;
    return std::fabs(0.5 * std::sin(phi)) + std::fabs(std::cos(phi));
}

// The hit's normal flattened to the ground plane and brought to unit length. A floor or a flat
// ceiling has almost no horizontal part; usable is then false and the caller must fall back on its
// own direction or give up.
Horizontal horizontal_normal(const RaycastHit &h, bool *usable)
{
    double l = std::hypot(h.normal[0], h.normal[2]);
    *usable = l > 0.001;
    if (!*usable) return {0, 0};
    return {h.normal[0] / l, h.normal[2] / l};
}

// Casts five rays down from the height of the centre and keeps the highest acceptable surface, so
// a box half over an edge stands on the higher side. height is where the centre belongs when
// standing there, not the height of the surface. Both outputs are left untouched when the result
// is false.
bool character_probe_ground(double theta, const double pos[3], double max_drop, double *height, int32_t *body)
{
    double feet = pos[1] - HH, best = -INFINITY;
    int32_t best_body = 0;
    const Facing f = facing(theta);
    CharacterRay rays[5];
    RaycastHit hits[5];
    for (int i = 0; i < 5; i++) {
        Horizontal o = turn(f, GROUND_PROBE[i][0], GROUND_PROBE[i][1]);
        // HH reaches from the centre to the feet and max_drop below them; the 0.15 on top keeps
        // surfaces at the limit from being lost to rounding.
        rays[i] = ray_down(pos[0] + o.x, pos[1], pos[2] + o.z, HH + max_drop + 0.15);
    }
    character_raycasts(rays, 5, hits);
    for (const RaycastHit &h : hits) {
        // A normal of 0.4 or less upward is a slope steeper than about 66 degrees, which does not
        // count as ground.
        if (!other(h) || h.normal[1] <= 0.4) continue;
        double below = feet - h.position[1];
        // below is negative for a surface above the feet. Up to 0.05 of sinking in is accepted and
        // corrected by the new height; anything higher is left to the step probe.
        if (below < -0.05 || below > max_drop) continue;
        if (h.position[1] > best) {
            best = h.position[1];
            best_body = h.body;
        }
    }
    if (best == -INFINITY) return false;
    *height = best + HH;
    *body = best_body;
    return true;
}

// Records the body stood on together with its generation and present position. The next update
// compares the generation to notice a handle that was reused, and the position to learn how far to
// carry the character. Body 0, the character's own body and an invalid body clear the whole
// record.
void character_set_ground_body(CharacterController *c, int32_t body)
{
    BodyInfo info = {};
    if (body != 0 && body != g_character.update.own) info = physics_body_info(g_character.update.world, body);
    if (info.valid) {
        c->ground_body = body;
        c->ground_body_generation = physics_body_generation(g_character.update.world, body);
        for (int i = 0; i < 3; i++) c->ground_body_position[i] = info.position[i];
        c->ground_body_valid = 1;
    } else {
        c->ground_body = 0;
        c->ground_body_generation = 0;
        c->ground_body_position[0] = c->ground_body_position[1] = c->ground_body_position[2] = 0;
        c->ground_body_valid = 0;
    }
}

// Second chance for a character that was grounded but that vertical_move could not land. It first
// looks for ground as far as 1.5 below the feet, which keeps the character down on descending
// steps and slopes instead of launching it off each edge. A character already in the air gets no
// such pull.
bool character_settle(CharacterController *c, bool was_grounded, double theta)
{
    if (!was_grounded) return false;
    double height;
    int32_t body;
    if (character_probe_ground(theta, c->position, 1.5, &height, &body)) {
        c->grounded = 1;
        c->velocity[1] = 0;
        c->climbing = 0;
        c->position[1] = height;
        character_set_ground_body(c, body);
        return true;
    }
    // Wedged: a corner of the box inside something holds the character up.
    double feet = c->position[1] - HH;
    // Rays go from the centre line out to the four corners at the feet, the middle and near the
    // head.
    const double heights[3] = {feet, feet + 2.425, feet + 4.85};
    const Facing f = facing(theta);
    for (double y : heights) {
        for (const auto &k : BOX_CORNERS) {
            Horizontal o = turn(f, k[0], k[1]);
            Horizontal d = {o.x / CORNER_DISTANCE, o.z / CORNER_DISTANCE};
            RaycastHit h = cast_h(c->position[0], y, c->position[2], d, 0.05 + CORNER_DISTANCE);
            // The hit must be at least 0.02 inside the corner, that is nearer than about 1.098, so
            // a wall that merely touches the box does not hold the character up. The position and
            // the ground body are left as they were.
            if (other(h) && h.distance < CORNER_DISTANCE - 0.02) {
                c->velocity[1] = 0;
                c->grounded = 1;
                c->climbing = 0;
                return true;
            }
        }
    }
    return false;
}

// Looks for a ledge between 0.01 and 1.58 above the feet. Something must block a ray at foot
// level, the space at 1.55 must be open, and a ray down must then find a walkable top. The first
// top found is taken, not the highest. height receives the centre height for standing there; pos
// is not changed, so the caller does the lifting.
bool character_probe_step(const Horizontal *wall_normal, double *height, double ahead, double across,
                          const double pos[3], Horizontal u)
{
    Horizontal dirs[4];
    int n = 0;
    dirs[n++] = u;
    // The world axes are tried as well when u leans on them noticeably, and below also the way
    // straight into the wall, because a step met at an angle may be missed along u alone.
    if (std::fabs(u.x) > 0.2) dirs[n++] = {u.x > 0 ? 1.0 : -1.0, 0};
    if (std::fabs(u.z) > 0.2) dirs[n++] = {0, u.z > 0 ? 1.0 : -1.0};
    if (wall_normal && std::hypot(wall_normal->x, wall_normal->z) > 0.05) {
        double l = std::hypot(wall_normal->x, wall_normal->z);
        dirs[n++] = {-wall_normal->x / l, -wall_normal->z / l};
    }
    // The centre line comes first, then both sides drawn in to 0.85, so a step under only one side
    // of the box is found too.
    const double lateral[3] = {0, -0.85 * across, 0.85 * across};
    Horizontal perp = {-u.z, u.x};
    double feet = pos[1] - HH;
    Horizontal tried[4];
    int distinct = 0;
    for (int i = 0; i < n; i++) {
        double l = std::hypot(dirs[i].x, dirs[i].z);
        if (l < 0.001) continue;
        Horizontal d = {dirs[i].x / l, dirs[i].z / l};
        // A way tried already (walking along an axis gives that axis twice) casts the same rays again.
        bool again = false;
        for (int k = 0; k < distinct; k++) again = again || (tried[k].x == d.x && tried[k].z == d.z);
        if (again) continue;
        tried[distinct++] = d;
        for (double off : lateral) {
            double px = pos[0] + perp.x * off, pz = pos[2] + perp.z * off;
            RaycastHit low = cast_h(px, feet + 0.05, pz, d, ahead + 0.45);
            // ahead is the box's reach along u, so this accepts a riser up to 0.3 beyond the front
            // of the box.
            if (!other(low) || low.distance > ahead + 0.3) continue;
            RaycastHit high = cast_h(px, feet + 1.55, pz, d, ahead + 0.55);
            if (other(high) && high.distance <= ahead + 0.3) continue;  // a wall, not a step
            // The nearest samples catch narrow treads, the farther ones treads whose edge lies a
            // little past the box.
            const double reach[4] = {ahead + 0.08, ahead + 0.28, ahead + 0.48, ahead + 0.72};
            for (double r : reach) {
                // Starts 1.85 above the feet, clear of the highest step accepted, and ends 0.2
                // below them.
                RaycastHit down = cast_down(px + d.x * r, feet + 1.85, pz + d.z * r, 2.05);
                if (!other(down) || down.normal[1] <= 0.4) continue;
                double rise = down.position[1] - feet;
                if (rise > 0.01 && rise <= 1.58) {
                    *height = down.position[1] + HH;
                    return true;
                }
            }
        }
    }
    return false;
}

// The ten forward distances, feet + 0.55 upward in steps of 0.5, for the truss test.
void climb_distances(const double pos[3], Horizontal u, double out[10])
{
    // The samples run from 0.55 to 5.05 above the feet. A miss reads as the full 1.2, which
    // climb_truss_pattern takes for a gap.
    double feet = pos[1] - HH;
    CharacterRay rays[10];
    RaycastHit hits[10];
    for (int i = 0; i < 10; i++) rays[i] = ray_h(pos[0], feet + 0.55 + 0.5 * i, pos[2], u, 1.2);
    character_raycasts(rays, 10, hits);
    for (int i = 0; i < 10; i++) out[i] = other(hits[i]) ? hits[i].distance : 1.2;
}

bool is_rung(const BodyInfo &b)
{
    const double *e = b.half_extents;
    double smallest = std::min({e[0], e[1], e[2]});
    return b.valid && e[1] >= 0.08 && e[1] <= 0.65 && smallest >= 0.06 && std::max(e[0], e[2]) >= 0.25;
}

// Climbs from rung to rung with rays up at (x, z) and accepts a stack of at least four rungs, 5
// units or taller. Bars 0.5 high set 1.5 apart give tops at 0.5, 2, 3.5 and 5 above the lowest
// bottom, so four of them just pass with three added.
bool climb_rung_ladder(int32_t body, double x, double z)
{
    if (body == 0) return false;
    BodyInfo first = physics_body_info(g_character.update.world, body);
    // The lowest bar must also be wider than it is high, by a factor of 1.2.
    if (!is_rung(first) || std::max(first.half_extents[0], first.half_extents[2]) < 1.2 * first.half_extents[1])
        return false;
    double bottom = first.position[1] - first.half_extents[1];
    double top = first.position[1] + first.half_extents[1];
    int added = 0;
    for (int i = 0; i < 8; i++) {
        RaycastHit close = cast_up(x, top + 0.04, z, 1.6);
        // Something less than 0.45 above the rung leaves no gap, so a wall of stacked bricks is
        // not taken for a ladder.
        if (other(close) && close.distance < 0.45) return false;
        RaycastHit next = cast_up(x, top + 0.5, z, 2.2);
        BodyInfo b = {};
        if (other(next) && next.body != 0) b = physics_body_info(g_character.update.world, next.body);
        // The next bar must sit roughly above the first one. Comparing with the first and not the
        // previous keeps a staircase from drifting away and still counting.
        if (is_rung(b) && std::hypot(b.position[0] - first.position[0], b.position[2] - first.position[2]) <= 1.2) {
            top = b.position[1] + b.half_extents[1];
            added++;
            continue;
        }
        // A missing next rung ends the ladder. That is fine once three were added above the first;
        // the total height still has to pass below.
        if (added < 3) return false;
        break;
    }
    return top >= bottom + 5.0;
}

// Ladder test at a point hit on a rung's face: taken a little inside the face,
// because a hit point rounds to either side of it and the rays up must meet the
// rungs above.
bool rung_ladder_at(const RaycastHit &h, Horizontal u)
{
    return other(h) && climb_rung_ladder(h.body, h.position[0] + u.x * 0.02, h.position[2] + u.z * 0.02);
}

bool rung_ladder_ahead(const double pos[3], double from_y, Horizontal u, double len)
{
    return rung_ladder_at(cast_h(pos[0], from_y, pos[2], u, len), u);
}

// Sweeps the box by (dx, dz), lifting it onto a step where may_step allows. True means blocked:
// pos then rests at the contact and out_hit describes the wall. On false out_hit is untouched.
// stepped is shared by the two sweeps of a frame, so the character climbs at most one step per
// update.
bool character_move_axis(double pos[3], bool may_step, bool *stepped, RaycastHit *out_hit, double theta,
                         double dx, double dz)
{
    double w = std::hypot(dx, dz);
    // Too short a move to give a reliable direction; it is dropped and reads as not blocked.
    if (w < 0.001) return false;
    Horizontal u = {dx / w, dz / w};
    double ext = character_box_extent(theta, u.x, u.z), across = extent_across(theta, u);

    double d10[10];
    climb_distances(pos, u, d10);
    double feet = pos[1] - HH;
    // Tested before any step, because the lowest rung or truss bar would otherwise look like a
    // step. Blocking here is what lets horizontal_move hand the wall to climb_start_test.
    bool climbable = climb_truss_pattern(d10) || rung_ladder_ahead(pos, pos[1], u, ext + 1.5) ||
                     rung_ladder_ahead(pos, feet + 0.85, u, ext + 1.5);

    double low;
    bool try_step = may_step && !climbable;
    if (climbable) {
        // low is where the sweep's lowest rays start. After a step it is raised to 1.58 above the
        // feet, so the next riser of a staircase does not stop the move onto this one.
        low = feet + ((may_step && *stepped) ? 1.58 : 0.08);
    } else if (may_step) {
        if (!*stepped) {
            double h;
            if (character_probe_step(nullptr, &h, ext, across, pos, u)) {
                pos[1] = h;
                *stepped = true;
                low = h - HH + 1.58;
            } else {
                low = feet + 0.08;
            }
        } else {
            low = feet + 1.58;
        }
    } else {
        low = feet + 0.08;
    }

    feet = pos[1] - HH;
    // Keeps the rays spread over at least 0.1 even if low ends up near or above the head.
    double high = std::max(low + 0.1, pos[1] + HH);
    // The side rays stay at 0.9 of the half width, so a wall the character slides along is not
    // caught by them.
    const double lateral[3] = {0, -0.9 * across, 0.9 * across};
    Horizontal perp = {-u.z, u.x};
    RaycastHit best = {};
    double best_free = INFINITY;
    CharacterRay rays[30];
    RaycastHit hits[30];
    for (int k = 0; k < 10; k++) {
        // Ten heights from low to high, both ends included, with three rays each. Their length
        // covers the box's reach, the move and 0.05 more.
        double y = low + (high - low) * k / 9.0;
        for (int j = 0; j < 3; j++)
            rays[k * 3 + j] = ray_h(pos[0] + perp.x * lateral[j], y, pos[2] + perp.z * lateral[j], u, w + ext + 0.05);
    }
    character_raycasts(rays, 30, hits);
    for (const RaycastHit &h : hits) {
        if (!other(h)) continue;
        double ny = h.normal[1];
        // Surfaces this flat are floors or ramps, which vertical_move deals with.
        if (ny > 0.48) continue;
        // Steep slopes, with a normal between 0.22 and 0.48 upward, block only from 1.38 above the
        // feet; lower down they are let through.
        if (!(ny <= 0.22 || h.position[1] - feet >= 1.38)) continue;
        double nl = std::hypot(h.normal[0], h.normal[2]);
        if (nl < 0.001) continue;
        // The surface must face against the motion. One seen nearly edge-on, or facing the same
        // way, does not stop the character.
        if ((u.x * h.normal[0] + u.z * h.normal[2]) / nl > -0.18) continue;
        // On a sweep along x, a wall whose normal points mostly along z is one to slide past, not
        // one to stop at. The next line does the same for a sweep along z.
        if (std::fabs(dz) < 1e-4 && std::fabs(h.normal[0]) < 0.35) continue;
        if (std::fabs(dx) < 1e-4 && std::fabs(h.normal[2]) < 0.35) continue;
        // The ray starts at the centre, so the box's own reach comes off. An overlap gives 0, not
        // a negative distance that would pull the box backwards; depenetrate handles the overlap.
        double free = std::max(0.0, h.distance - ext);
        if (free < best_free) {
            best_free = free;
            best = h;
        }
    }

    if (!best.hit) {
        pos[0] += dx;
        pos[2] += dz;
        return false;
    }
    pos[0] += u.x * best_free;
    pos[2] += u.z * best_free;
    // Another try for a step, now from the contact point and with the wall's normal as an extra
    // direction. A riser too far ahead for the first probe can be in reach here.
    if (try_step && !*stepped) {
        bool usable;
        Horizontal n = horizontal_normal(best, &usable);
        double h;
        if (character_probe_step(usable ? &n : nullptr, &h, ext, across, pos, u)) {
            pos[1] = h;
            *stepped = true;
            // What is left of the move after reaching the riser. It can be zero or below, since
            // the rays look 0.05 past the move.
            double rest = w - best_free;
            if (rest > 0.001) {
                // Passed as stepped, and already true, so the nested call cannot step again and
                // the recursion ends after one level.
                bool fresh = true;
                return character_move_axis(pos, true, &fresh, out_hit, theta, u.x * rest, u.z * rest);
            }
            return false;
        }
    }
    *out_hit = best;
    // Replaces the ray's length by the distance the box could travel.
    out_hit->distance = (float)best_free;
    return true;
}

// Moves the climber along the wall's normal toward a distance of 0.85 between its centre and the
// nearest surface. A single call moves at most 0.15 inward or 0.12 outward: at 1.0 it moves the
// full 0.15 in, at 0.6 it moves out 0.12 of the 0.25 wanted. With no surface within 3.85 the
// position stays.
void character_keep_wall_distance(CharacterController *c)
{
    double l = std::hypot(c->climb_normal[0], c->climb_normal[2]);
    if (l <= 0.001) return;
    Horizontal n = {c->climb_normal[0] / l, c->climb_normal[2] / l};
    const double heights[4] = {c->position[1] - 1.3125, c->position[1] - 0.2625, c->position[1] + 0.525,
                               c->position[1] + 1.44375};
    double nearest = INFINITY;
    CharacterRay rays[4];
    RaycastHit hits[4];
    for (int i = 0; i < 4; i++) rays[i] = ray_h(c->position[0], heights[i], c->position[2], {-n.x, -n.z}, 3.85);
    character_raycasts(rays, 4, hits);
    for (const RaycastHit &h : hits)
        if (other(h)) nearest = std::min(nearest, (double)h.distance);
    if (nearest == INFINITY) return;
    double move = std::clamp(0.85 - nearest, -0.15, 0.12);
    c->position[0] += n.x * move;
    c->position[2] += n.z * move;
}

// Whether a wall just walked into can be climbed, and if so, start climbing.
void climb_start_test(CharacterController *c, Horizontal u, const RaycastHit &wall, const double start[3])
{
    // The normal is made to point back at the character, whichever side the hit reported, since
    // climbing pushes in and jumps off along it.
    bool usable;
    Horizontal n = horizontal_normal(wall, &usable);
    if (!usable) n = {-u.x, -u.z};
    if (n.x * u.x + n.z * u.z > 0) n = {-n.x, -n.z};

    double d10[10];
    climb_distances(c->position, u, d10);
    double theta = (c->facing_yaw - 270.0) * QG_DEG2RAD;
    double ext = character_box_extent(theta, u.x, u.z);
    bool climbable = climb_truss_pattern(d10) || rung_ladder_at(wall, u) ||
                     rung_ladder_ahead(c->position, c->position[1] - HH + 0.85, u, ext + 1.5);
    if (climbable && wall.body != 0) {
        BodyInfo b = physics_body_info(g_character.update.world, wall.body);
        double smallest = std::min({b.half_extents[0], b.half_extents[1], b.half_extents[2]});
        if (b.valid && smallest < 0.08) {
            // A thin sheet counts only when nothing stands right behind it.
            RaycastHit behind = cast_h(wall.position[0] + u.x * 0.03, wall.position[1], wall.position[2] + u.z * 0.03,
                                       u, 0.4);
            bool clear = !(other(behind) && behind.body != wall.body);
            // Half a thickness from 0.05 up to 0.08 passes when nothing but the wall's own body is
            // found within 0.4 behind the face; thinner sheets are refused.
            climbable = clear && smallest >= 0.05;
        }
    }
    // The character has to walk into the wall, not along it: more than about 70 degrees away from
    // head-on does not start a climb.
    if (!climbable || u.x * n.x + u.z * n.z >= -0.35) return;

    c->climbing = 1;
    c->climb_normal[0] = n.x;
    c->climb_normal[1] = 0;
    c->climb_normal[2] = n.z;
    // Same height above the centre as the ray character_update casts at the surface each frame,
    // which then carries climb_top upward.
    c->climb_top = (float)(c->position[1] + 0.91875);
    c->velocity[0] = c->velocity[1] = c->velocity[2] = 0;
    c->grounded = 0;
    c->jump_pending = 0;
    character_set_ground_body(c, 0);
    // Takes back this frame's sweeps, including a step up, so the climb begins where the character
    // stood before it.
    for (int i = 0; i < 3; i++) c->position[i] = start[i];
}

// Push out of anything the box overlaps, then hold a touched wall at contact.
void depenetrate(CharacterController *c, double theta, const RaycastHit *wall)
{
    // The first rays only find which surfaces are near. The depth is then measured along each
    // surface's own normal, because a slanted ray would give too long a distance and hide an
    // overlap.
    double x = c->position[0], z = c->position[2], y = c->position[1];
    const double heights[3] = {y - HH + 0.35, y, y + HH - 0.35};
    Horizontal fwd = {std::sin(theta), std::cos(theta)};
    // The four world directions plus the box's own front, back and sides, which differ from them
    // when the character is turned.
    const Horizontal dirs[8] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                fwd, {-fwd.x, -fwd.z}, {-fwd.z, fwd.x}, {fwd.z, -fwd.x}};
    // The rays around, then back along the normal of each that met something.
    CharacterRay rays[24], backs[24];
    RaycastHit hits[24], back_hits[24];
    Horizontal normals[24];
    double exts[24];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 8; j++) {
            const Horizontal &d = dirs[j];
            rays[i * 8 + j] = ray_h(x, heights[i], z, d, character_box_extent(theta, d.x, d.z) + 0.2);
        }
    character_raycasts(rays, 24, hits);
    int nb = 0;
    for (int i = 0; i < 24; i++) {
        if (!other(hits[i])) continue;
        const Horizontal &d = dirs[i % 8];
        bool usable;
        Horizontal n = horizontal_normal(hits[i], &usable);
        if (!usable) n = {-d.x, -d.z};
        // The normal must point from the surface toward the character, or the push would drive the
        // box further in.
        if (n.x * d.x + n.z * d.z > 0) n = {-n.x, -n.z};
        normals[nb] = n;
        exts[nb] = character_box_extent(theta, -n.x, -n.z);
        backs[nb] = ray_h(x, heights[i / 8], z, {-n.x, -n.z}, exts[nb] + 0.25);
        nb++;
    }
    character_raycasts(backs, nb, back_hits);
    double push_x = 0, push_z = 0;
    for (int i = 0; i < nb; i++) {
        if (!other(back_hits[i])) continue;
        const Horizontal &n = normals[i];
        // Positive when the surface is nearer to the centre than the side of the box. For a reach
        // of 0.5 and a hit at 0.45 it is 0.05.
        double pen = exts[i] - back_hits[i].distance;
        if (pen > 0.001) {
            // Each ray adds at most 0.1 and the pushes of all the rays are summed, which limits
            // how hard a deep overlap throws the character out.
            pen = std::min(pen, 0.1);
            push_x += n.x * pen;
            push_z += n.z * pen;
        }
    }
    c->position[0] += push_x;
    c->position[2] += push_z;

    if (!wall) return;
    bool usable;
    Horizontal n = horizontal_normal(*wall, &usable);
    if (!usable) return;
    // Measured again after the push above, from the new position.
    double ext = character_box_extent(theta, -n.x, -n.z), nearest = INFINITY;
    CharacterRay walls[3];
    RaycastHit wall_hits[3];
    for (int i = 0; i < 3; i++) walls[i] = ray_h(c->position[0], heights[i], c->position[2], {-n.x, -n.z}, ext + 0.35);
    character_raycasts(walls, 3, wall_hits);
    for (const RaycastHit &h : wall_hits)
        if (other(h)) nearest = std::min(nearest, (double)h.distance);
    if (nearest == INFINITY) return;
    double gap = ext - nearest;
    // A positive gap pushes out, a negative one draws the box up to the wall: reach 0.5 and wall
    // at 0.55 give -0.05, a move of 0.05 toward it. Beyond these limits the wall is left alone, so
    // the character neither snaps across space nor jumps out.
    if (gap > -0.1 && gap < 0.12) {
        c->position[0] += n.x * gap;
        c->position[2] += n.z * gap;
    }
}

// The entity is placed at the feet, not the centre, and step_offset shifts it so that a step looks
// gradual while the body itself moves at once. Without a pool or a live entity this does nothing.
void write_entity(CharacterController *c, EntityPool *pool)
{
    SceneEntity *e = pool ? entity_get(pool, c->entity) : nullptr;
    if (!e) return;
    e->position[0] = c->position[0];
    e->position[1] = c->position[1] - HH + c->step_offset;
    e->position[2] = c->position[2];
    e->rotation[0] = 0;
    e->rotation[1] = c->facing_yaw;
    e->rotation[2] = 0;
}

void teleport_body(CharacterController *c)
{
    if (g_character.update.world && c->body)
        physics_set_position(g_character.update.world, c->body, {c->position[0], c->position[1], c->position[2]});
}

// The horizontal part of a frame: the two axis sweeps, wall contact, climb
// start and depenetration. d is the requested move direction (0 when none).
void horizontal_move(CharacterController *c, Horizontal d, double theta, float dt)
{
    // Kept so that climb_start_test can undo the sweeps.
    double start[3] = {c->position[0], c->position[1], c->position[2]};
    double dx = c->velocity[0] * dt, dz = c->velocity[2] * dt;
    // Only a grounded character steps up; in the air a ledge is a wall. One stepped flag serves
    // both sweeps.
    bool may_step = c->grounded != 0, stepped = false;
    RaycastHit hit_x = {}, hit_z = {};
    bool blocked_x = false, blocked_z = false;
    bool move_x = std::fabs(dx) > 1e-4, move_z = std::fabs(dz) > 1e-4;
    // The longer part of the move goes first, as the second sweep starts from where the first one
    // ended.
    if (move_x && move_z && std::fabs(dx) >= std::fabs(dz)) {
        blocked_x = character_move_axis(c->position, may_step, &stepped, &hit_x, theta, dx, 0);
        blocked_z = character_move_axis(c->position, may_step, &stepped, &hit_z, theta, 0, dz);
    } else if (move_x && move_z) {
        blocked_z = character_move_axis(c->position, may_step, &stepped, &hit_z, theta, 0, dz);
        blocked_x = character_move_axis(c->position, may_step, &stepped, &hit_x, theta, dx, 0);
    } else if (move_x) {
        blocked_x = character_move_axis(c->position, may_step, &stepped, &hit_x, theta, dx, 0);
    } else if (move_z) {
        blocked_z = character_move_axis(c->position, may_step, &stepped, &hit_z, theta, 0, dz);
    }
    // A blocked axis loses its speed and the other one keeps its own, which makes the character
    // slide along the wall.
    if (blocked_x) c->velocity[0] = 0;
    if (blocked_z) c->velocity[2] = 0;

    const RaycastHit *wall = nullptr;
    if (blocked_x && blocked_z) {
        // With both axes blocked, the wall that faces the move more squarely is chosen. For a move
        // of (0.3, 0.1) against normals (-1, 0) and (0, -1) the products are -0.3 and -0.1, so the
        // x wall is taken.
        double ox = hit_x.normal[0] * dx + hit_x.normal[2] * dz, oz = hit_z.normal[0] * dx + hit_z.normal[2] * dz;
        wall = oz < ox ? &hit_z : &hit_x;
    } else if (blocked_x) {
        wall = &hit_x;
    } else if (blocked_z) {
        wall = &hit_z;
    }
    if (wall && wall->body != 0 && wall->body != c->body) {
        c->touched_body = wall->body;
        c->touched_body_generation = physics_body_generation(g_character.update.world, wall->body);
        for (int i = 0; i < 3; i++) c->touch_point[i] = wall->position[i];
        c->touched = 1;
    }
    // Climbing needs a requested direction, so being carried or drifting into a ladder does not
    // start it.
    if (wall && !c->scripted && !c->climbing && std::hypot(d.x, d.z) > 1e-4)
        climb_start_test(c, d, *wall, start);
    depenetrate(c, theta, wall);
}

void vertical_move(CharacterController *c, double theta, float dt)
{
    // Three cases by the sign of the motion: falling looks for a landing, zero holds the character
    // on its ground, and rising looks for a ceiling. Each one also settles grounded and the ground
    // body for the next update.
    double dy = c->velocity[1] * dt, found;
    int32_t body;
    bool was_grounded = c->grounded != 0;
    if (dy < 0) {
        // The probe reaches as deep as this frame's fall, so a fast fall cannot pass through a
        // floor unseen: a fall of 3 looks 3.05 below the feet.
        if (character_probe_ground(theta, c->position, -dy + 0.05, &found, &body) && c->position[1] + dy <= found + 0.02) {
            c->grounded = 1;
            c->velocity[1] = 0;
            c->climbing = 0;
            c->position[1] = found;
            character_set_ground_body(c, body);
        } else if (!character_settle(c, was_grounded, theta)) {
            c->grounded = 0;
            character_set_ground_body(c, 0);
            c->position[1] += dy;
        }
    } else if (dy == 0) {
        double drop;
        // The usual case while standing or walking, as gravity is not applied on the ground.
        // Snapping down as far as 1.5 follows stairs and slopes; over a deeper drop the character
        // becomes airborne and gravity acts from the next update.
        if (character_probe_ground(theta, c->position, 1.5, &found, &body) &&
            (drop = c->position[1] - found) >= -0.05 && drop <= 1.5) {
            c->grounded = 1;
            c->position[1] = found;
            character_set_ground_body(c, body);
        } else if (!character_settle(c, was_grounded, theta)) {
            c->grounded = 0;
            character_set_ground_body(c, 0);
        }
    } else {
        // One ray from the centre, so its distance includes HH. The rise ends 0.01 short of the
        // ceiling, and with the speed gone the character starts to fall.
        RaycastHit h = cast_up(c->position[0], c->position[1], c->position[2], dy + HH + 0.05);
        if (other(h) && h.distance < dy + HH) {
            dy = (h.distance - HH) - 0.01;
            c->velocity[1] = 0;
        }
        c->grounded = 0;
        character_set_ground_body(c, 0);
        c->position[1] += dy;
    }
}

// Climbing: stop at the top of the surface, or move up and down along it.
void climb_frame(CharacterController *c, const InputState *in, double theta, float dt)
{
    // The keys come before the stick: holding up cancels down from either device. A negative stick
    // value is up, in keeping with forward when walking.
    bool keys_up = in->w_held, keys_down = in->s_held;
    bool up = keys_up || in->move_stick[1] < -0.25f;
    bool down = !keys_up && (keys_down || in->move_stick[1] > 0.25f);
    if (up && down) down = false;
    double found;
    int32_t body;
    // Climbing down ends on reaching ground. A rung that continues as a ladder does not count as
    // ground, or the character would step off at each bar.
    if (down && character_probe_ground(theta, c->position, 0.35, &found, &body) && c->position[1] <= found + 0.12 &&
        !climb_rung_ladder(body, c->position[0], c->position[2])) {
        c->grounded = 1;
        c->position[1] = found;
        c->climbing = 0;
        c->velocity[1] = 0;
        character_set_ground_body(c, body);
        return;
    }
    if (in->space_pressed) {
        c->climbing = 0;
        // Jumps away along the wall's normal with a bit over half the jump speed, 33 with the
        // speed set by character_init. climbing is now 0, so character_update runs vertical_move
        // in this same update.
        c->velocity[0] = 4.0 * c->climb_normal[0];
        c->velocity[1] = 0.55 * c->jump_velocity;
        c->velocity[2] = 4.0 * c->climb_normal[2];
        return;
    }
    c->velocity[0] = c->velocity[2] = 0;
    c->velocity[1] = up ? 12.0 : down ? -8.4 : 0.0;
    // Called before and again after the vertical motion, since the surface at the new height may
    // be nearer or farther.
    character_keep_wall_distance(c);

    double dy = c->velocity[1] * dt;
    bool moved = false;
    if (dy > 0) {
        RaycastHit h = cast_up(c->position[0], c->position[1], c->position[2], dy + HH + 0.05);
        if (other(h) && h.distance < dy + HH) {
            BodyInfo b = physics_body_info(g_character.update.world, h.body);
            if (b.half_extents[1] > 0.65) {  // a real ceiling, not the next rung
                c->velocity[1] = 0;
                c->position[1] += (h.distance - HH) - 0.01;
                moved = true;
            }
        }
    }
    // Also taken when the thing overhead is flat enough to be a rung: the climber moves on through
    // it, or a ladder would stop him at its second bar.
    if (!moved) c->position[1] += dy;
    c->grounded = 0;
    character_set_ground_body(c, 0);
    character_keep_wall_distance(c);
}

// Turns a sudden change of height into a shrinking visual offset. After a step up of 0.5 the
// entity is drawn 0.44 below its true place, then 0.39, and so on by a factor of 0.88 per update.
// A character in the air has no offset.
void smooth_step(CharacterController *c, bool grounded_before, double y0)
{
    if (!grounded_before) {
        c->step_offset = 0;
        return;
    }
    double h = c->position[1] - y0;
    // y0 is taken after riding along, so a lift's motion is not smoothed, only steps and drops of
    // up to 1.55.
    if (c->grounded && std::fabs(h) > 0.01 && std::fabs(h) <= 1.55) c->step_offset -= (float)h;
    // The limit 1.32 is 1.5 times 0.88, the value one ordinary shrinking step from 1.5 would give.
    if (c->step_offset > 1.5f) c->step_offset = 1.32f;
    else if (c->step_offset < -1.5f) c->step_offset = -1.32f;
    else if (std::fabs(c->step_offset) > 0.001f) {
        c->step_offset *= 0.88f;
        if (std::fabs(c->step_offset) < 0.001f) c->step_offset = 0;
    }
}

}  // namespace

// A handle names the body the character met only while that body's generation is
// the one seen then: removing the brick under the character frees the handle, and
// the next body made takes it.
int32_t character_ground_body(const CharacterController *c, PhysicsWorld *world)
{
    bool same = c->ground_body && physics_body_generation(world, c->ground_body) == c->ground_body_generation;
    return same ? c->ground_body : 0;
}

int32_t character_touched_body(const CharacterController *c, PhysicsWorld *world)
{
    bool same = c->touched_body && physics_body_generation(world, c->touched_body) == c->touched_body_generation;
    return same ? c->touched_body : 0;
}

CharacterController *character_local() { return &g_character.local; }

// How far the box, 1 by 0.5 in half size, reaches from its centre along a direction; theta is in
// radians. With theta 0 it is 1 along x, 0.5 along z and about 1.06 halfway between. A direction
// of no length gives 0.5.
double character_box_extent(double theta, double dx, double dz)
{
    double l = std::hypot(dx, dz);
    if (l < 1e-5) return 0.5;
    double phi = std::atan2(dx / l, dz / l) - theta;
    return std::fabs(0.5 * std::cos(phi)) + std::fabs(std::sin(phi));
}

// Tells a truss from a wall by ten forward distances: bars and gaps must alternate. Readings
// switching between 0.4 and 1.2 pass with nine jumps and eight flips, while a flat wall fails for
// lack of spread and a single ledge for lack of jumps.
bool climb_truss_pattern(const double s[10])
{
    double m = s[0], top = 0;
    for (int i = 0; i < 10; i++) {
        m = std::min(m, s[i]);
        top = std::max(top, s[i]);
    }
    // Nothing close enough, or too little depth between bars and gaps. As climb_distances gives at
    // most 1.2, the nearest bar has to be at about 0.45 or less.
    if (m >= 1.02 || top - m < 0.75) return false;
    int low = 0, high = 0, tall = 0, jumps = 0, flips = 0, last_sign = 0;
    for (int i = 0; i < 10; i++) {
        if (s[i] <= m + 0.225) low++;
        if (s[i] >= m + 0.5) {
            high++;
            if (s[i] >= 1.056 || s[i] >= m + 0.95) tall++;
        }
        if (i == 0) continue;
        double step = s[i] - s[i - 1];
        // Small changes are passed over without touching last_sign, so a flip is counted between
        // large jumps even with flat stretches in between.
        if (std::fabs(step) < 0.5) continue;
        int sign = step > 0 ? 1 : -1;
        if (jumps > 0 && sign != last_sign) flips++;
        last_sign = sign;
        jumps++;
    }
    return jumps > 3 && low > 2 && high > 1 && tall > 1 && flips > 1;
}

int32_t character_raycasts_last_update() { return g_character.update.last_rays; }

// Hands out the internal buffer, which the next update overwrites. The count is clamped to what
// was kept, while character_raycasts_last_update gives the full number. rays may be null when just
// the count is wanted.
int32_t character_rays_last_update(const CharacterRay **rays)
{
    if (rays) *rays = g_character.update.kept;
    return std::min(g_character.update.last_rays, KEPT_RAYS);
}

// Resets the whole record, so a body it still held is forgotten here, not destroyed. Without a
// pool the entity is -1, and without a world the body is left for a later character_make_body.
void character_init(CharacterController *c, EntityPool *pool, PhysicsWorld *world)
{
    *c = {};
    c->walk_speed = 16.0f;
    // Together with the gravity below this gives a jump of about 60 * 60 / (2 * 190) = 9.5 units.
    c->jump_velocity = 60.0f;
    c->gravity = -190.0f;
    c->health = 100;
    c->position[1] = 2.635;
    c->entity = pool ? entity_alloc(pool) : -1;
    if (SceneEntity *e = pool ? entity_get(pool, c->entity) : nullptr) {
        e->position[0] = e->position[1] = e->position[2] = 0;
        e->size[0] = e->size[1] = e->size[2] = 0.476;
    }
    character_make_body(c, pool, world);
}

void character_make_body(CharacterController *c, EntityPool *pool, PhysicsWorld *world)
{
    // Does nothing when a body exists already or there is no world, so it can be called again once
    // a world is there.
    if (c->body || !world) return;
    PhysicsPartDesc desc = {};
    // Kinematic, so the simulation does not push it about; character_update places it each frame.
    desc.motion_kind = PHYS_KINEMATIC;
    desc.shape_kind = PHYS_BOX;
    desc.position[0] = c->position[0], desc.position[1] = c->position[1], desc.position[2] = c->position[2];
    desc.half_extents[0] = CHARACTER_HALF_WIDTH;
    desc.half_extents[1] = CHARACTER_HALF_HEIGHT;
    desc.half_extents[2] = CHARACTER_HALF_DEPTH;
    desc.mass = 80.0f;
    c->body = physics_body_create(world, &desc);
    if (c->body) physics_set_collision_flags(world, c->body, 1, ~0ull);
    if (SceneEntity *e = pool ? entity_get(pool, c->entity) : nullptr) e->body = c->body;
}

void character_set_health(CharacterController *c, uint32_t value)
{
    // The value is unsigned, so a negative number passed in turns into a huge one and is ignored
    // here as well.
    if (value > 100) return;
    c->health = (int32_t)value;
    if (value == 0) {
        // Only the first call that kills saves the velocity. Updates of a dead character zero it,
        // and a repeated call would overwrite the saved one with that.
        if (!c->dead)
            for (int i = 0; i < 3; i++) c->velocity_at_death[i] = c->velocity[i];
        c->dead = 1;
    } else if (c->dead) {
        // Coming back to life starts at rest and off the ground, so the next update looks for
        // ground afresh.
        c->grounded = 0;
        for (int i = 0; i < 3; i++) c->velocity[i] = c->velocity_at_death[i] = 0;
        c->ground_body = 0;
        c->ground_body_generation = 0;
        c->ground_body_valid = 0;
        c->dead = 0;
    }
}

// One step of the controller. The order matters: the shared update block is filled before any ray,
// riding along comes before input, the horizontal sweeps before the vertical move, and the body is
// put back into collision before it is teleported. The entity is written last, as it needs the new
// step offset.
void character_update(CharacterController *c, const InputState *in, const OrbitCamera *cam, PhysicsWorld *world,
                      EntityPool *pool, float dt)
{
    g_character.update.world = world;
    g_character.update.own = c->body;
    for (int i = 0; i < 3; i++) g_character.update.held[i] = c->position[i];
    g_character.update.rays = 0;
    // Contact is reported for one update only; horizontal_move sets it again if a wall is met.
    c->touched = 0;
    c->touched_body = 0;
    c->touched_body_generation = 0;

    if (c->dead) {
        c->velocity[0] = c->velocity[1] = c->velocity[2] = 0;
        character_set_ground_body(c, 0);
        g_character.update.last_rays = g_character.update.rays;
        return;
    }
    // Comparisons with NaN are false, so the size test alone would miss it; finite3 catches that
    // case.
    bool runaway = !finite3(c->position);
    for (int i = 0; i < 3; i++) runaway = runaway || std::fabs(c->position[i]) >= 1e15;
    if (runaway) {
        c->position[0] = 0;
        c->position[1] = 10;
        c->position[2] = 0;
        c->velocity[0] = c->velocity[1] = c->velocity[2] = 0;
        character_set_ground_body(c, 0);
        teleport_body(c);
    }
    // A frozen character keeps its place and counts as grounded; body and entity are still
    // written, so a position set from outside takes effect.
    if (c->frozen) {
        c->velocity[0] = c->velocity[1] = c->velocity[2] = 0;
        c->grounded = 1;
        c->jump_pending = 0;
        teleport_body(c);
        write_entity(c, pool);
        g_character.update.last_rays = g_character.update.rays;
        return;
    }
    // No return lies between here and the restore near the end. A new early exit must restore
    // collision too, or the body would stay out of it.
    bool took_out = world && c->body;
    if (took_out) physics_disable_collision_for_queries(world, c->body);

    // Ride along with whatever the character stands on, while it is still there.
    if (c->ground_body_valid && !character_ground_body(c, world)) character_set_ground_body(c, 0);
    if (c->grounded && c->ground_body_valid && c->ground_body != c->body) {
        Vec3 now = physics_get_position(world, c->ground_body);
        const double *was = c->ground_body_position;
        double mx = now.x - was[0], my = now.y - was[1], mz = now.z - was[2];
        // A ground body that moved more than 4 units in one update is taken to have jumped
        // elsewhere; the character is left behind instead of being dragged along.
        if (finite_vec(now) && finite3(was) && mx * mx + my * my + mz * mz <= 16.0) {
            c->position[0] += mx;
            c->position[1] += my;
            c->position[2] += mz;
            c->ground_body_position[0] = now.x;
            c->ground_body_position[1] = now.y;
            c->ground_body_position[2] = now.z;
        } else {
            character_set_ground_body(c, 0);
        }
    }

    // Read after riding along, for smooth_step.
    double y0 = c->position[1];
    if (c->scripted) c->climbing = 0;

    // While climbing: follow the surface and stop once above its top.
    if (c->climbing) {
        RaycastHit h = cast_h(c->position[0], c->position[1] + 0.91875, c->position[2],
                              {-c->climb_normal[0], -c->climb_normal[2]}, 2.65);
        // Renewed as long as the surface is still met near the top of the box. Once the ray
        // misses, climb_top stands still, and the climb ends when the feet are 0.35 above it, high
        // enough to walk on.
        if (other(h)) c->climb_top = (float)(c->position[1] + 0.91875);
        if (c->position[1] - HH > c->climb_top + 0.35) {
            c->climbing = 0;
            c->velocity[1] = 0;
        }
    }

    Vec3 f = camera_ground_forward(cam);
    // Right is forward turned by a quarter: at camera yaw 0, forward is (0, -1) and right is (1,
    // 0).
    Horizontal fw = {f.x, f.z}, rt = {-f.z, f.x};
    Horizontal d = {0, 0};
    if (!c->scripted) {
        if (c->climbing) {
            c->velocity[0] = c->velocity[2] = 0;
        } else {
            double sx = in->move_stick[0], sy = in->move_stick[1], m = std::hypot(sx, sy);
            // A diagonal stick can exceed length 1; scaling it back keeps diagonal walking from
            // being faster.
            if (m > 1) {
                sx /= m;
                sy /= m;
                m = 1;
            }
            // Beyond this dead zone the stick takes over from the keys and its deflection sets the
            // speed. Keys give full speed, and opposite keys cancel to a stop.
            if (m > 0.05) {
                d = {rt.x * sx - fw.x * sy, rt.z * sx - fw.z * sy};
            } else {
                double kf = (double)in->w_held - in->s_held, kr = (double)in->d_held - in->a_held;
                d = {fw.x * kf + rt.x * kr, fw.z * kf + rt.z * kr};
                m = 1;
            }
            double dl = std::hypot(d.x, d.z);
            if (dl > 1e-4) {
                d = {d.x / dl, d.z / dl};
                c->velocity[0] = c->walk_speed * d.x * m;
                c->velocity[2] = c->walk_speed * d.z * m;
                if (!c->face_camera) {
                    double target = std::atan2(d.x, d.z) / QG_DEG2RAD + 270.0;
                    // The short way round, between -180 and 180 degrees: from 350 to 10 is a turn
                    // of 20, not -340.
                    double diff = std::remainder(target - c->facing_yaw, 360.0);
                    // Covers a share of the remaining angle, 0.2 of it at 60 updates a second, so
                    // 90 degrees turns by 18 first. The cap at 1 prevents overshooting in a long
                    // frame.
                    c->facing_yaw = (float)wrap360(c->facing_yaw + std::min(1.0, 12.0 * dt) * diff);
                }
            } else {
                d = {0, 0};
                c->velocity[0] = c->velocity[2] = 0;
            }
        }
        if (c->face_camera) c->facing_yaw = (float)wrap360(cam->yaw + 180.0 + 270.0);
    }
    // The 270 added to facing_yaw comes off again, which leaves the walking direction's own angle
    // for the box helpers.
    double theta = (c->facing_yaw - 270.0) * QG_DEG2RAD;

    if (!c->scripted && !c->climbing) {
        bool ceiling = false;
        const Facing face = facing(theta);
        CharacterRay rays[5];
        RaycastHit hits[5];
        for (int i = 0; i < 5; i++) {
            Horizontal o = turn(face, HEAD_PROBE[i][0], HEAD_PROBE[i][1]);
            // Starts 0.08 inside the top of the box, so the limit of 1.25 below means less than
            // 1.17 of free space overhead.
            rays[i] = ray_up(c->position[0] + o.x, c->position[1] + HH - 0.08, c->position[2] + o.z, 1.3);
        }
        character_raycasts(rays, 5, hits);
        for (const RaycastHit &h : hits)
            if (other(h) && h.distance < 1.25) ceiling = true;
        if (in->space_pressed) {
            c->jump_pending = 1;
            // A press is remembered for 0.15 seconds, so a jump asked for just before landing
            // still happens.
            c->jump_pending_time = 0.15f;
        } else if (c->jump_pending) {
            c->jump_pending_time -= dt;
            if (c->jump_pending_time <= 0) {
                c->jump_pending = 0;
                c->jump_pending_time = 0;
            }
        }
        // Too little room overhead prevents the jump, and holding the key there while grounded
        // also drops a remembered one. Without a ceiling, a held key jumps again at each landing.
        if (ceiling) {
            if (in->space_held && c->grounded) c->jump_pending = 0;
        } else if (c->grounded && (in->space_pressed || c->jump_pending || in->space_held)) {
            c->grounded = 0;
            c->jump_pending = 0;
            character_set_ground_body(c, 0);
            c->velocity[1] = c->jump_velocity;
        }
    }
    // Skipped on the ground, which leaves the vertical speed at 0 and sends vertical_move to its
    // standing case.
    if (!c->grounded && !c->climbing) c->velocity[1] += c->gravity * dt;

    // Decided before the movement, since both branches below can change climbing.
    bool climbed = c->climbing && !c->scripted;
    if (climbed) {
        c->last_horizontal_velocity[0] = c->last_horizontal_velocity[1] = 0;
        c->move_direction[0] = c->move_direction[1] = 0;
        climb_frame(c, in, theta, dt);
    } else {
        c->last_horizontal_velocity[0] = (float)c->velocity[0];
        c->last_horizontal_velocity[1] = (float)c->velocity[2];
        bool has_dir = std::hypot(d.x, d.z) > 0.05;
        c->move_direction[0] = has_dir ? (float)d.x : 0.0f;
        c->move_direction[1] = has_dir ? (float)d.z : 0.0f;
        horizontal_move(c, d, theta, dt);
    }
    bool grounded_before = c->grounded != 0;
    // climbing is read anew: a climb begun in horizontal_move skips the vertical move, while one
    // just ended in climb_frame gets it.
    if (!c->climbing) vertical_move(c, theta, dt);

    if (took_out) physics_restore_collision(world, c->body);
    teleport_body(c);
    if (world && c->body) physics_set_rotation(world, c->body, {0, c->facing_yaw - 270.0, 0});
    // Must come before write_entity, which adds the offset worked out here.
    smooth_step(c, grounded_before, y0);
    write_entity(c, pool);
    g_character.update.last_rays = g_character.update.rays;
}
