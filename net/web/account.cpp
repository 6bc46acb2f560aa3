// Account calls of the game session and their reply readers.
// Replies are read by value ("ok" must be true), inventory items each from
// their own object; tokens and colours travel percent-encoded in POST bodies.
#include "net/web/account.h"

#include "net/web/webapi.h"
#include "platform/json_bounded.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

using Json = nlohmann::json;

// ---- text and reply helpers ----

bool account_reply_ok(const char *reply) { return reply && json_get_bool(reply, "ok"); }

// ---- account calls ----

static bool post_call(const char *endpoint, ApiForm *f, HttpCallback cb, void *user)
{
    // A form that overflowed is initialised again and refused here, so a request is not sent with
    // a field cut or missing. True only means the call was handed to the queue; the outcome
    // arrives through cb.
    if (f->overflow) {
        api_form_init(f);
        return false;
    }
    api_post_async(endpoint, f, cb, user);
    return true;
}

// A rating is 1 or -1; 0 is refused like any other value. On false cb is not called, so the caller
// must not wait for a reply.
bool api_rate_game_start(const char *token, int place_id, int rating, HttpCallback cb, void *user)
{
    if (!token || !token[0] || place_id < 1 || (rating != -1 && rating != 1)) return false;
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", "rate");
    api_form_add_int(&f, "game_id", place_id);
    api_form_add_int(&f, "rating", rating);
    api_form_add(&f, "session_token", token);
    return post_call("games.php", &f, cb, user);
}

bool api_rate_game_read(const char *reply, int *likes, int *dislikes, int *own_rating)
{
    // On a failed reply the outs keep their old values; once it passes, a field the reply lacks
    // reads as 0.
    if (!account_reply_ok(reply)) return false;
    ApiReply *r = api_reply_parse(reply);
    if (likes) *likes = api_reply_count(r, "likes", 0);
    if (dislikes) *dislikes = api_reply_count(r, "dislikes", 0);
    // The player's own rating can be -1, so it is read as an int, unlike the two tallies.
    if (own_rating) *own_rating = api_reply_int(r, "user_rating", 0);
    api_reply_free(r);
    return true;
}

// Shared by the avatar calls that need nothing beyond an action and the token.
static bool token_call(const char *action, const char *token, HttpCallback cb, void *user)
{
    if (!token || !token[0]) return false;
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", action);
    api_form_add(&f, "session_token", token);
    return post_call("avatar.php", &f, cb, user);
}

bool api_avatar_get_start(const char *token, HttpCallback cb, void *user) { return token_call("get", token, cb, user); }

bool api_avatar_get_read(const char *reply, char *skin_color, size_t capacity, int *shirt, int *pants, int *head,
                         int *first_accessory, int accessories[AVATAR_ACCESSORY_SLOTS], int *body_package,
                         int gears[AVATAR_GEAR_SLOTS])
{
    if (!reply) return false;
    ApiReply *r = api_reply_parse(reply);
    char skin[32];
    // The skin colour decides whether the reply is usable, as "ok" is not looked at here. It goes
    // into a local buffer first so that a refusal leaves the outs untouched.
    if (!api_reply_string(r, "skin_color", skin, sizeof skin)) {
        api_reply_free(r);
        return false;
    }
    if (skin_color && capacity > 0) std::snprintf(skin_color, capacity, "%s", skin);
    if (shirt) *shirt = api_reply_count(r, "equipped_shirt", 0);
    if (pants) *pants = api_reply_count(r, "equipped_pants", 0);
    if (head) *head = api_reply_count(r, "equipped_head", 0);
    int acc[AVATAR_ACCESSORY_SLOTS];
    // acc has no initial values, so the tests below rely on the reader setting the slots even for
    // a short or absent list.
    api_reply_int_array(r, "equipped_accessories", acc, AVATAR_ACCESSORY_SLOTS);
    // When the first three slots are all 0, slot 0 takes the single "equipped_accessory" value.
    // This runs before the copies below, so first_accessory and accessories[0] agree.
    if (acc[0] == 0 && acc[1] == 0 && acc[2] == 0) acc[0] = api_reply_count(r, "equipped_accessory", 0);
    if (first_accessory) *first_accessory = acc[0];
    if (accessories) std::memcpy(accessories, acc, sizeof acc);
    if (body_package) *body_package = api_reply_count(r, "equipped_body_package", 0);
    if (gears) api_reply_int_array(r, "equipped_gears", gears, AVATAR_GEAR_SLOTS);
    api_reply_free(r);
    return true;
}

bool api_avatar_inventory_start(const char *token, HttpCallback cb, void *user)
{
    return token_call("inventory", token, cb, user);
}

// A cut text ends on a whole UTF-8 character.
static void copy_string_member(const Json &item, const char *key, char *out, size_t capacity)
{
    auto it = item.find(key);
    // A missing or non-string member leaves out as it was, which is how the "legacy" mesh style
    // set by collect_items survives.
    if (it == item.end() || !it->is_string()) return;
    const std::string &s = it->get_ref<const std::string &>();
    utf8_copy(out, (int)capacity, s.c_str(), (int)s.size());
}

