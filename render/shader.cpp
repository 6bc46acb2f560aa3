// Shader loader and program cache. Sources come from assets/shaders (or the
// development folder NO_PROD1); linked programs are stored as "QGPB" binaries
// inside the install root or the user-data directory, keyed to program,
// defines and a hash of the full source texts and the driver strings.
#include "render/shader.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// shader_warmup loads each of these with no defines, so variants built with defines are not
// prepared by it. The array bound comes from SHADER_WARMUP_COUNT, so a name added here needs that
// constant raised too or the list no longer compiles.
const char *const shader_warmup_names[SHADER_WARMUP_COUNT] = {
    "world", "glow_halo", "glow_outline", "glow_fill", "glow_bloom", "ssao", "ssao_blur",
    "shadow", "glow_shadow", "fog", "debug_line", "skybox", "forcefield", "ui_color",
    "ui_tex", "ui_round", "ui_round_tex", "ui_quad", "ui_touch",
    "font_mono", "font_color", "ui_splash", "vignette", "lens_flare", "ui_glyph", "fx_layer",
};

// GLSL wants #version ahead of everything else, so this text goes first and a caller's defines are
// appended after it. It is part of the hashed text, so an edit here gives every program a new hash
// and a recompile.
static const char k_preamble[] =
    "#version 330 core\n"
    "#define QG_DESKTOP 1\n"
    "#define SHADOW_SAMPLER sampler2D\n"
    "#define VOXEL_SAMPLER sampler3D\n";

static const char k_dev_folder[] = "NO_PROD1";
// Bounds the length field of a stored header before it is used for an allocation, so a damaged
// file cannot ask for gigabytes.
static const uint32_t k_max_binary = 16u * 1024u * 1024u;
// The files record their starting key but not this step, so changing it makes existing "QGGS"
// files decode to garbage.
static const uint8_t k_scramble_step = 0x3b;   // key-stream step of the "QGGS" form

typedef void (*GetProgramBinaryFn)(GLuint, GLsizei, GLsizei *, GLenum *, void *);
typedef void (*ProgramBinaryFn)(GLuint, GLenum, const void *, GLsizei);
typedef void (*ProgramParameteriFn)(GLuint, GLenum, GLint);

// The program-binary calls the driver offers, and the counts of programs compiled and read from the cache.
static struct {
    // Null until shader_resolve_binary_entry_points finds it; while it is null nothing is saved
    // and shader_load does not look for a cached binary.
    GetProgramBinaryFn get_binary;
    ProgramBinaryFn program_binary;
    // Optional: it only passes a hint before linking, and the cache works without it.
    ProgramParameteriFn parameteri;
    // Goes up once per successful link in shader_load, while cache_hits goes up once per binary
    // the driver accepts. Neither is reset.
    int compiled;
    int cache_hits;
} g_shader;

// 32-bit FNV-1a, with the running hash passed in so that several buffers can be chained: the
// result for one is the start value for the next. The first call passes the offset basis
// 0x811c9dc5; from there the single byte "a" gives 0xe40c292c. A zero length returns h unchanged.
uint32_t shader_fnv1a(const void *data, size_t len, uint32_t h)
{
    const uint8_t *b = (const uint8_t *)data;
    for (size_t i = 0; i < len; i++) {
        h ^= b[i];
        h *= 16777619u;
    }
    return h;
}

// Only the first character counts: unset, empty and "0" are off, but so is "01", while "no" is on.
static bool env_on(const char *name)
{
    const char *v = getenv(name);
    return v && v[0] && v[0] != '0';
}

// The key names the program's binary files. With defines it gets their hash as eight hex digits,
// such as "world.0000001f", so each variant has its own files; null and empty defines both give
// the bare name.
void shader_program_key(const char *name, const char *defines, char *out, size_t size)
{
    if (defines && defines[0])
        snprintf(out, size, "%s.%08x", name, shader_fnv1a(defines, strlen(defines), 0x811c9dc5u));
    else
        snprintf(out, size, "%s", name);
}

int shader_compile_count() { return g_shader.compiled; }
int shader_cache_hit_count() { return g_shader.cache_hits; }

