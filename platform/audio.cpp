// The audio layer's device and main-thread side: the sound bank, the SDL playback
// device whose callback runs the mixer, voices, the music track with its credits
// and level bars. One mutex guards what the mixer reads; see audio_mix.cpp.
#include "platform/audio.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/worker.h"

#include <SDL.h>
#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// SDL is opened when the sound device is first started (after the first
// frame), not when the program starts: its own libraries are many.
static const char *const kSdlFiles[] = {"libSDL2-2.0.so.0", "libSDL2.so", nullptr};
static const char *const kSdlSymbols[] = {
    "SDL_SetHint", "SDL_InitSubSystem", "SDL_QuitSubSystem", "SDL_OpenAudioDevice",
    "SDL_CloseAudioDevice", "SDL_PauseAudioDevice", "SDL_GetAudioDeviceStatus", nullptr,
};
static const DynlibSpec kSdlLibrary = {"SDL2", kSdlFiles, kSdlSymbols, "sound is off"};

// In the order of kSdlSymbols.
struct SdlCalls {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
};

static const char *const kSoundFiles[AUDIO_SOUNDS] = {
    "assets/sounds/jump.ogg", "assets/sounds/land.ogg", "assets/sounds/footsteps.ogg",
    "assets/sounds/explosion.ogg", "assets/sounds/chat.ogg", "assets/sounds/rocket.ogg",
    "assets/sounds/tick.ogg", "assets/sounds/dead.ogg",
};

#define AUDIO_MSG_TEXT(id, text) text,
static const char *const kMessages[AUDIO_MSG_COUNT] = {AUDIO_MESSAGES(AUDIO_MSG_TEXT)};
#undef AUDIO_MSG_TEXT

static const int kCreditsMaxBytes = 4095;
static const int kCreditsTextChars = 255;

// The mixer and its device, the music track playing and its credits.
static struct {
    // Shared with the device thread: written by both only under `lock`. The main
    // thread alone writes the sample pointers and counts, so it may read them unlocked.
    AudioMixer mix;
    std::mutex lock;
    bool defaults_set;
    // Main thread only.
    bool initialised;
    bool device_started;
    SDL_AudioDeviceID device;
    bool subsystem_up;             // SDL's audio subsystem is initialised
    Dynlib sdl_library;
    SdlCalls sdl;                  // filled once sdl_library is ready
    void *alsa;                    // ALSA's library, held for the whole run (see silence_alsa)
    float listener[3];
    RequestSlot music_request;     // the play's download (REQ_MUSIC); every play and stop drops older ones
    std::atomic<uint32_t> music_wanted;   // its generation, for the worker: older decodes stop early
    char music_path[512];          // what that play asked for, and at what volume
    float music_volume;
    uint32_t credits_generation;   // drops credits of an older track
    bool music_public_only;        // that play's address rule, which its credits fetch keeps too
    NowPlaying now;
    float levels[AUDIO_LEVEL_BARS];
} g_audio;

const char *audio_message(AudioMessage id) { return id >= 0 && id < AUDIO_MSG_COUNT ? kMessages[id] : ""; }
uint32_t music_generation() { return g_audio.music_request.generation; }
uint32_t music_credits_generation() { return g_audio.credits_generation; }
const AudioMixer *audio_state() { return &g_audio.mix; }

void audio_voices_copy(Voice out[AUDIO_VOICES])
{
    std::lock_guard<std::mutex> hold(g_audio.lock);
    std::memcpy(out, g_audio.mix.voices, sizeof g_audio.mix.voices);
}

static void ensure_defaults()
{
    if (g_audio.defaults_set) return;
    audio_mixer_reset(&g_audio.mix);
    g_audio.defaults_set = true;
}

static float clamp01(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }   // NaN -> 0

static bool is_url(const char *s)
{
    return std::strncmp(s, "http://", 7) == 0 || std::strncmp(s, "https://", 8) == 0;
}

