// Audio layer: the eight built-in sounds, eight mixing voices with distance gain,
// one looping music track from a file or URL with its credits and level bars.
// The device thread runs the mixer; every other call belongs to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    AUDIO_SOUNDS = 8,          // built-in sounds, ids 0..7
    AUDIO_VOICES = 8,          // mixing voices
    AUDIO_RATE = 48000,        // every buffer is stored at this rate
    AUDIO_LEVEL_BARS = 5,      // music widget bars
    AUDIO_MIN_RATE = 8000,     // decoded files outside these rates are refused
    AUDIO_MAX_RATE = 192000,
    AUDIO_MAX_CHANNELS = 8,
    AUDIO_MAX_SAMPLES = 57600000,  // decoded samples (frames x channels): 10 min of 48 kHz stereo
    AUDIO_MUSIC_MAX_BYTES = 64 * 1024 * 1024,
};

enum SoundId { SOUND_JUMP, SOUND_LAND, SOUND_FOOTSTEPS, SOUND_EXPLOSION,
               SOUND_CHAT, SOUND_ROCKET, SOUND_TICK, SOUND_DEAD };

struct SoundData {
    int16_t *samples;   // interleaved, owned
    int32_t total;      // frames x channels
    int32_t rate;       // 48000 once stored
    int32_t channels;
};

struct SoundBank {
    SoundData sounds[AUDIO_SOUNDS];
    uint8_t ready;      // at least one sound decoded
};

struct Voice {
    int32_t sound;      // sound id
    int32_t position;   // index of the next interleaved sample
    float volume;
    uint8_t active;
    uint8_t looping;
};

struct MusicTrack {
    uint8_t playing;
    int16_t *samples;   // interleaved, owned
    int32_t position;   // sample index, advanced by the mixer
    int32_t total;      // frames x channels
    int32_t channels;
    int32_t rate;
    float volume;       // track volume, 0.5 before the first track
};

struct NowPlaying {
    char title[96];
    char artist[96];
    uint32_t changes;   // bumped whenever title or artist change
};

// Everything the mixer reads. Shared with the device thread under the audio mutex.
struct AudioMixer {
    SoundBank bank;
    Voice voices[AUDIO_VOICES];
    MusicTrack music;
    int32_t max_sounds;              // voices one-shot sounds may use, 1..8
    float master, music_volume, effects;
};

// Error texts, one table so that a reworded message changes one line.
#define AUDIO_MESSAGES(X) \
    X(AUDIO_MSG_SOUND_DECODE, "Decoding failed for %s\n") \
    X(AUDIO_MSG_SOUND_RESAMPLE, "Resampling failed for %s\n") \
    X(AUDIO_MSG_NO_DEVICE, "No audio device: sound is off\n") \
    X(AUDIO_MSG_DEVICE_START, "Failed to start device\n") \
    X(AUDIO_MSG_NOT_READY, "Device not ready!\n") \
    X(AUDIO_MSG_OPEN, "Failed to open %s\n") \
    X(AUDIO_MSG_SIZE, "Invalid music file size for %s\n") \
    X(AUDIO_MSG_DECODE, "Failed to decode %s\n") \
    X(AUDIO_MSG_RESAMPLE, "Failed to resample %s\n") \
    X(AUDIO_MSG_REQUEST_MEMORY, "Out of memory for music load\n") \
    X(AUDIO_MSG_DOWNLOAD, "Failed to download %s\n") \
    X(AUDIO_MSG_PLAYING, "[Audio] playMusic: looping %s (vol=%.2f, %d frames)\n")

#define AUDIO_MSG_ID(id, text) id,
enum AudioMessage { AUDIO_MESSAGES(AUDIO_MSG_ID) AUDIO_MSG_COUNT };
#undef AUDIO_MSG_ID

bool audio_init();                                          // decode the sound bank, open and start the device
void audio_play(int id);                                    // one-shot voice at volume 1
void audio_play_at(int id, float x, float y, float z);      // one-shot voice with the distance gain
void audio_loop_set(int id, float volume);                  // start a looped voice or change its volume
void audio_loop_stop(int id);                               // end the looped voices of that sound
void audio_set_max_sounds(int count);                       // voices for one-shot sounds, clamped 1..8
void audio_set_volumes(float master, float music, float effects); // each clamped 0..1
void audio_set_listener(float x, float y, float z);         // listener point of the distance gain
void music_play(const char *path_or_url, float volume);     // replace the music track
void music_play_public(const char *path_or_url, float volume); // the same; a URL only from public addresses
void music_stop();                                          // end the track, drop pending downloads
void music_get_now_playing(NowPlaying *out);                // title, artist and change counter
void music_levels(float *out, int count);                   // up to 5 smoothed level bars 0..1
void audio_shutdown();                                      // stop music and voices, release the device