// Takes GLEW's pointers first and asks the platform only for those still null, which needs a
// current context. shader_load calls this each time, so a lookup made too early is repeated later;
// once both required calls are known it returns at once.
void shader_resolve_binary_entry_points()
{
    if (g_shader.get_binary && g_shader.program_binary) return;
    if (!g_shader.get_binary && glGetProgramBinary) g_shader.get_binary = (GetProgramBinaryFn)glGetProgramBinary;
    if (!g_shader.program_binary && glProgramBinary) g_shader.program_binary = (ProgramBinaryFn)glProgramBinary;
    if (!g_shader.parameteri && glProgramParameteri) g_shader.parameteri = (ProgramParameteriFn)glProgramParameteri;
    if (!platform_gl_current()) return;
    if (!g_shader.get_binary) g_shader.get_binary = (GetProgramBinaryFn)platform_gl_proc("glGetProgramBinary");
    if (!g_shader.program_binary) g_shader.program_binary = (ProgramBinaryFn)platform_gl_proc("glProgramBinary");
    if (!g_shader.parameteri) g_shader.parameteri = (ProgramParameteriFn)platform_gl_proc("glProgramParameteri");
}

bool shader_exe_dir(char buf[512])
{
    char tmp[512];
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", tmp, sizeof tmp - 1);
    if (n <= 0) return false;
    tmp[n] = 0;
    char *slash = strrchr(tmp, '/');
    // Cutting at the last slash turns "/opt/game/bin/app" into "/opt/game/bin".
    if (!slash) return false;
    *slash = 0;
    snprintf(buf, 512, "%s", tmp);
    return true;
}

// Lets the program start from the install root, a sibling folder or elsewhere: the path is tried
// as given, then relative to the working directory, then relative to the executable. The "client/"
// forms apply only to paths under "assets/". The first file that opens wins and the caller closes
// it; null means none did.
FILE *shader_fopen_fallback(const char *path, size_t max_bytes)
{
    if (!path || !path[0]) return nullptr;
    FILE *f = platform_open_regular(path, max_bytes);
    if (f) return f;
    char buf[768];
    bool assets = strncmp(path, "assets/", 7) == 0;
    const char *forms[] = {"../%s", "client/%s", "../client/%s"};
    for (int i = 0; i < 3; i++) {
        if (i > 0 && !assets) break;
        // A name that does not fit is skipped, since a truncated one could open a different file.
        if (snprintf(buf, sizeof buf, forms[i], path) >= (int)sizeof buf) continue;
        if ((f = platform_open_regular(buf, max_bytes))) return f;
    }
    char exe[512];
    if (!shader_exe_dir(exe)) return nullptr;
    const char *exe_forms[] = {"%s/%s", "%s/../%s", "%s/../client/%s"};
    for (int i = 0; i < 3; i++) {
        if (i == 2 && !assets) break;
        if (snprintf(buf, sizeof buf, exe_forms[i], exe, path) >= (int)sizeof buf) continue;
        if ((f = platform_open_regular(buf, max_bytes))) return f;
    }
    return nullptr;
}

// Writes a 12-byte header, then the text XORed with a running key. Header bytes 0-3 are the magic,
// 4 the version, 5 the key, 6-7 zero and 8-11 the length in host byte order. With key 0x10 the
// stream runs 0x10, 0x4b, 0x86, so a leading "A" (0x41) is stored as 0x51. Returns the bytes
// written, or 0 when out is too small or the length does not fit 32 bits; no terminator is added.
size_t shader_scramble(const char *text, size_t len, uint8_t key, char *out, size_t cap)
{
    if (cap < len + 12 || len > 0xffffffffu) return 0;
    memcpy(out, "QGGS", 4);
    out[4] = 1;
    out[5] = (char)key;
    out[6] = out[7] = 0;
    uint32_t l = (uint32_t)len;
    memcpy(out + 8, &l, 4);
    uint8_t k = key;
    for (size_t i = 0; i < len; i++, k = (uint8_t)(k + k_scramble_step)) out[12 + i] = (char)(text[i] ^ k);
    return len + 12;
}