static bool can_play() { return g_audio.mix.bank.ready && g_audio.device_started; }

void audio_mix_callback(void *user, uint8_t *stream, int len)
{
    if (!stream || len <= 0) return;
    std::memset(stream, 0, (size_t)len);
    std::lock_guard<std::mutex> hold(g_audio.lock);
    audio_mix(&g_audio.mix, (float *)stream, len / (int)(2 * sizeof(float)));
}

// ---- sound bank and device ----

static void load_sound(int id)
{
    const char *path = kSoundFiles[id];
    size_t len = 0;
    unsigned char *bytes = (unsigned char *)platform_read_file(path, &len);
    int channels = 0, rate = 0;
    int16_t *raw = nullptr;
    int64_t frames = bytes ? audio_decode_vorbis(bytes, len, &channels, &rate, &raw) : 0;
    std::free(bytes);
    if (frames <= 0) { log_error(kMessages[AUDIO_MSG_SOUND_DECODE], path); return; }
    int64_t out_frames = 0;
    int16_t *samples = audio_resample_48k(raw, frames, channels, rate, &out_frames);
    std::free(raw);
    if (!samples) { log_error(kMessages[AUDIO_MSG_SOUND_RESAMPLE], path); return; }
    g_audio.mix.bank.sounds[id] = SoundData{samples, (int32_t)(out_frames * channels), AUDIO_RATE, channels};
    g_audio.mix.bank.ready = 1;
}

// ALSA's library prints its own lines (eight of them for a machine without a
// sound card) when SDL tries it; our one line says what matters. SDL loads the
// library itself; loading it here as well reaches that same copy, and holding
// it keeps its settings (and what it allocated) alive when SDL lets it go.
static void alsa_error_quiet(const char *, int, const char *, int, const char *, ...) {}

static void silence_alsa()
{
    typedef void (*ErrorHandler)(const char *, int, const char *, int, const char *, ...);
    if (!g_audio.alsa) g_audio.alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    void *set = g_audio.alsa ? dlsym(g_audio.alsa, "snd_lib_error_set_handler") : nullptr;
    if (set) ((int (*)(ErrorHandler))set)(alsa_error_quiet);
}

bool audio_init()
{
    ensure_defaults();
    if (g_audio.initialised) return g_audio.device_started;
    g_audio.initialised = true;
    audio_child_spares(true);
    std::memset(g_audio.mix.voices, 0, sizeof g_audio.mix.voices);
    for (int id = 0; id < AUDIO_SOUNDS; id++) load_sound(id);

    // SDL would turn Ctrl+C and SIGTERM into a quit event that nobody reads; the
    // platform layer closes the window on them instead.
    if (!dynlib_open(&g_audio.sdl_library, &kSdlLibrary, &g_audio.sdl)) return false;
    const SdlCalls &sdl = g_audio.sdl;
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    silence_alsa();
    if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_error("%s", kMessages[AUDIO_MSG_NO_DEVICE]);
        return false;
    }
    SDL_AudioSpec want, have;
    std::memset(&want, 0, sizeof want);
    want.freq = AUDIO_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audio_mix_callback;
    g_audio.subsystem_up = true;
    g_audio.device = sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_audio.device) {
        log_error("%s", kMessages[AUDIO_MSG_NO_DEVICE]);
        return false;
    }
    sdl.PauseAudioDevice(g_audio.device, 0);
    if (sdl.GetAudioDeviceStatus(g_audio.device) != SDL_AUDIO_PLAYING) {
        sdl.CloseAudioDevice(g_audio.device);
        g_audio.device = 0;
        log_error("%s", kMessages[AUDIO_MSG_DEVICE_START]);
        return false;
    }
    g_audio.device_started = true;
    return true;
}

