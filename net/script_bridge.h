// Script bridge: the game-side half of what place scripts ask of the session.
// Frames script messages 0x82 both ways (with the built-in "LaserShot" and
// "PlayerDied"), opens purchase prompts (0x27), asks the service about
// ownership without blocking the frame, and answers the script API's queries
// about groups, worn items, part shapes, rays, screen projection and the two
// HUD texts. Owns the laser beam slots, the ownership answer cache and the
// HUD's script texts.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

struct GameState;
struct Renderer;

enum {
    LASER_SHOT_BYTES = 41,            // data of a "LaserShot"
    LASER_BEAM_SLOTS = 16,
    MARKET_CACHE_MAX = 64,            // ownership answers kept per session
    MARKET_PENDING_MAX = 16,          // ownership questions in flight (and late answers)
    HUD_SCRIPT_TEXT_MAX = 200,        // bytes of a notice or the HUD line
    SCRIPT_RAY_TRANSPARENT_SKIPS = 24,
};
constexpr float LASER_BEAM_SECONDS = 0.2f;
constexpr float LASER_HOLD_SECONDS = 1.15f;
constexpr float LASER_FORCEFIELD_SECONDS = 2.0f;
constexpr float SCRIPT_RAY_LONG = 5000.0f;       // a length at or above this uses the direction's own length

struct LaserBeam {
    uint8_t active;
    double start[3], end[3], colour[3];
    float remaining;                  // seconds
};

// ---- script messages (the sender is in net/script_send.h) --------------------------
void net_on_script_message(GameState *g, const uint8_t *p, uint32_t n);   // 0x82 from the server
const LaserBeam *laser_beams();                                            // the 16 slots
void script_bridge_step(float dt);                                         // in-game step: beams count down, late answers
bool script_music_source_allowed(const char *source);                      // a local name or an http(s) URL of no internal host
void laser_beams_draw(Renderer *r, const float view[16], const float proj[16]); // one line per active beam
void script_bridge_reset();                                                // beams, answers and questions forgotten

// ---- purchases -----------------------------------------------------------------------
void net_on_purchase_prompt(GameState *g, const uint8_t *p, uint32_t n);  // 0x27
void script_prompt_purchase(int32_t item_id);                              // catalog item view; id above 0
void script_prompt_gamepass(int32_t pass_id);                              // game pass prompt; id above 0
void script_purchase_finished(int32_t id, bool purchased);                 // a prompt ended: the scripts' event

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

// ---- the HUD's script texts -------------------------------------------------------------
void hud_notify(const char *text, float seconds);                         // null ignored; 0 or less: 3 s
void hud_set_text(const char *text, float seconds);                       // null empty; negative 8 s; 0 stays