// Decodes in place and reports false, with the buffer untouched, for anything that is not a
// version 1 "QGGS" block. That is how plain GLSL passes through unchanged.
bool shader_unscramble(char *buf, size_t len)
{
    if (len < 12 || memcmp(buf, "QGGS", 4) != 0 || (uint8_t)buf[4] != 1) return false;
    uint32_t l;
    memcpy(&l, buf + 8, 4);
    // The stored length may be smaller than the payload but not larger, which keeps the reads
    // below inside the buffer.
    if ((size_t)l > len - 12) return false;
    // Key and length must be taken out before the loop, because the decoded text overwrites the
    // header. Going forward works since each write lands 12 bytes behind its read.
    uint8_t k = (uint8_t)buf[5];
    for (uint32_t i = 0; i < l; i++, k = (uint8_t)(k + k_scramble_step)) buf[i] = (char)(buf[12 + i] ^ k);
    buf[l] = 0;
    return true;
}

// Returns a malloc'd string the caller frees, or null when no candidate file can be read whole.
// Both the plain and the "QGGS" form are accepted.
char *shader_read_source(const char *path)
{
    size_t len = 0;
    char *buf = platform_read_file(path, &len);
    if (!buf) {
        FILE *f = shader_fopen_fallback(path, SIZE_MAX);
        if (!f) return nullptr;
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        if (size < 0 || !(buf = (char *)malloc((size_t)size + 1))) {
            fclose(f);
            return nullptr;
        }
        len = fread(buf, 1, (size_t)size, f);
        fclose(f);
        if (len != (size_t)size) {   // a short read is a failed read, never half a program
            free(buf);
            return nullptr;
        }
        buf[len] = 0;
    }
    // The result is ignored on purpose: false just means the text was already plain. After a
    // decode len no longer matches the text, so callers go by the terminator.
    shader_unscramble(buf, len);
    return buf;
}

char *shader_concat_source(const char *prefix, const char *text)
{
    size_t a = strlen(prefix), b = strlen(text);
    char *s = (char *)malloc(a + b + 1);
    if (!s) return nullptr;
    memcpy(s, prefix, a);
    // One byte more than strlen, to bring the terminator along.
    memcpy(s + a, text, b + 1);
    return s;
}

// On failure the shader object is already deleted and *out is 0, so the caller has nothing to
// release for this stage.
bool shader_compile_stage(unsigned type, const char *text, uint32_t *out)
{
    *out = 0;
    GLuint s = glCreateShader(type);
    if (!s) return false;
    // A null length array tells GL to read up to the terminator, so text must be zero-terminated.
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        log_error("Shader compile failed: %s\n", log);
        glDeleteShader(s);
        return false;
    }
    *out = s;
    return true;
}

// Takes over both shader objects: they are deleted whether or not the link succeeds, and the
// caller must not use them afterwards.
bool shader_link_program(uint32_t vs, uint32_t fs, uint32_t *out)
{
    *out = 0;
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    // The hint takes effect at link time, so it has to come before glLinkProgram.
    if (g_shader.parameteri) g_shader.parameteri(p, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, 1);
    glLinkProgram(p);
    // Attached shaders are only marked for deletion here; GL frees them when the program itself
    // goes.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        log_error("Shader link failed: %s\n", log);
        glDeleteProgram(p);
        return false;
    }
    *out = p;
    return true;
}

// Fills every uniform field from a table generated by QG_SHADER_UNIFORMS, in which one identifier
// serves as both struct field and GLSL name. Renaming a field therefore means renaming the uniform
// in the shaders. Uniforms the program lacks get -1, which the glUniform calls ignore.
void shader_cache_uniforms(ShaderProgram *p)
{
    struct Entry { const char *name; size_t offset; int array; };
    static const Entry table[] = {
#define QG_SHADER_ENTRY(n, arr) {#n, offsetof(ShaderProgram, n), arr},
        QG_SHADER_UNIFORMS(QG_SHADER_ENTRY)
#undef QG_SHADER_ENTRY
    };
    static_assert(sizeof table / sizeof table[0] == SHADER_UNIFORM_COUNT, "uniform table");
    for (const Entry &e : table) {
        int32_t loc = -1;
        if (p->id) {
            // Arrays are looked up by their first element, and by the bare name if that finds
            // nothing.
            if (e.array) {
                char buf[64];
                snprintf(buf, sizeof buf, "%s[0]", e.name);
                loc = glGetUniformLocation(p->id, buf);
            }
            if (loc < 0) loc = glGetUniformLocation(p->id, e.name);
        }
        memcpy((char *)p + e.offset, &loc, sizeof loc);
    }
}

