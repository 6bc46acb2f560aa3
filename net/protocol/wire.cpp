// Wire reading and writing: every read checks the bytes left first, and list
// counts are clamped in 64-bit arithmetic so that no announced count can make
// an offset wrap.
#include "net/protocol/wire.h"

#include "physics/physics.h"
#include "platform/vecmath.h"

#include <cmath>
#include <cstring>

NetReader net_reader(const uint8_t *p, uint32_t len) { return NetReader{p, p ? len : 0, 0, false}; }
uint32_t net_remaining(const NetReader *r) { return r->len - r->at; }

const uint8_t *net_read_span(NetReader *r, uint32_t n)
{
    if (r->bad || n > r->len - r->at) {
        r->bad = true;
        return nullptr;
    }
    const uint8_t *at = r->p + r->at;
    r->at += n;
    return at;
}

uint8_t net_read_u8(NetReader *r)
{
    const uint8_t *at = net_read_span(r, 1);
    return at ? at[0] : 0;
}

uint16_t net_read_u16(NetReader *r)
{
    const uint8_t *at = net_read_span(r, 2);
    return at ? net_get_u16(at) : 0;
}

int16_t net_read_i16(NetReader *r) { return (int16_t)net_read_u16(r); }

int32_t net_read_i32(NetReader *r)
{
    const uint8_t *at = net_read_span(r, 4);
    return at ? net_get_i32(at) : 0;
}

uint32_t net_read_u32(NetReader *r) { return (uint32_t)net_read_i32(r); }

float net_read_f32(NetReader *r)
{
    const uint8_t *at = net_read_span(r, 4);
    return at ? net_get_f32(at) : 0.0f;
}

// A negative count is an error; otherwise the smaller of the count, the
// receiver's cap and the whole records left in the payload.
uint32_t net_read_count(NetReader *r, int64_t announced, uint32_t record_size, uint32_t cap)
{
    if (announced < 0) {
        r->bad = true;
        return 0;
    }
    if (r->bad) return 0;
    uint64_t fit = record_size ? (uint64_t)net_remaining(r) / record_size : (uint64_t)cap;
    uint64_t n = (uint64_t)announced;
    if (n > fit) n = fit;
    if (n > cap) n = cap;
    return (uint32_t)n;
}

uint16_t net_get_u16(const uint8_t *at) { return (uint16_t)(at[0] | at[1] << 8); }

int32_t net_get_i32(const uint8_t *at)
{
    return (int32_t)((uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24);
}

float net_get_f32(const uint8_t *at)
{
    uint32_t u = (uint32_t)net_get_i32(at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

double net_get_coord(const uint8_t *at, double fallback)
{
    float f = net_get_f32(at);
    return std::isfinite(f) ? physics_clamp_coord(f) : fallback;
}

double net_get_speed(const uint8_t *at, double fallback)
{
    float f = net_get_f32(at);
    return std::isfinite(f) ? physics_clamp_speed(f) : fallback;
}

void net_put_u16(uint8_t *at, uint16_t v)
{
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

void net_put_i32(uint8_t *at, int32_t v)
{
    uint32_t u = (uint32_t)v;
    at[0] = (uint8_t)u;
    at[1] = (uint8_t)(u >> 8);
    at[2] = (uint8_t)(u >> 16);
    at[3] = (uint8_t)(u >> 24);
}

// Every number sent as float32 narrows here, so a double beyond float range (or
// not finite) never reaches an unchecked conversion.
void net_put_f32(uint8_t *at, double d)
{
    float v = f32_from_double(d, 0.0f);
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    net_put_i32(at, (int32_t)u);
}

void net_put_be32(uint8_t *at, uint32_t v)
{
    at[0] = (uint8_t)(v >> 24);
    at[1] = (uint8_t)(v >> 16);
    at[2] = (uint8_t)(v >> 8);
    at[3] = (uint8_t)v;
}
