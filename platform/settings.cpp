// Settings record defaults, the options file "options.cfg" (one "key=value"
// per line in a fixed order, ending with the benchmark version), and the
// quality helpers that the renderer's level-of-detail budget reads.
#include "platform/settings.h"

#include "platform/audio.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Files written before the current start-up benchmark carry a lower version.
static const int k_bench_ver = 2;
static const char k_options_name[] = "options.cfg";

// The theme belongs to the UI: the game registers its switch at start-up.
static constexpr SettingsAppliers k_real_appliers = {platform_set_fullscreen, platform_is_fullscreen, nullptr};

// The settings in force and the calls that apply a change of them.
static struct {
    GameSettings *current;
    SettingsAppliers appliers;
} g_settings = {nullptr, k_real_appliers};

SettingsAppliers *settings_appliers() { return &g_settings.appliers; }
void settings_appliers_reset() { g_settings.appliers = k_real_appliers; }

// How a value is read and which values are accepted.
enum OptionKind {
    OPT_INT,       // int32 in lo..hi, others ignored
    OPT_FLOAT,     // float in lo..hi, others ignored
    OPT_FLAG,      // byte: any non-zero number is 1
    OPT_QUALITY,   // int32 0..7, 6 stored as 3
    OPT_SAMPLES,   // int32 MSAA: 0, 2, 4 or 8
};

struct OptionKey {
    const char *key;
    OptionKind kind;
    size_t offset;
    double lo, hi;
    int decimals;  // float keys: digits written
    bool quiet;    // an integer key written only when it is not quiet_value (files stay as they were)
    int32_t quiet_value;
};

#define OPT(k, kind, lo, hi, dec) {#k, kind, offsetof(GameSettings, k), lo, hi, dec, false, 0}
#define OPT_QUIET_INT(k, lo, hi, dflt) {#k, OPT_INT, offsetof(GameSettings, k), lo, hi, 0, true, dflt}

// In the order they are written.
static const OptionKey k_options[] = {
    OPT(gfx_quality, OPT_QUALITY, 0, 7, 0),
    OPT(ui_scale, OPT_FLOAT, 0.5, 4, 2),
    OPT(fullscreen, OPT_FLAG, 0, 0, 0),
    OPT(manual_fog, OPT_FLAG, 0, 0, 0),
    OPT(manual_render_scale, OPT_FLOAT, 0.4, 1, 3),
    OPT(manual_glow_leak, OPT_INT, 0, 1, 0),
    OPT(antialias, OPT_SAMPLES, 0, 0, 0),
    OPT(lighting_tech, OPT_INT, 0, 1, 0),
    OPT(skip_startup_benchmark, OPT_FLAG, 0, 0, 0),
    OPT(startup_benchmark_done, OPT_FLAG, 0, 0, 0),
    OPT(always_play_cpu_limit, OPT_FLAG, 0, 0, 0),
    OPT(force_mobile_controls, OPT_FLAG, 0, 0, 0),
    OPT(vol_master, OPT_FLOAT, 0, 1, 2),
    OPT(vol_music, OPT_FLOAT, 0, 1, 2),
    OPT(vol_sfx, OPT_FLOAT, 0, 1, 2),
    OPT(dark_mode, OPT_FLAG, 0, 0, 0),
    OPT(cloud_save_screenshots, OPT_FLAG, 0, 0, 0),
    OPT(vr_turn, OPT_INT, 0, 2, 0),
    OPT(vr_vignette, OPT_INT, 0, 3, 0),
    OPT_QUIET_INT(script_budget_ms, 1, 80, 8),
};

#undef OPT
#undef OPT_QUIET_INT

void settings_init(GameSettings *s, float ui_scale)
{
    std::memset(s, 0, sizeof *s);
    g_settings.current = s;
    s->gfx_quality = 3;
    s->selected_row = -1;
    s->ui_scale = ui_scale;
    s->reset_allowed = 1;
    s->manual_fog = 1;
    s->manual_render_scale = 1.0f;
    s->manual_glow_leak = 1;
    s->antialias = 4;
    s->vol_master = s->vol_music = s->vol_sfx = 1.0f;
    s->script_budget_ms = 8;
    s->slider_drag = -1;
}

// The value after "key=" in a line; null when the line is for another key.
static const char *value_of(const char *line, const char *key)
{
    size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0 || line[n] != '=') return nullptr;
    return line + n + 1;
}

// A leading decimal integer (leading blanks allowed, as scanf's %d); false when none.
static bool parse_int(const char *text, long long *out)
{
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *out = v;  // saturated on overflow, which every range below rejects or caps
    return true;
}

static bool parse_float(const char *text, double *out)
{
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return false;
    *out = v;
    return true;
}