// ---- program-binary files ------------------------------------------------

struct BinaryHeader {
    char magic[4];
    uint32_t format;
    uint32_t hash;
    uint32_t length;
};
static_assert(sizeof(BinaryHeader) == 16, "QGPB header is 16 packed bytes");
static const size_t k_max_binary_file = sizeof(BinaryHeader) + k_max_binary;   // larger stored programs are not read

static FILE *open_data_path(const char *name)
{
    char path[768];
    if (!platform_data_path(name, path, sizeof path)) return nullptr;
    return platform_open_regular(path, k_max_binary_file);
}

// With a hash it looks only for the file made from exactly those sources and driver, such as
// "fog.0000001f.bin"; without one it looks for the plain "fog.bin". Asset folders come first and
// the user-data directory last. The caller owns the returned file.
static FILE *binary_open_read(const char *key, const uint32_t *hash)
{
    char name[512];
    if (hash) {
        const char *forms[] = {"assets/shaders/%s.%08x.bin", "assets/shaders/cache/%s.%08x.bin"};
        for (const char *form : forms) {
            snprintf(name, sizeof name, form, key, *hash);
            if (FILE *f = shader_fopen_fallback(name, k_max_binary_file)) return f;
        }
        if (snprintf(name, sizeof name, "shaders/cache/%s.%08x.bin", key, *hash) >= (int)sizeof name) return nullptr;
        return open_data_path(name);
    }
    const char *forms[] = {"assets/shaders/%s.bin", "shaders/%s.bin", "assets/shaders/cache/%s.bin"};
    for (const char *form : forms) {
        snprintf(name, sizeof name, form, key);
        if (FILE *f = shader_fopen_fallback(name, k_max_binary_file)) return f;
    }
    snprintf(name, sizeof name, "shaders/%s.bin", key);
    return open_data_path(name);
}

// Writes a whole file under a temporary name and renames it into place, so a
// reader never sees half a binary.
static bool write_atomic(const char *path, const BinaryHeader &h, const void *data)
{
    char tmp[800];
    // The process id keeps two running instances from writing the same temporary file, and staying
    // in the target's folder keeps the rename on one file system.
    if (snprintf(tmp, sizeof tmp, "%s.tmp%ld", path, (long)getpid()) >= (int)sizeof tmp) return false;
    FILE *f = fopen(tmp, "wb");
    if (!f) return false;
    bool ok = fwrite(&h, sizeof h, 1, f) == 1 && fwrite(data, 1, h.length, f) == h.length;
    // fclose comes first in the expression so that it runs even after a failed write; it also
    // reports errors from data that was still buffered.
    ok = (fclose(f) == 0) && ok;
    if (ok && rename(tmp, path) == 0) return true;
    remove(tmp);
    return false;
}

// Binaries are written only inside the install root (the working directory)
// or the user-data directory, never above them.
static void binary_write(const char *key, const uint32_t *hash, const BinaryHeader &h, const void *data)
{
    char name[512], path[768];
    if (hash) snprintf(name, sizeof name, "assets/shaders/%s.%08x.bin", key, *hash);
    else snprintf(name, sizeof name, "assets/shaders/%s.bin", key);
    // The user-data directory is used only when this fails, for instance because the install
    // folder is missing or read-only.
    if (write_atomic(name, h, data)) return;
    if (hash) snprintf(name, sizeof name, "shaders/cache/%s.%08x.bin", key, *hash);
    else snprintf(name, sizeof name, "shaders/%s.bin", key);
    if (platform_data_path(name, path, sizeof path)) write_atomic(path, h, data);
}