// Building blocks, exposed for the device callback, the tests and the benchmark.
void audio_mixer_reset(AudioMixer *m);                      // empty bank and voices, default volumes
int audio_mixer_voice_start(AudioMixer *m, int id, float volume); // one-shot voice index, or -1
int audio_mixer_loop_set(AudioMixer *m, int id, float volume);    // looped voice index, or -1
void audio_mixer_loop_stop(AudioMixer *m, int id);          // deactivate the looped voices of a sound
void audio_mix(AudioMixer *m, float *out, int frames);      // mix voices and music into stereo floats
void audio_mix_callback(void *user, uint8_t *stream, int len); // device callback: audio_mix under the mutex
float audio_distance_gain(float distance);                  // 1 within 1, 0 beyond 100, else 1 / (0.1 d + 1)
int64_t audio_decode_memory(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples);             // frames decoded (0 on failure); caller frees
// The same decode in slices, as the worker ran it in this process before music
// went to a child (the benchmark's baseline): open (null: refused), step until
// it returns false, then end, which frees the decoder and gives what
// audio_decode_memory gives (outputs may be null to drop it). The bytes outlive it.
struct AudioDecoder;
AudioDecoder *audio_decoder_open(const unsigned char *bytes, size_t size);
bool audio_decoder_step(AudioDecoder *d);
int64_t audio_decoder_end(AudioDecoder *d, int *channels, int *rate, int16_t **samples);
int audio_decode_load();                                    // open every music decoder library now: how many are there (of 4)
int64_t audio_decode_vorbis(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples);             // the built-in sounds: Ogg Vorbis only, as above
// Music from outside is decoded in a child process (audio_child.cpp): the
// decoding program AUDIO_DECODER_PROGRAM beside the client's binary
// (audio_decoder_main.cpp), started with AUDIO_CHILD_ARG alone, which reads the
// file on its standard input and writes it decoded and resampled to 48 kHz on its
// standard output, under an address-space and a CPU-time limit of the kernel's
// and a system call filter that kills it for anything but decoding and writing
// its reply, standard error to /dev/null; the client kills it past a bound on
// its work and checks all that comes back. Each child takes one file; one spare
// child, started ahead and waiting for its file, keeps the process's start off
// the next decode's path.
#define AUDIO_CHILD_ARG "--audio-decode-child"
#define AUDIO_DECODER_PROGRAM "quilgrove-decoder"
enum {
    AUDIO_CHILD_MEMORY_MB = 1024,      // address space a child may take beyond what it starts with
    AUDIO_CHILD_CPU_SECONDS = 30,      // processor time (a waiting spare spends none)
    // Wall-clock time from the file's hand-over, less the time its output waited
    // in a full pipe for the client to read (a busy worker is no fault of the child's).
    AUDIO_CHILD_WORK_MS = 60000,
};
// The entry point's first call: finds the decoding program once, beside this
// binary (/proc/self/exe, or argv[0] as the shell found it where /proc is not
// mounted) before anything changes the working folder. A program that never
// calls it (a test, a benchmark) starts the one beside itself.
void audio_child_locate(const char *argv0);
struct AudioChild;
// Takes bytes (malloc'd; freed here, on every road) and writes them into the
// memory file a child reads, a slice now and a slice a step after, so that a large
// file holds the worker no longer than a slice; once whole the file goes to the
// spare when a live one waits (it is then no longer the spare), else to a child
// started then. Null: none of it could start.
AudioChild *audio_child_start(unsigned char *bytes, size_t size);
void audio_child_spare_start();   // after a decode (worker): a spare, unless one lives or spares are off
void audio_child_spares(bool on); // audio's start and shutdown: off kills the spare and starts none
bool audio_child_step(AudioChild *c, int wait_ms);          // a slice of the file, or of reading what it sends (about wait_ms at most); false once over
void audio_child_kill(AudioChild *c);                       // end it now; the steps after reap it
// Frees the child record (killing and reaping a child still running): frames of
// 48 kHz samples (caller frees), 0 for a refusal, a crash, a limit or a reply
// that breaks the rules; resample_failed tells a decoded file that could not be
// resampled. Outputs may be null.
int64_t audio_child_end(AudioChild *c, int *channels, int16_t **samples, bool *resample_failed);
// Tests: the program started instead (null: the default), which ends the spare;
// the working-time bound's clock (null: monotonic).
void audio_child_set_program(const char *path);
void audio_child_set_clock(int64_t (*now_ms)());
int16_t *audio_resample_48k(const int16_t *samples, int64_t frames, int channels, int rate,
                            int64_t *out_frames);           // linear resample to 48 kHz; caller frees
// The same in pieces: the frames it makes (0: none, or beyond the cap), and output
// frames [first, first + count) of them into out.
int64_t audio_resample_48k_frames(int64_t frames, int channels, int rate);
void audio_resample_48k_range(const int16_t *samples, int64_t frames, int channels, int rate, int64_t first,
                              int64_t count, int16_t *out);
void music_start_buffer(int16_t *samples, int64_t frames, int channels, const char *path,
                        float volume);                      // install 48 kHz samples (taken) as the track
void music_download_done(const char *url, const unsigned char *body, size_t len, void *user);
bool music_credits_path(const char *path, char *out, size_t size); // ".cred" beside a file or URL
void music_load_credits(const char *path);                  // fetch or read the credits of a track (the play's address rule)
void music_credits_parse(const char *url, const unsigned char *body, size_t len, void *user);
void now_playing_set(const char *title, const char *artist); // store, bumping the counter on change
void credits_trim(char *text);                              // strip blanks, tabs and CRs at both ends
bool text_looks_like_html(const char *text);                // an HTML page rather than credits
uint32_t music_generation();                                // bumped by every play and stop; the music download's tag
                                                            // (REQ_MUSIC, slot 0) carries it
uint32_t music_credits_generation();                        // bumped by every start and stop; the credits fetch's tag
                                                            // (REQ_MUSIC_CREDITS, slot 0) carries it
const char *audio_message(AudioMessage id);                 // printf format of an error text
const AudioMixer *audio_state();                            // main thread: the fields it writes
void audio_voices_copy(Voice out[AUDIO_VOICES]);            // the voice table, copied under the mutex