void audio_shutdown()
{
    if (!g_audio.initialised) return;
    music_stop();
    audio_child_spares(false);
    {
        std::lock_guard<std::mutex> hold(g_audio.lock);
        std::memset(g_audio.mix.voices, 0, sizeof g_audio.mix.voices);
    }
    // Closing waits for a running callback, so the bank can be released after it.
    if (g_audio.device) g_audio.sdl.CloseAudioDevice(g_audio.device);
    g_audio.device = 0;
    g_audio.device_started = false;
    if (g_audio.subsystem_up) g_audio.sdl.QuitSubSystem(SDL_INIT_AUDIO);
    g_audio.subsystem_up = false;
    for (SoundData &s : g_audio.mix.bank.sounds) std::free(s.samples);
    std::memset(&g_audio.mix.bank, 0, sizeof g_audio.mix.bank);
    g_audio.initialised = false;
}

// ---- voices ----

static void audio_voice_start(int id, float volume)
{
    if (!can_play()) return;
    std::lock_guard<std::mutex> hold(g_audio.lock);
    audio_mixer_voice_start(&g_audio.mix, id, volume);
}

void audio_play(int id) { audio_voice_start(id, 1.0f); }

void audio_play_at(int id, float x, float y, float z)
{
    double dx = (double)x - g_audio.listener[0], dy = (double)y - g_audio.listener[1],
           dz = (double)z - g_audio.listener[2];
    audio_voice_start(id, audio_distance_gain((float)std::sqrt(dx * dx + dy * dy + dz * dz)));
}

void audio_loop_set(int id, float volume)
{
    if (!can_play()) return;
    std::lock_guard<std::mutex> hold(g_audio.lock);
    audio_mixer_loop_set(&g_audio.mix, id, volume);
}

void audio_loop_stop(int id)
{
    std::lock_guard<std::mutex> hold(g_audio.lock);
    audio_mixer_loop_stop(&g_audio.mix, id);
}

void audio_set_max_sounds(int count)
{
    ensure_defaults();
    g_audio.mix.max_sounds = count < 1 ? 1 : count > AUDIO_VOICES ? AUDIO_VOICES : count;
}

void audio_set_volumes(float master, float music, float effects)
{
    ensure_defaults();
    std::lock_guard<std::mutex> hold(g_audio.lock);
    g_audio.mix.master = clamp01(master);
    g_audio.mix.music_volume = clamp01(music);
    g_audio.mix.effects = clamp01(effects);
}

void audio_set_listener(float x, float y, float z)
{
    g_audio.listener[0] = x;
    g_audio.listener[1] = y;
    g_audio.listener[2] = z;
}

// ---- music ----

void music_start_buffer(int16_t *samples, int64_t frames, int channels, const char *path, float volume)
{
    ensure_defaults();
    if (!samples || frames <= 0 || channels <= 0 || frames > AUDIO_MAX_SAMPLES / channels) {
        std::free(samples);
        return;
    }
    int16_t *old;
    {
        std::lock_guard<std::mutex> hold(g_audio.lock);
        MusicTrack &t = g_audio.mix.music;
        old = t.samples;
        t.samples = samples;
        t.position = 0;
        t.total = (int32_t)(frames * channels);
        t.channels = channels;
        t.rate = AUDIO_RATE;
        t.volume = volume;
        t.playing = 1;
    }
    std::free(old);   // the mixer can no longer see it
    log_info(kMessages[AUDIO_MSG_PLAYING], path ? path : "?", volume, (int)frames);
}

void music_stop()
{
    ensure_defaults();
    int16_t *old;
    {
        std::lock_guard<std::mutex> hold(g_audio.lock);
        MusicTrack &t = g_audio.mix.music;
        old = t.samples;
        t.playing = 0;
        t.samples = nullptr;
        t.position = 0;
        t.total = 0;
        t.channels = 0;
    }
    std::free(old);
    g_audio.credits_generation++;
    request_slot_drop(&g_audio.music_request);
    g_audio.music_wanted.store(g_audio.music_request.generation);
    now_playing_set("", "");
    std::memset(g_audio.levels, 0, sizeof g_audio.levels);
}