// Closes f on every path. On failure *p is left as it was, so the caller can try another file or
// compile. A null want_hash accepts any stored hash and leaves the decision to the driver.
bool shader_binary_load(ShaderProgram *p, FILE *f, const char *key, const uint32_t *want_hash)
{
    if (!g_shader.program_binary) {
        log_error("[Shader] glProgramBinary unavailable, cannot load %s.bin\n", key);
        fclose(f);
        return false;
    }
    BinaryHeader h;
    if (fread(&h, sizeof h, 1, f) != 1 || memcmp(h.magic, "QGPB", 4) != 0 || h.length < 1 ||
        h.length > k_max_binary) {
        log_error("[Shader] %s.bin is not a QuilGrove program binary\n", key);
        fclose(f);
        return false;
    }
    if (want_hash && h.hash != *want_hash) {
        log_info("[Shader] %s.bin was made for other sources (hash %08x, want %08x)\n", key, h.hash, *want_hash);
        fclose(f);
        return false;
    }
    void *data = malloc(h.length);
    bool got = data && fread(data, 1, h.length, f) == h.length;
    fclose(f);
    if (!got) {
        free(data);
        return false;
    }
    // Clears errors left by earlier calls; the second drain below removes those a rejected binary
    // raises, so that later checks do not blame the wrong code.
    while (glGetError() != GL_NO_ERROR) {}
    GLuint prog = glCreateProgram();
    g_shader.program_binary(prog, h.format, data, (GLsizei)h.length);
    free(data);
    GLint ok = 0;
    // Loading a binary sets the link status just as linking does. Drivers may refuse one after an
    // update, so this is an ordinary outcome and not only a sign of damage.
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    while (glGetError() != GL_NO_ERROR) {}
    if (!ok) {
        char log[512] = {0};
        glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        log_error("[Shader] %s.bin rejected (format 0x%x): %s\n", key, h.format, log[0] ? log : "link failed");
        glDeleteProgram(prog);
        return false;
    }
    p->id = prog;
    shader_cache_uniforms(p);
    g_shader.cache_hits++;
    log_info("[Shader] Loaded program binary %s\n", key);
    return true;
}

// Best effort: with no driver support, no memory or no writable folder it simply returns, and the
// cost is a compile on the next start.
void shader_binary_save(uint32_t program, const char *key, uint32_t hash)
{
    if (!g_shader.get_binary || !g_shader.program_binary || !program) return;
    GLint len = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &len);
    if (len < 1) return;
    void *data = malloc((size_t)len);
    if (!data) return;
    GLsizei got = 0;
    GLenum format = 0;
    g_shader.get_binary(program, len, &got, &format, data);
    if (got > 0) {
        BinaryHeader h;
        memcpy(h.magic, "QGPB", 4);
        h.format = format;
        h.hash = hash;
        // The size actually returned, not the size asked for, since the driver may write less.
        h.length = (uint32_t)got;
        binary_write(key, &hash, h, data);
        log_info("[Shader] Saved program binary %s (%d bytes)\n", key, (int)got);
        // The plain name is what a build without GLSL opens first; each save replaces it.
        // QG_SHADER_CRC_ONLY keeps just the hashed file.
        if (!env_on("QG_SHADER_CRC_ONLY")) binary_write(key, nullptr, h, data);
    }
    free(data);
}

