// Request tags: the user value every asynchronous request (download, web call)
// carries, naming what it is for as kind, slot and generation. The owner of a
// slot advances its generation whenever what the slot shows is replaced or
// dropped, so a reply that comes back later is recognised as stale and ignored.
#pragma once

#include <cstdint>

// What a request is for; one list so that a tag of one kind never passes for another.
#define REQUEST_KINDS(X) \
    X(REQ_NONE) \
    X(REQ_ACCESSORY_MODEL) X(REQ_ACCESSORY_TEXTURE) X(REQ_CLOTHING) X(REQ_BODY_TEMPLATE) X(REQ_BODY_PACKAGE) \
    X(REQ_TOOL_MESH) X(REQ_TEXTURE_TARGET) X(REQ_THUMBNAIL) X(REQ_PICTURE) X(REQ_BANNER) \
    X(REQ_BRICK_MESH) X(REQ_MESH_TEXTURE) X(REQ_DECAL) X(REQ_BADGE_IMAGE) X(REQ_MUSIC) X(REQ_MUSIC_CREDITS) \
    X(REQ_HOME_LIST) X(REQ_HOME_ROWS) X(REQ_HOME_DETAILS) X(REQ_HOME_VOTE) X(REQ_HOME_THUMB) X(REQ_TICKET) X(REQ_SIGNIN) \
    X(REQ_CATALOG) X(REQ_FRIENDS) X(REQ_FRIEND_AVATAR) X(REQ_EDITOR) X(REQ_GAMEPASS) X(REQ_MARKET)
enum RequestKind : uint8_t {
#define X(id) id,
    REQUEST_KINDS(X)
#undef X
    REQ_KIND_COUNT
};

struct RequestTag {
    uint8_t kind;                   // REQ_NONE: the value was not a tag
    uint32_t slot;                  // 0 .. REQUEST_SLOT_MAX: the owner's table index
    uint32_t generation;            // the slot's generation when the request went out
};
enum : uint32_t { REQUEST_SLOT_MAX = 0xFFFFFF };

void *request_tag_make(RequestKind kind, uint32_t slot, uint32_t generation); // never null; slot cut to 24 bits
RequestTag request_tag_read(const void *user);                               // kind REQ_NONE for a value no tag made
bool request_tag_is(const void *user, RequestKind kind, uint32_t slot, uint32_t generation); // exactly this request

// A slot that has at most one request out at a time: begin marks it out and
// gives the tag, accept takes only the reply of the current request, drop
// makes every reply still out stale (the slot was replaced, closed or cancelled).
struct RequestSlot {
    uint32_t generation;
    uint8_t in_flight;
};
void *request_slot_begin(RequestSlot *s, RequestKind kind, uint32_t slot); // a new generation, in flight
bool request_slot_accept(RequestSlot *s, const void *user, RequestKind kind, uint32_t slot); // current reply: no longer in flight
void request_slot_drop(RequestSlot *s);                                    // replies out are stale; not in flight