// A track decoded and resampled by a child process (audio_child.cpp) that a job
// on the worker starts and then feeds and reads in slices, each waiting at most
// kChildWaitMs, so other jobs take turns between them; the track starts on the
// main thread if no other was asked for meanwhile. A newer play or stop kills the
// child at the next slice. The job's last slice starts the spare child the next
// track's decode will take. Before its child starts, a play stands kMusicHoldMs
// (looking again every kMusicHoldStepMs): a server that changes the music faster
// than that starts no child for the changes in between, each superseded before
// its hand-over.
struct MusicJob {
    unsigned char *bytes;    // until the child module takes them
    size_t len;
    char path[512], credits_from[512];
    float volume;
    uint32_t generation;
    AudioChild *child;       // while decoding
    bool opened;
    int16_t *samples;        // 48 kHz
    int64_t frames;
    int channels;
    uint8_t failed_decode, failed_resample, stale;
};

static const int kChildWaitMs = 10;
static const int kMusicHoldMs = 20, kMusicHoldStepMs = 5;

// The play's stand before its hand-over: true when it is still the one wanted.
static bool music_job_hold(const MusicJob *j)
{
    for (int held = 0; held < kMusicHoldMs; held += kMusicHoldStepMs) {
        if (j->generation != g_audio.music_wanted.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kMusicHoldStepMs));
    }
    return j->generation == g_audio.music_wanted.load();
}

static bool music_job_step(void *p)
{
    MusicJob *j = (MusicJob *)p;
    bool current = j->generation == g_audio.music_wanted.load();
    if (!j->opened) {
        j->opened = true;
        current = current && (j->len < 4 || music_job_hold(j));
        if (current && j->len >= 4) j->child = audio_child_start(j->bytes, j->len);
        else std::free(j->bytes);
        j->bytes = nullptr;
        if (!current) j->stale = 1;
        if (j->child) return true;
    } else {
        if (!current && !j->stale) {
            j->stale = 1;
            audio_child_kill(j->child);
        }
        if (audio_child_step(j->child, kChildWaitMs)) return true;
    }
    bool resample_failed = false;
    j->frames = audio_child_end(j->child, &j->channels, &j->samples, &resample_failed);
    j->child = nullptr;
    audio_child_spare_start();   // for the next track, while none is asked for
    if (j->stale) {
        std::free(j->samples);
        j->samples = nullptr;
    } else if (j->frames <= 0) {
        if (resample_failed) j->failed_resample = 1;
        else j->failed_decode = 1;
    }
    return false;
}

static void music_job_free(void *p)
{
    MusicJob *j = (MusicJob *)p;
    audio_child_end(j->child, nullptr, nullptr, nullptr);
    std::free(j->bytes);
    std::free(j->samples);
    std::free(j);
}

static void music_job_finish(void *p)
{
    MusicJob *j = (MusicJob *)p;
    if (j->stale) {
        // a newer play or a stop came first: nothing to say
    } else if (j->failed_decode) {
        log_error(kMessages[AUDIO_MSG_DECODE], j->path);
    } else if (j->failed_resample) {
        log_error(kMessages[AUDIO_MSG_RESAMPLE], j->path);
    } else if (j->generation == g_audio.music_request.generation) {
        music_start_buffer(j->samples, j->frames, j->channels, j->path, j->volume);
        j->samples = nullptr;   // the track owns them now
        g_audio.credits_generation++;
        music_load_credits(j->credits_from);
    }
    music_job_free(j);
}