// A file name in a scanned folder serves the key when it is the plain name
// "<key>.bin" or a hashed name "<key>.<8 hex>.bin"; for a hashed name the hash
// stored in the file must equal the one in its name, so a variant's binary
// ("world.<defines hash>.bin") never passes for the base program.
static bool name_serves_key(const char *file, const char *key, uint32_t *name_hash, bool *hashed)
{
    size_t kl = strlen(key), fl = strlen(file);
    // Five is the shortest possible match, one key character plus ".bin".
    if (fl < 5 || strncmp(file, key, kl) != 0) return false;
    const char *rest = file + kl;
    if (strcmp(rest, ".bin") == 0) {
        *hashed = false;
        return true;
    }
    // 13 is the dot, eight digits and ".bin". For key "fog", "fog.0000001f.bin" leaves
    // ".0000001f.bin" and gives 1 * 16 + 15 = 31. Capital hex digits are refused, as the writer
    // uses lower case.
    if (strlen(rest) != 13 || rest[0] != '.' || strcmp(rest + 9, ".bin") != 0) return false;
    uint32_t v = 0;
    for (int i = 1; i <= 8; i++) {
        char c = rest[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + (uint32_t)d;
    }
    *name_hash = v;
    *hashed = true;
    return true;
}

// Used when the GLSL is absent, so there is no source hash to compare with. The plain file is
// tried first, then every matching name in the asset folders until the driver accepts one. Files
// come in directory order, so which of several usable binaries wins is not fixed.
bool shader_binary_find_any(ShaderProgram *p, const char *key)
{
    if (!g_shader.program_binary) return false;
    // The folders below can be the same place reached by different routes, so files are recognised
    // by device and inode instead of path. Past 32 entries files are no longer remembered, and the
    // worst result is a repeated attempt.
    struct Ident { dev_t dev; ino_t ino; } seen[32];
    int n_seen = 0;
    auto remember = [&](FILE *f) {
        struct stat st;
        if (n_seen < 32 && fstat(fileno(f), &st) == 0) seen[n_seen++] = {st.st_dev, st.st_ino};
    };
    auto known = [&](const struct stat &st) {
        for (int i = 0; i < n_seen; i++)
            if (seen[i].dev == st.st_dev && seen[i].ino == st.st_ino) return true;
        return false;
    };
    if (FILE *f = binary_open_read(key, nullptr)) {
        // Must come before the load, which closes the file.
        remember(f);
        if (shader_binary_load(p, f, key, nullptr)) return true;
    }
    // Nine slots for the five fixed folders and the four beside the executable; adding a folder
    // means enlarging this array.
    char dirs[9][640];
    int nd = 0;
    const char *base[] = {"assets/shaders", "../assets/shaders", "shaders", "assets/shaders/cache",
                          "../assets/shaders/cache"};
    for (const char *b : base) snprintf(dirs[nd++], sizeof dirs[0], "%s", b);
    char exe[512];
    if (shader_exe_dir(exe)) {
        const char *forms[] = {"%s/assets/shaders", "%s/../assets/shaders", "%s/assets/shaders/cache",
                               "%s/../assets/shaders/cache"};
        for (const char *form : forms) snprintf(dirs[nd++], sizeof dirs[0], form, exe);
    }
    for (int d = 0; d < nd; d++) {
        DIR *dir = opendir(dirs[d]);
        if (!dir) continue;
        while (struct dirent *e = readdir(dir)) {
            uint32_t name_hash = 0;
            bool hashed = false;
            if (!name_serves_key(e->d_name, key, &name_hash, &hashed)) continue;
            char path[1024];
            if (snprintf(path, sizeof path, "%s/%s", dirs[d], e->d_name) >= (int)sizeof path) continue;
            struct stat st;
            if (stat(path, &st) != 0 || known(st)) continue;
            if (n_seen < 32) seen[n_seen++] = {st.st_dev, st.st_ino};
            FILE *f = platform_open_regular(path, k_max_binary_file);
            if (f && shader_binary_load(p, f, key, hashed ? &name_hash : nullptr)) {
                closedir(dir);
                return true;
            }
        }
        closedir(dir);
    }
    return false;
}

// ---- loading ----------------------------------------------------------------

static char *read_stage(const char *name, const char *ext, bool *dev)
{
    char path[640];
    snprintf(path, sizeof path, "assets/shaders/%s/%s.%s", k_dev_folder, name, ext);
    if (char *s = shader_read_source(path)) {
        *dev = true;
        return s;
    }
    snprintf(path, sizeof path, "assets/shaders/%s.%s", name, ext);
    return shader_read_source(path);
}

// Covers the text as compiled, preamble and defines included, and then the driver strings, because
// a program binary is only good for the driver that made it. A driver update thus changes the hash
// and leads to a recompile.
static uint32_t source_hash(const char *vs, const char *fs)
{
    uint32_t h = shader_fnv1a(vs, strlen(vs), 0x811c9dc5u);
    h = shader_fnv1a(fs, strlen(fs), h);
    const GLenum names[] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
    for (GLenum n : names) {
        const char *s = (const char *)glGetString(n);
        if (s) h = shader_fnv1a(s, strlen(s), h);
    }
    return h;
}

// Reads both stages, then tries the binary stored under their hash, and compiles only if that
// fails; a fresh compile is saved for next time. If either stage is missing it falls back to any
// stored binary the driver takes. On failure p->id is 0 and the uniform fields are not set. On
// success the caller owns the program.
bool shader_load(ShaderProgram *p, const char *name, const char *defines)
{
    p->id = 0;
    shader_resolve_binary_entry_points();
    if (!name || !name[0]) {
        log_error("Missing shader '%s' (no GLSL%s, no usable %s.bin for this GPU/driver)\n", "?", "", "?");
        return false;
    }
    char key[512];
    shader_program_key(name, defines, key, sizeof key);
    char *prefix = nullptr;
    if (defines && defines[0]) prefix = shader_concat_source(k_preamble, defines);
    const char *pre = prefix ? prefix : k_preamble;

    bool dev = false;
    char *vsrc = read_stage(name, "vert", &dev);
    char *fsrc = read_stage(name, "frag", &dev);
    if (!vsrc || !fsrc) {
        free(vsrc);
        free(fsrc);
        free(prefix);
        if (shader_binary_find_any(p, key)) return true;
        log_error("Missing shader '%s' (no GLSL%s, no usable %s.bin for this GPU/driver)\n", name, "", key);
        return false;
    }
    char *vs = shader_concat_source(pre, vsrc);
    char *fs = shader_concat_source(pre, fsrc);
    free(vsrc);
    free(fsrc);
    free(prefix);
    if (!vs || !fs) {
        free(vs);
        free(fs);
        return false;
    }
    uint32_t hash = source_hash(vs, fs);
    // Development sources and QG_SHADER_FORCE_COMPILE skip the cache read, yet the program
    // compiled below is still saved.
    if (!env_on("QG_SHADER_FORCE_COMPILE") && !dev && g_shader.get_binary && g_shader.program_binary) {
        if (FILE *f = binary_open_read(key, &hash)) {
            if (shader_binary_load(p, f, key, &hash)) {
                free(vs);
                free(fs);
                return true;
            }
        }
    }
    log_info("[Shader] '%s' compiling GLSL (%s)\n", key, dev ? k_dev_folder : "assets/shaders");
    uint32_t v = 0, fr = 0, prog = 0;
    bool ok = shader_compile_stage(GL_VERTEX_SHADER, vs, &v);
    if (ok && !shader_compile_stage(GL_FRAGMENT_SHADER, fs, &fr)) {
        // The link step that would have released the vertex shader is not reached, so it is
        // deleted here.
        glDeleteShader(v);
        ok = false;
    }
    free(vs);
    free(fs);
    if (!ok || !shader_link_program(v, fr, &prog)) return false;
    g_shader.compiled++;
    shader_binary_save(prog, key, hash);
    p->id = prog;
    shader_cache_uniforms(p);
    return true;
}

bool shader_load_simple(ShaderProgram *p, const char *name) { return shader_load(p, name, nullptr); }

// For callers that want just the GL name: the uniform locations are dropped, and the caller must
// delete the program. Returns 0 on failure.
uint32_t shader_program_by_name(const char *name)
{
    ShaderProgram tmp;
    memset(&tmp, 0, sizeof tmp);
    return shader_load(&tmp, name, nullptr) ? tmp.id : 0;
}

// Loads and at once destroys each listed program; what remains is the stored binaries, which let
// later loads skip compiling. A failure is logged and the rest still run, with false returned at
// the end.
bool shader_warmup()
{
    // Run straight after the window opens, before any renderer has loaded GL.
    glewExperimental = GL_TRUE;
    glewInit();
    while (glGetError() != GL_NO_ERROR) {}
    bool all = true;
    for (const char *name : shader_warmup_names) {
        ShaderProgram p;
        memset(&p, 0, sizeof p);
        if (!shader_load(&p, name, nullptr)) {
            log_error("Warmup failed: %s\n", name);
            all = false;
            continue;
        }
        shader_destroy(&p);
    }
    return all;
}

// Null unbinds the current program.
void shader_use(const ShaderProgram *p) { glUseProgram(p ? p->id : 0); }

// Zeroing the id makes a second call harmless, and the -1 locations turn any late uniform upload
// into a no-op.
void shader_destroy(ShaderProgram *p)
{
    if (!p) return;
    if (p->id) glDeleteProgram(p->id);
    p->id = 0;
    p->u_model = p->u_view = p->u_projection = p->u_color = p->u_light_dir = p->u_light_color = -1;
    // Walks the struct as a run of int32_t from the first field to the last, so it depends on
    // declaration order: only int32_t fields may stand between these two, and a location declared
    // outside the run has to be reset by name.
    int32_t *first = &p->u_glow_light_count, *last = &p->u_glow_shadow_axis;
    for (int32_t *l = first; l <= last; l++) *l = -1;
}
