// Account calls of the game session (rating a place; reading, listing and
// saving the player's avatar). The calls go through the queue with the token
// (the signed-in account's, net/web/account_state.h) percent-encoded in the POST
// body; each has a reader for its reply (null: none came). Out arguments may be null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/http.h"

enum {
    AVATAR_ACCESSORY_SLOTS = 11, AVATAR_GEAR_SLOTS = 10,
    AVATAR_ID_LIST_MAX = 255,          // characters of the accessory and gear lists
};

struct InventoryItem {
    int32_t id;
    char name[48];
    char type[16];
    char image_path[192];
    char mesh_style[16];                // "legacy" when the reply gives none
    uint8_t thumbnail[8];               // the avatar editor's; zeroed here
};

bool api_rate_game_start(const char *token, int place_id, int rating, HttpCallback cb, void *user); // false: refused, nothing sent
bool api_rate_game_read(const char *reply, int *likes, int *dislikes, int *own_rating); // "ok": true
bool api_avatar_get_start(const char *token, HttpCallback cb, void *user);
bool api_avatar_get_read(const char *reply, char *skin_color, size_t capacity, int *shirt, int *pants, int *head,
                         int *first_accessory, int accessories[AVATAR_ACCESSORY_SLOTS], int *body_package,
                         int gears[AVATAR_GEAR_SLOTS]);  // the reply holds a skin colour; else outs untouched
bool api_avatar_inventory_start(const char *token, HttpCallback cb, void *user);
bool api_avatar_inventory_read(const char *reply, InventoryItem *items, int capacity, int *count); // each item from its own object
bool api_avatar_save_start(const char *token, const char *colour, int shirt, int pants, int head,
                           const int *accessories, int package, const int *gears, HttpCallback cb, void *user);
bool api_avatar_save_read(const char *reply, int package_sent, int *package, int *body_package); // "ok": true
bool avatar_id_list(const int *ids, int count, char *out, size_t capacity); // ids above 0 joined by ","; 255 characters at most

bool account_reply_ok(const char *reply);               // a reply whose "ok" is true