static void music_from_bytes(const unsigned char *bytes, size_t len, const char *path,
                             const char *credits_from, float volume, uint32_t generation)
{
    MusicJob *j = (MusicJob *)std::calloc(1, sizeof *j);
    if (j) j->bytes = (unsigned char *)std::malloc(len ? len : 1);
    if (!j || !j->bytes) {
        std::free(j);
        log_error("%s", kMessages[AUDIO_MSG_REQUEST_MEMORY]);
        return;
    }
    std::memcpy(j->bytes, bytes, len);
    j->len = len;
    std::snprintf(j->path, sizeof j->path, "%s", path ? path : "");
    std::snprintf(j->credits_from, sizeof j->credits_from, "%s", credits_from ? credits_from : "");
    j->volume = volume;
    j->generation = generation;
    if (!worker_submit_steps(music_job_step, music_job_finish, music_job_free, j)) {
        music_job_free(j);
        log_error(kMessages[AUDIO_MSG_DECODE], path);
    }
}

static void music_start(const char *path, float volume, bool public_only)
{
    if (!path || !path[0]) return;
    volume = clamp01(volume);
    music_stop();
    if (!can_play()) { log_error("%s", kMessages[AUDIO_MSG_NOT_READY]); return; }
    g_audio.sdl.PauseAudioDevice(g_audio.device, 0);
    std::snprintf(g_audio.music_path, sizeof g_audio.music_path, "%s", path);
    g_audio.music_volume = volume;
    g_audio.music_public_only = public_only;
    void *tag = request_slot_begin(&g_audio.music_request, REQ_MUSIC, 0);
    g_audio.music_wanted.store(g_audio.music_request.generation);
    // A URL completes in a later main-loop pass; a local name (only regular files
    // below assets/, since names come from servers and scripts) completes at once.
    if (public_only && is_url(path)) http_get_async_public(path, music_download_done, tag);
    else http_get_async(path, music_download_done, tag);
}

void music_play(const char *path, float volume) { music_start(path, volume, false); }
void music_play_public(const char *path, float volume) { music_start(path, volume, true); }

void music_download_done(const char *url, const unsigned char *body, size_t len, void *user)
{
    if (!request_slot_accept(&g_audio.music_request, user, REQ_MUSIC, 0)) return;
    const char *path = g_audio.music_path;
    const char *source = url && url[0] ? url : path;
    if (!is_url(path)) {
        if (!body) { log_error(kMessages[AUDIO_MSG_OPEN], path); return; }
        if (len < 1 || len > (size_t)AUDIO_MUSIC_MAX_BYTES) { log_error(kMessages[AUDIO_MSG_SIZE], path); return; }
    } else if (!body) {
        log_error(kMessages[AUDIO_MSG_DOWNLOAD], source);
        return;
    }
    music_from_bytes(body, len, path, source, g_audio.music_volume, g_audio.music_request.generation);
}

void music_get_now_playing(NowPlaying *out)
{
    if (!out) return;
    std::snprintf(out->title, sizeof out->title, "%s", g_audio.now.title);
    std::snprintf(out->artist, sizeof out->artist, "%s", g_audio.now.artist);
    out->changes = g_audio.now.changes;
}

void music_levels(float *out, int count)
{
    if (!out || count <= 0) return;
    int n = count < AUDIO_LEVEL_BARS ? count : AUDIO_LEVEL_BARS;
    const MusicTrack &t = g_audio.mix.music;   // pointer and counts: written on this thread only
    int32_t pos;
    {
        std::lock_guard<std::mutex> hold(g_audio.lock);
        pos = t.position;
    }
    bool playing = t.playing && t.samples && t.total > 0;
    int step = t.channels > 0 ? t.channels : 1;
    int window = 1024 / n;
    if (playing && (pos >= t.total || pos < 0)) pos = 0;
    for (int b = 0; b < n; b++) {
        float bar = 0.0f;
        if (playing) {
            double sum = 0.0;
            for (int f = 0; f < window; f++) {
                double v = t.samples[pos];
                if (t.channels == 2 && pos + 1 < t.total) v = (v + t.samples[pos + 1]) * 0.5;
                v /= 32768.0;
                sum += v * v;
                pos += step;
                if (pos >= t.total) pos = 0;
            }
            bar = (float)(std::sqrt(sum / window) * 3.2);
            if (bar > 1.0f) bar = 1.0f;
        }
        g_audio.levels[b] += (bar - g_audio.levels[b]) * 0.42f;
        out[b] = g_audio.levels[b];
    }
}

