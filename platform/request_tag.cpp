// Request tags: kind, slot and generation packed into the user value of an
// asynchronous request, and the one-request slot built on them.
#include "platform/request_tag.h"

#include <cstdint>

// kind in bits 56..63, slot in 32..55, generation in 0..31.
static_assert(sizeof(uintptr_t) >= 8, "a request tag needs 64-bit user values");

void *request_tag_make(RequestKind kind, uint32_t slot, uint32_t generation)
{
    uint64_t v = (uint64_t)kind << 56 | (uint64_t)(slot & REQUEST_SLOT_MAX) << 32 | generation;
    return (void *)(uintptr_t)v;
}

RequestTag request_tag_read(const void *user)
{
    uint64_t v = (uint64_t)(uintptr_t)user;
    RequestTag t = {};
    unsigned kind = (unsigned)(v >> 56);
    if (kind == REQ_NONE || kind >= REQ_KIND_COUNT) return t;
    t.kind = (uint8_t)kind;
    t.slot = (uint32_t)(v >> 32) & REQUEST_SLOT_MAX;
    t.generation = (uint32_t)v;
    return t;
}

bool request_tag_is(const void *user, RequestKind kind, uint32_t slot, uint32_t generation)
{
    RequestTag t = request_tag_read(user);
    return t.kind != REQ_NONE && t.kind == kind && t.slot == (slot & REQUEST_SLOT_MAX) && t.generation == generation;
}

void *request_slot_begin(RequestSlot *s, RequestKind kind, uint32_t slot)
{
    s->generation++;
    s->in_flight = 1;
    return request_tag_make(kind, slot, s->generation);
}

bool request_slot_accept(RequestSlot *s, const void *user, RequestKind kind, uint32_t slot)
{
    if (!s->in_flight || !request_tag_is(user, kind, slot, s->generation)) return false;
    s->in_flight = 0;
    return true;
}

void request_slot_drop(RequestSlot *s)
{
    s->generation++;
    s->in_flight = 0;
}
