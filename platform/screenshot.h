// Screenshots: F2 saves the window's picture as a PNG in the install root and,
// for a signed-in player in an online game with cloud screenshots on, uploads
// it on a thread of its own with a tag the service checks (SHA-256 of the
// pixels, HMAC of a 79-byte message). The game supplies who is uploading and
// judges the service's reply through hooks (registered at start-up by the game
// layer's game_register_calls, net/game_client.cpp: the signed-in session and
// the web API's reply check); nothing is reported back.
#pragma once

#include <cstddef>
#include <cstdint>

struct GLFWwindow;

enum {
    SHOT_MIN_W = 320, SHOT_MIN_H = 180,
    SHOT_MAX_PIXELS = 8294400,          // 3840 x 2160
    SHOT_MESSAGE_LEN = 79,
    SHOT_LABEL_LEN = 34,                // bytes of the MAC key's label
};

// Who uploads: filled by the game when an upload identity exists.
struct UploadSessionInfo {
    int32_t ok;
    int32_t user_id, game_id;
    const char *token;                  // session token
    const char *base_url;               // service base URL
};
struct ScreenshotHooks {
    bool (*upload_info)(UploadSessionInfo *out);   // false: file only
    bool (*reply_ok)(const char *reply);           // the service accepted the upload
    const char *(*builtin_site)();                 // the service site setting, for info without one ("" none)
};

void screenshot_set_hooks(const ScreenshotHooks *hooks);      // null: no uploads
void screenshot_take(GLFWwindow *w);                          // F2: capture this frame's picture before its swap
void screenshot_capture_pending(GLFWwindow *w);               // main loop, before the swap: read, then save and upload on a thread
bool screenshot_save(const uint8_t *rgb, int w, int h, char *name, size_t cap); // PNG in the working folder, never replacing one
bool screenshot_cloud_save(const uint8_t *rgb, int w, int h); // upload started (pixels copied; caller keeps its own)
void screenshot_message(uint8_t out[SHOT_MESSAGE_LEN], int32_t game_id, int32_t user_id, uint64_t unix_time,
                        const uint8_t nonce[16], int32_t w, int32_t h, const uint8_t rgb_sha[32]); // the signed message
bool screenshot_mac_key(uint8_t key[32]);                     // SHA-256 of the label setting; false when it is unusable
int screenshot_jobs_running();                                // picture threads still writing or uploading (tests)
void screenshot_png_append(void *sink, void *bytes, int count); // PNG writer's sink: a growing buffer