// Items are the objects with a numeric "id", in document order at any depth.
static void collect_items(const Json &node, InventoryItem *items, int capacity, int *count, int depth)
{
    // The root is depth 0 and nodes below depth 16 are skipped, which bounds the recursion. Items
    // beyond capacity are dropped without an error.
    if (*count >= capacity || depth > 16) return;
    if (node.is_object()) {
        auto id = node.find("id");
        if (id != node.end() && id->is_number_integer()) {
            InventoryItem &it = items[(*count)++];
            std::memset(&it, 0, sizeof it);
            long long v = id->get<long long>();
            // An id outside the int32 range is stored as 0 but still takes a slot: 3000000000
            // gives an item with id 0.
            it.id = v < INT32_MIN || v > INT32_MAX ? 0 : (int32_t)v;
            std::snprintf(it.mesh_style, sizeof it.mesh_style, "legacy");
            copy_string_member(node, "name", it.name, sizeof it.name);
            copy_string_member(node, "type", it.type, sizeof it.type);
            copy_string_member(node, "image_path", it.image_path, sizeof it.image_path);
            copy_string_member(node, "mesh_style", it.mesh_style, sizeof it.mesh_style);
            // An item's own members are not searched, so an object nested inside it does not
            // become a second item.
            return;
        }
        // nlohmann::json keeps object members sorted by key, so they are visited in key order;
        // array elements keep theirs.
        for (const Json &v : node) collect_items(v, items, capacity, count, depth + 1);
    } else if (node.is_array()) {
        for (const Json &v : node) collect_items(v, items, capacity, count, depth + 1);
    }
}

bool api_avatar_inventory_read(const char *reply, InventoryItem *items, int capacity, int *count)
{
    // Cleared before any check, so a failed read reports 0 items. True with a count of 0 is a
    // readable reply without items.
    if (count) *count = 0;
    if (!reply || !items || capacity < 1) return false;
    // Text before the first brace or bracket is skipped. With neither present, start lands on the
    // terminator and the parser gets an empty range.
    const char *start = reply + std::strcspn(reply, "{[");
    Json doc = json_parse_bounded<Json>(start, start + std::strlen(start));
    if (doc.is_discarded()) return false;   // unreadable (malformed or too deep): no inventory, not an empty one
    int n = 0;
    collect_items(doc, items, capacity, &n, 0);
    if (count) *count = n;
    return true;
}

// False means the list was cut short or capacity is 0; in the first case out still holds a
// terminated list of whole ids. Null ids give an empty list and true.
bool avatar_id_list(const int *ids, int count, char *out, size_t capacity)
{
    if (capacity == 0) return false;
    out[0] = 0;
    size_t len = 0;
    bool whole = true;
    for (int i = 0; ids && i < count; i++) {
        if (ids[i] <= 0) continue;
        char piece[16];
        // The comma depends on what is already written, not on i, so skipped ids leave no gap: {0,
        // 5, 0, 7} gives "5,7". A piece needs at most 12 bytes: comma, ten digits and terminator.
        int n = std::snprintf(piece, sizeof piece, "%s%d", len ? "," : "", ids[i]);
        // The piece is checked whole before copying, so no number is ever cut: at length 250,
        // ",12345" would make 256 and the list ends there, dropping later ids too.
        if (len + (size_t)n > AVATAR_ID_LIST_MAX || len + (size_t)n >= capacity) {
            whole = false;
            break;
        }
        std::memcpy(out + len, piece, (size_t)n + 1);
        len += (size_t)n;
    }
    return whole;
}

bool api_avatar_save_start(const char *token, const char *colour, int shirt, int pants, int head,
                           const int *accessories, int package, const int *gears, HttpCallback cb, void *user)
{
    if (!token || !token[0] || !colour) return false;
    char acc[AVATAR_ID_LIST_MAX + 1], gear[AVATAR_ID_LIST_MAX + 1];
    // The results can go unchecked because the lists always fit: eleven ids of ten digits with ten
    // commas make 120 characters, and the ten gears make 109.
    avatar_id_list(accessories, AVATAR_ACCESSORY_SLOTS, acc, sizeof acc);
    avatar_id_list(gears, AVATAR_GEAR_SLOTS, gear, sizeof gear);
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", "save");
    api_form_add(&f, "session_token", token);
    api_form_add(&f, "color", colour);
    api_form_add_int(&f, "shirt", shirt);
    api_form_add_int(&f, "pants", pants);
    api_form_add_int(&f, "head", head);
    api_form_add_int(&f, "package", package);
    api_form_add(&f, "accessories", acc);
    api_form_add(&f, "gears", gear);
    return post_call("avatar.php", &f, cb, user);
}

bool api_avatar_save_read(const char *reply, int package_sent, int *package, int *body_package)
{
    if (!account_reply_ok(reply)) return false;
    ApiReply *r = api_reply_parse(reply);
    if (package) *package = api_reply_count(r, "equipped_package", 0);
    // If the reply names no body package, the one sent is taken as equipped, whereas package falls
    // back to 0.
    if (body_package) *body_package = api_reply_count(r, "equipped_body_package", package_sent);
    api_reply_free(r);
    return true;
}
