// Stand-in for the script engine until it lands: no scripts run, so no part is
// moved by scripts, none listens for clicks and the tick does nothing. The
// LocalScripts the game starts are only recorded. Delete with it.
#include "script/script.h"
#include "script/script_stub.h"

#include <cstdio>
#include <cstring>

static struct {
    ScriptStubStart starts[SCRIPT_STUB_STARTS_MAX];
    int count;
    bool refuse;
    int messages;
    char last_message[64];
    uint32_t last_message_len;
} S;

uint32_t script_get_part_flags(ScriptEngine *engine, int32_t entity) { return 0; }
bool script_part_is_clickable(ScriptEngine *engine, int32_t entity) { return false; }
float script_get_camera_fov(ScriptEngine *engine) { return 60.0f; }
void script_engine_tick(ScriptEngine *engine, float dt) {}
void script_fire_message_from_server(ScriptEngine *, const char *name, const uint8_t *, uint32_t len)
{
    S.messages++;
    std::snprintf(S.last_message, sizeof S.last_message, "%s", name ? name : "");
    S.last_message_len = len;
}
void script_fire_purchase_finished(ScriptEngine *, int32_t, bool) {}


int32_t script_engine_start_local_script(ScriptEngine *, int32_t part, int32_t instance, const char *source)
{
    if (S.refuse || !source) return 0;
    if (S.count < SCRIPT_STUB_STARTS_MAX) {
        ScriptStubStart &r = S.starts[S.count];
        r.part = part;
        r.instance = instance;
        std::strncpy(r.source, source, sizeof r.source - 1);
        r.source[sizeof r.source - 1] = 0;
    }
    S.count++;
    return S.count;
}

int script_stub_start_count() { return S.count; }
const ScriptStubStart *script_stub_start(int i)
{
    return i >= 0 && i < S.count && i < SCRIPT_STUB_STARTS_MAX ? &S.starts[i] : nullptr;
}
void script_stub_clear() { S.count = 0; S.refuse = false; S.messages = 0; S.last_message[0] = 0; }
int script_stub_messages(const char **name, uint32_t *len)
{
    if (name) *name = S.last_message;
    if (len) *len = S.last_message_len;
    return S.messages;
}
void script_stub_refuse(bool refuse) { S.refuse = refuse; }
