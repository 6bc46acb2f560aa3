// The script value reader's feed (see script_value_feed.h). One engine serves
// every input; each decode runs protected and must leave the stack balanced.
#include "tests/support/script_value_feed.h"

#include "script/engine.h"

#include <cstdlib>

struct FeedCall {
    const uint8_t *data;
    int size;
};

static int decode_protected(lua_State *L)
{
    FeedCall *c = (FeedCall *)lua_touserdata(L, 1);
    int pos = 0;
    while (pos < c->size) {
        int before = pos;
        script_decode_value(L, c->data, c->size, &pos);
        if (pos <= before || pos > c->size) std::abort();   // the reader always advances and never passes the end
        uint8_t buf[SCRIPT_VALUE_MAX];
        int n = script_encode_message(L, -1, buf);
        if (n < 0 || n > SCRIPT_VALUE_MAX) std::abort();
        lua_pop(L, 1);
    }
    return 0;
}

void script_value_feed(const uint8_t *data, size_t size)
{
    static ScriptEngine *e = script_engine_create(nullptr);
    if (!e || !e->state) return;
    FeedCall c = {data, size > 1 << 20 ? 1 << 20 : (int)size};
    int top = lua_gettop(e->state);
    script_protected(e, decode_protected, &c);
    if (lua_gettop(e->state) != top) std::abort();
}
