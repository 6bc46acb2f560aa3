// Client messages laid out by the catalogue: the avatar look (given or the
// local avatar's), broken connectors, purchase results and friend actions.
#include "net/protocol/dispatch.h"

#include "avatar/avatar.h"
#include "net/protocol/connection.h"
#include "net/protocol/wire.h"

#include <cstring>

// Avatar look 0x84 (catalog ids big-endian):
//  0 char[7] colour   7 u32 shirt   11 u32 pants   15 u32 head
// 19 u32 package x 8 + style (style alone without a package; a style of 8 or more as 0)
// 23 u32[11] gears   67 u32[8] emotes
void net_send_avatar_look(GameConnection *c, const NetAvatarLook *look)
{
    uint8_t p[99] = {};
    std::memcpy(p, look->colour, strnlen(look->colour, 7));
    net_put_be32(p + 7, (uint32_t)look->shirt);
    net_put_be32(p + 11, (uint32_t)look->pants);
    net_put_be32(p + 15, (uint32_t)look->head);
    uint32_t style = look->style >= 0 && look->style < 8 ? (uint32_t)look->style : 0;
    net_put_be32(p + 19, look->package ? (uint32_t)look->package * 8u + style : style);
    for (int i = 0; i < 11; i++) net_put_be32(p + 23 + 4 * i, (uint32_t)look->gears[i]);
    for (int i = 0; i < 8; i++) net_put_be32(p + 67 + 4 * i, (uint32_t)look->emotes[i]);
    net_send(c, 0x84, p, sizeof p);
}

void net_send_local_look(GameConnection *c)
{
    const LocalLook *L = avatar_local_look();
    NetAvatarLook look = {};
    std::memcpy(look.colour, L->colour, sizeof look.colour);
    look.shirt = L->shirt;
    look.pants = L->pants;
    look.head = L->head;
    look.package = L->package;
    look.style = L->style;   // a style out of range goes as 0 (above)
    std::memcpy(look.gears, L->accessories, sizeof look.gears);
    std::memcpy(look.emotes, L->emotes, sizeof look.emotes);
    net_send_avatar_look(c, &look);
}

// Broken connectors 0x88: u16 count (1..32), then count pairs of u32 brick ids.
void net_send_broken_connectors(GameConnection *c, const int32_t (*pairs)[2], int count)
{
    if (!pairs || count < 1) return;
    if (count > NET_BROKEN_CONNECTORS_MAX) count = NET_BROKEN_CONNECTORS_MAX;
    uint8_t p[2 + 8 * NET_BROKEN_CONNECTORS_MAX];
    net_put_u16(p, (uint16_t)count);
    for (int i = 0; i < count; i++) {
        net_put_i32(p + 2 + 8 * i, pairs[i][0]);
        net_put_i32(p + 6 + 8 * i, pairs[i][1]);
    }
    net_send(c, 0x88, p, (uint32_t)(2 + 8 * count));
}

// Purchase result 0x8A: i32 item or game pass id (positive), u8 purchased, u8 kind (1 game pass).
void net_send_purchase_result(GameConnection *c, int32_t item_id, uint8_t purchased, uint8_t kind)
{
    if (item_id <= 0) return;
    uint8_t p[6];
    net_put_i32(p, item_id);
    p[4] = purchased;
    p[5] = kind;
    net_send(c, 0x8A, p, sizeof p);
}

// Friend action 0x40: u8 action code, i32 the other player's user id.
void net_send_friend_action(GameConnection *c, uint8_t code, int32_t user_id)
{
    uint8_t p[5];
    p[0] = code;
    net_put_i32(p + 1, user_id);
    net_send(c, 0x40, p, sizeof p);
}
