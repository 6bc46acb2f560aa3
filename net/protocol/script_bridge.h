// Script bridge: the protocol's half of what place scripts ask of the session.
// Reads script messages 0x82 (with the built-in "LaserShot" and "PlayerDied")
// and purchase prompts (0x27), opens the purchase prompts scripts ask for and
// owns the laser beam slots. What the script API asks of the session, the
// world and the camera is script/session_queries.h's.
#pragma once

#include <cstdint>

struct NetContext;
struct Renderer;

enum {
    LASER_SHOT_BYTES = 41,            // data of a "LaserShot"
    LASER_BEAM_SLOTS = 16,
};
constexpr float LASER_BEAM_SECONDS = 0.2f;
constexpr float LASER_HOLD_SECONDS = 1.15f;
constexpr float LASER_FORCEFIELD_SECONDS = 2.0f;

struct LaserBeam {
    uint8_t active;
    double start[3], end[3], colour[3];
    float remaining;                  // seconds
};

// ---- script messages (the sender is in net/protocol/script_send.h) --------------------------
void net_on_script_message(NetContext *net, const uint8_t *p, uint32_t n);   // 0x82 from the server
const LaserBeam *laser_beams();                                            // the 16 slots
void script_bridge_step(float dt);                                         // in-game step: beams count down, late answers
void laser_beams_draw(Renderer *r, const float view[16], const float proj[16]); // one line per active beam
void script_bridge_reset();                                                // beams, answers and questions forgotten

// ---- purchases -----------------------------------------------------------------------
void net_on_purchase_prompt(NetContext *net, const uint8_t *p, uint32_t n);  // 0x27
void script_prompt_purchase(int32_t item_id);                              // catalog item view; id above 0
void script_prompt_gamepass(int32_t pass_id);                              // game pass prompt; id above 0
void script_purchase_finished(int32_t id, bool purchased);                 // a prompt ended: the scripts' event