// ---- credits ----

bool music_credits_path(const char *path, char *out, size_t size)
{
    if (!path || !out || size == 0) return false;
    out[0] = 0;
    const char *query = std::strchr(path, '?');
    size_t base = query ? (size_t)(query - path) : std::strlen(path);
    size_t cut = base;
    for (size_t i = base; i > 0; i--) {
        if (path[i - 1] == '/') break;
        if (path[i - 1] == '.') { cut = i - 1; break; }
    }
    int n = std::snprintf(out, size, "%.*s.cred%s", (int)cut, path, query ? query : "");
    if (n < 0 || (size_t)n >= size || n > 511) { out[0] = 0; return false; }
    return true;
}

void music_load_credits(const char *path)
{
    char cred[512];
    if (!path || !music_credits_path(path, cred, sizeof cred)) { now_playing_set("", ""); return; }
    void *tag = request_tag_make(REQ_MUSIC_CREDITS, 0, g_audio.credits_generation);
    // A track fetched from public addresses only has its credits, redirects and all, under the same rule.
    if (g_audio.music_public_only && is_url(cred)) http_get_async_public(cred, music_credits_parse, tag);
    else http_get_async(cred, music_credits_parse, tag);
}

void credits_trim(char *text)
{
    if (!text) return;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t start = 0, end = std::strlen(text);
    while (start < end && blank(text[start])) start++;
    while (end > start && blank(text[end - 1])) end--;
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
}

bool text_looks_like_html(const char *text)
{
    if (!text) return false;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (std::strncmp(p, "DOCTYPE", 7) == 0 || std::strncmp(p, "doctype", 7) == 0) return true;
    if (*p != '<') return false;
    p++;
    if (*p == 0 || *p == '!' || *p == '/' || *p == '?') return true;
    const char *name = p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) p++;
    return p > name && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '>');
}

void music_credits_parse(const char *url, const unsigned char *body, size_t len, void *user)
{
    if (!request_tag_is(user, REQ_MUSIC_CREDITS, 0, g_audio.credits_generation)) return;
    if (body && url && !is_url(url) && len > (size_t)kCreditsMaxBytes) body = nullptr;   // not a credits file
    char text[kCreditsTextChars + 1];
    size_t n = body ? (len < (size_t)kCreditsTextChars ? len : (size_t)kCreditsTextChars) : 0;
    if (n) std::memcpy(text, body, n);
    text[n] = 0;
    if (n == 0 || text_looks_like_html(text)) { now_playing_set("", ""); return; }
    char *title = text;
    char *artist = std::strchr(text, '\n');
    if (artist) {
        *artist++ = 0;
        char *end = std::strchr(artist, '\n');
        if (end) *end = 0;
    } else {
        artist = text + std::strlen(text);
    }
    credits_trim(title);
    credits_trim(artist);
    if (!title[0] || text_looks_like_html(title) || (artist[0] && text_looks_like_html(artist))) {
        now_playing_set("", "");
        return;
    }
    now_playing_set(title, artist);
}

void now_playing_set(const char *title, const char *artist)
{
    char t[sizeof g_audio.now.title], a[sizeof g_audio.now.artist];
    std::snprintf(t, sizeof t, "%s", title ? title : "");
    std::snprintf(a, sizeof a, "%s", artist ? artist : "");
    if (std::strcmp(t, g_audio.now.title) == 0 && std::strcmp(a, g_audio.now.artist) == 0) return;
    std::memcpy(g_audio.now.title, t, sizeof t);
    std::memcpy(g_audio.now.artist, a, sizeof a);
    g_audio.now.changes++;
}
