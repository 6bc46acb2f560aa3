// Wire reading and writing for game messages: a cursor over a payload with a
// sticky error flag (reads past the end give zeros and set it), counted lists
// bounded by what the payload can hold, and little-endian writers.
#pragma once

#include <cstdint>

struct NetReader {
    const uint8_t *p;
    uint32_t len, at;
    bool bad;                         // a read ran past the end or a count was negative
};

NetReader net_reader(const uint8_t *p, uint32_t len);           // cursor at offset 0
uint32_t net_remaining(const NetReader *r);                      // bytes left
uint8_t net_read_u8(NetReader *r);                               // 0 past the end
uint16_t net_read_u16(NetReader *r);                             // little-endian
int16_t net_read_i16(NetReader *r);
int32_t net_read_i32(NetReader *r);
uint32_t net_read_u32(NetReader *r);
float net_read_f32(NetReader *r);
const uint8_t *net_read_span(NetReader *r, uint32_t n);          // n bytes in place, or null (bad set)
uint32_t net_read_count(NetReader *r, int64_t announced, uint32_t record_size, uint32_t cap); // records that fit

uint16_t net_get_u16(const uint8_t *at);                         // unchecked little-endian reads of a
int32_t net_get_i32(const uint8_t *at);                          // field whose length was checked
float net_get_f32(const uint8_t *at);                            // as sent: may be nan or infinite
double net_get_coord(const uint8_t *at, double fallback);        // a position: not finite reads fallback, else the bodies' clamp
double net_get_speed(const uint8_t *at, double fallback);        // a velocity's component: the same, by the bodies' speed clamp
void net_put_u16(uint8_t *at, uint16_t v);                       // little-endian writers
void net_put_i32(uint8_t *at, int32_t v);
void net_put_f32(uint8_t *at, double v);                         // narrowed checked (f32_from_double, 0 when not finite)
void net_put_be32(uint8_t *at, uint32_t v);                      // big-endian (catalog ids)
