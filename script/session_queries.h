// What the script API asks of the session, the world and the camera: the
// ownership questions to the service (answered from a cache or later, never
// blocking the frame), the local player's worn items and groups, part shapes,
// rays, the screen conversions and the music sources a script may name.
// Main thread only; the game's step delivers late answers, its reset forgets
// every answer and question.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

enum {
    MARKET_CACHE_MAX = 64,            // ownership answers kept per session
    MARKET_PENDING_MAX = 16,          // ownership questions in flight (and late answers)
    SCRIPT_RAY_TRANSPARENT_SKIPS = 24,
};
constexpr float SCRIPT_RAY_LONG = 5000.0f;       // a length at or above this uses the direction's own length

void session_queries_step();                     // late answers delivered
void session_queries_reset();                    // answers and questions forgotten; late replies dropped
bool script_music_source_allowed(const char *source); // a local name or an http(s) URL of no internal host

// ---- ownership questions to the service ------------------------------------------------
// The answer comes from a cache, or later from a queued web call: a question
// never blocks the frame. done runs on the main thread (from the HTTP pump) with
// the ticket it was given; a failed call answers false and is not cached.
typedef void (*MarketAnswerFn)(uint32_t ticket, bool result);
enum MarketAsk { MARKET_FALSE = 0, MARKET_TRUE = 1, MARKET_PENDING = 2 };
// cached_only: answer from the cache (or false when no question can be asked),
// else MARKET_PENDING without asking.
MarketAsk script_market_query(const char *action, const char *kind, int32_t id, MarketAnswerFn done, uint32_t ticket,
                              bool cached_only);
MarketAsk script_player_owns_asset(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only);
MarketAsk script_player_owns_gamepass(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only);
MarketAsk script_player_owns_badge(int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only);
MarketAsk script_player_created(const char *kind, int32_t id, MarketAnswerFn done, uint32_t ticket, bool cached_only);
void script_market_answer_later(uint32_t ticket, bool result, MarketAnswerFn done); // delivered by the next step
void market_kind_clean(const char *kind, char out[32]);                   // letters only, lower case, at most 31

// ---- queries of the local player and the world ----------------------------------------
bool player_is_wearing(int32_t item_id);
bool player_in_group(int32_t group_id);
bool player_in_group_rank(int32_t group_id, const char *rank_or_tag);
const char *part_shape_name(int32_t id, bool *physical);                  // "Box", "Sphere", "Cylinder", "Wedge"; null none

// What a script ray hit: a brick or script part (its entity), or another body.
enum ScriptHitKind { SCRIPT_HIT_NONE = 0, SCRIPT_HIT_PART = 1, SCRIPT_HIT_OTHER = 2 };
struct ScriptRayHit {
    uint8_t hit;
    double position[3], normal[3];
    float distance;
    int32_t kind;                     // ScriptHitKind
    int32_t entity;                   // the part or brick's entity, -1 none
};
ScriptRayHit script_raycast(Vec3 origin, Vec3 direction, float length, bool ignore_transparent); // nearest hit
void screen_to_world_ray(float x, float y, float depth, Vec3 *origin, Vec3 *direction); // depth <= 1: 800
bool world_to_screen(Vec3 point, float *sx, float *sy);                   // on screen; (0, 0) behind the eye
