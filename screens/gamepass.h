// Game pass prompt: the modal dialog that offers one game pass of the current
// place (emblem, name, description, price in Duz, the balance, Buy or Get free
// and Cancel) when the game server or a script asks. Its outcome, bought or
// not, is taken exactly once; an earlier prompt's outcome is taken first, and a
// purchase still out when the prompt closes reports the service's answer when
// it comes. The pass, its emblem and the purchase go through the HTTP queue on
// the service base URL with the signed-in account's token; the dialog shows
// without the emblem until it arrives. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screens/purchase_outcome.h"

struct Renderer;
struct RoutingTargets;

// Emblems: shorter replies are no picture; pictures above 1024 a side are refused
// from their header, and kept within 192 x 192 (drawn at most 88 px a side).
enum { GAMEPASS_EMBLEM_MIN_BYTES = 16, GAMEPASS_EMBLEM_MAX_SIDE = 1024, GAMEPASS_EMBLEM_FIT = 192 };

#define GAMEPASS_MESSAGES(X) \
    X(GAMEPASS_MSG_LOGIN, "Log in to buy gamepasses.") \
    X(GAMEPASS_MSG_LOAD_FAILED, "Could not load gamepass.") \
    X(GAMEPASS_MSG_EMPTY, "No response from site (check login).") \
    X(GAMEPASS_MSG_NOT_FOUND, "Gamepass not found.") \
    X(GAMEPASS_MSG_PURCHASE_FAILED, "Purchase failed.") \
    X(GAMEPASS_MSG_OWNED, "You own this gamepass.")

enum GamepassMessage {
#define X(id, text) id,
    GAMEPASS_MESSAGES(X)
#undef X
};
const char *gamepass_message(GamepassMessage id);

struct GamepassPrompt {
    uint8_t open;
    char base_url[256];
    int32_t pass_id;
    char name[128];
    char description[512];
    char emblem_url[384];
    uint32_t emblem_texture;        // 0 until downloaded and decoded (on the worker)
    int32_t price, duz;
    uint8_t owned, offsale, loading, buying, pressed;
    char error[160];
    char info[160];
    float dialog[4], buy[4], cancel[4], close[4], emblem[4];   // x, y, w, h of the last draw
    PurchaseOutcomes outcome;       // this prompt's and earlier ones' (kept across resets)
};

extern GamepassPrompt g_gamepass;   // the one prompt

void gamepass_prompt_reset(GamepassPrompt *p, const char *base_url); // cleared and open
void gamepass_prompt_open(GamepassPrompt *p, int32_t pass_id);   // queues the pass; ids below 1 ignored
void gamepass_purchase(GamepassPrompt *p);
void gamepass_text_init();
void gamepass_prompt_draw(GamepassPrompt *p, Renderer *r, int width, int height, float frame_time);
bool gamepass_prompt_mouse_down(GamepassPrompt *p, float x, float y);  // whether it was open
void gamepass_prompt_mouse_up(GamepassPrompt *p, float x, float y);
bool gamepass_prompt_key(GamepassPrompt *p, int key);            // Escape closes; whether it was open
void gamepass_prompt_close(GamepassPrompt *p);                   // an undecided outcome: not bought, unless its purchase is out
void gamepass_prompt_free(GamepassPrompt *p);                    // emblem released, closed (shutdown)
bool gamepass_take_result(GamepassPrompt *p, int32_t *pass_id, bool *purchased);
bool gamepass_prompt_is_open(const GamepassPrompt *p);
void gamepass_install_routes(RoutingTargets *t);                 // the routers' entries over g_gamepass; told of account changes
void gamepass_account_changed();                                 // g_gamepass closes; one waiting on a purchase: not bought
void gamepass_layout(GamepassPrompt *p, int width, int height);  // the rectangles of a draw (also tests)
void gamepass_read_pass(GamepassPrompt *p, const char *reply);   // a successful pass reply's fields
bool gamepass_emblem_address(const GamepassPrompt *p, char *out, size_t size); // the emblem URL joined to the base