// Applies one option's text to the record; values out of range leave it as it was.
static void apply_option(GameSettings *s, const OptionKey &o, const char *text)
{
    char *field = (char *)s + o.offset;
    long long iv = 0;
    double fv = 0;
    switch (o.kind) {
    case OPT_FLOAT:
        if (parse_float(text, &fv) && fv >= o.lo && fv <= o.hi) *(float *)field = (float)fv;
        break;
    case OPT_INT:
        if (parse_int(text, &iv) && iv >= (long long)o.lo && iv <= (long long)o.hi) *(int32_t *)field = (int32_t)iv;
        break;
    case OPT_FLAG:
        if (parse_int(text, &iv)) *(uint8_t *)field = iv != 0;
        break;
    case OPT_QUALITY:
        if (parse_int(text, &iv) && iv >= 0 && iv <= 7) *(int32_t *)field = iv == 6 ? 3 : (int32_t)iv;
        break;
    case OPT_SAMPLES:
        if (parse_int(text, &iv)) *(int32_t *)field = iv < 1 ? 0 : iv <= 2 ? 2 : iv <= 4 ? 4 : 8;
        break;
    }
}

// Copies the line at *at into buf (at most size - 1 characters kept) and moves
// past its end; the rest of a longer line is skipped so that its tail is never
// taken for an option.
static bool next_line(const char **at, const char *end, char *buf, size_t size)
{
    if (*at >= end) return false;
    const char *eol = (const char *)std::memchr(*at, '\n', (size_t)(end - *at));
    size_t n = (size_t)((eol ? eol : end) - *at);
    size_t kept = n < size - 1 ? n : size - 1;
    std::memcpy(buf, *at, kept);
    buf[kept] = 0;
    *at = eol ? eol + 1 : end;
    return true;
}

bool settings_load(GameSettings *s)
{
    char path[512];
    if (!platform_data_path(k_options_name, path, sizeof path)) return false;
    size_t len = 0;
    char *text = platform_read_file_within(path, PLATFORM_OPTIONS_MAX_BYTES, &len);
    if (!text) return false;

    int bench_ver = 0;
    char line[128];
    for (const char *at = text; next_line(&at, text + len, line, sizeof line);) {
        const char *v;
        long long iv;
        for (const OptionKey &o : k_options)
            if ((v = value_of(line, o.key))) apply_option(s, o, v);
        if ((v = value_of(line, "bench_ver")) && parse_int(v, &iv))
            bench_ver = iv < -1000000 ? -1000000 : iv > 1000000 ? 1000000 : (int)iv;
    }
    std::free(text);

    // Older files rerun the start-up benchmark on low quality.
    if (bench_ver < k_bench_ver && !s->skip_startup_benchmark && s->gfx_quality < 2)
        s->startup_benchmark_done = 0;
    SettingsAppliers *a = settings_appliers();
    if (s->fullscreen) {
        a->set_fullscreen(true);
        s->fullscreen = a->is_fullscreen();
    }
    if (a->theme_set_dark) a->theme_set_dark(s->dark_mode != 0);
    audio_set_volumes(s->vol_master, s->vol_music, s->vol_sfx);
    platform_set_msaa(s->antialias);
    return true;
}

// The options text in its fixed order; false when it does not fit the buffer.
static bool format_options(const GameSettings *s, char *buf, size_t cap, size_t *len)
{
    size_t n = 0;
    auto put = [&](int wrote) {
        if (wrote < 0 || (size_t)wrote >= cap - n) return false;
        n += (size_t)wrote;
        return true;
    };
    for (const OptionKey &o : k_options) {
        const char *field = (const char *)s + o.offset;
        if (o.quiet && *(const int32_t *)field == o.quiet_value) continue;
        bool ok;
        switch (o.kind) {
        case OPT_FLOAT: ok = put(std::snprintf(buf + n, cap - n, "%s=%.*f\n", o.key, o.decimals, *(const float *)field)); break;
        case OPT_FLAG: ok = put(std::snprintf(buf + n, cap - n, "%s=%d\n", o.key, *(const uint8_t *)field)); break;
        default: ok = put(std::snprintf(buf + n, cap - n, "%s=%d\n", o.key, *(const int32_t *)field)); break;
        }
        if (!ok) return false;
    }
    if (!put(std::snprintf(buf + n, cap - n, "bench_ver=%d\n", k_bench_ver))) return false;
    *len = n;
    return true;
}

// Through the one atomic writer: a crash or a full disk never leaves a
// truncated options file, and a link planted beside it is never written through.
bool settings_save(const GameSettings *s)
{
    char path[512], text[4096];
    size_t len = 0;
    if (!platform_data_path(k_options_name, path, sizeof path)) return false;
    if (!format_options(s, text, sizeof text, &len)) {
        log_error("[Settings] cannot save %s\n", path);
        return false;
    }
    return platform_write_file_atomic(path, text, len, 0644);
}

void settings_set_dark_mode(bool on)
{
    if (SettingsAppliers *a = settings_appliers(); a->theme_set_dark) a->theme_set_dark(on);
    if (!g_settings.current) return;
    g_settings.current->dark_mode = on ? 1 : 0;
    settings_save(g_settings.current);
}

bool settings_touch_layout(const GameSettings *s) { return (s && s->force_mobile_controls) || platform_is_mobile(); }

int settings_effective_quality(const GameSettings *s)
{
    if (s->bench_running || s->gfx_quality == 6) return 3;
    return s->gfx_quality;
}

int settings_quality_budget(int level)
{
    static const int k_budget[8] = {1500, 3000, 6000, 12000, 24000, 0, 12000, 0};
    return level >= 0 && level < 8 ? k_budget[level] : 12000;
}
