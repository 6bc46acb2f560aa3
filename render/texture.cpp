// Texture layer: uploads that survive picky drivers, textures and atlases,
// textures of encoded images (decoded by platform/picture), download targets
// that outlive their owners safely, the texture size table, and the world's
// material textures.
#include "render/texture.h"

#include "platform/http.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "render/gl_util.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY
// Headers that know anisotropic filtering only as an extension carry these under EXT-suffixed
// names with the same values.
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif

// One entry per image download in progress. The entry's index travels inside the request tag, so
// an entry must stay where it is while its request is out.
enum { TEXTURE_TARGETS = 512 };

// The texture size table and the download targets of image textures.
static struct {
    // Only the first size_count entries are valid, oldest registration first, and that order
    // decides which one is dropped when the table is full.
    struct { int32_t id, w, h; } sizes[TEXTURE_SIZE_TABLE];
    int size_count;
    // A null slot marks the entry as free. The request's generation tells a late answer for an
    // earlier use of the entry from one for its current use.
    struct { int32_t *slot; RequestSlot request; } targets[TEXTURE_TARGETS];   // an image download's slot
} g_texture;

// The unpack state an upload of tightly packed rows from memory needs, and
// whatever the caller had set, given back after.
struct UnpackState { GLint align, buffer, row, skip_px, skip_rows; };

// With the GL default alignment of 4, an RGB row 5 pixels wide (15 bytes) would be read as 16 and
// every later row would shift, hence alignment 1. Each call must be paired with unpack_restore, or
// the caller's own uploads run with the wrong state.
static UnpackState unpack_packed_rows()
{
    UnpackState saved;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved.align);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved.buffer);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &saved.row);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &saved.skip_px);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &saved.skip_rows);
    // While a pixel unpack buffer is bound, GL takes the pixel pointer as an offset into that
    // buffer, not as an address in memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return saved;
}

static void unpack_restore(const UnpackState &saved)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)saved.buffer);
    glPixelStorei(GL_UNPACK_ALIGNMENT, saved.align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, saved.row);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, saved.skip_px);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, saved.skip_rows);
}

// Fills level 0 of the bound 2D texture, trying up to three ways and stopping at the first without
// a GL error: allocate and fill in one call, allocate empty and fill afterwards, then the unsized
// format as internal format. Pixels may be null to allocate only, and then just the first way is
// tried. The caller's unpack state comes back on success and on failure.
bool texture_upload_with_fallback(int internal_format, int format, int w, int h, const unsigned char *pixels)
{
    UnpackState saved = unpack_packed_rows();
    // GL keeps errors until they are read, so one left by earlier code would make a good upload
    // look failed.
    gl_drain_errors();
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    GLenum err = glGetError();
    if (err != GL_NO_ERROR && pixels) {
        gl_drain_errors();
        glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
        err = glGetError();
        if (err == GL_NO_ERROR) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
            err = glGetError();
        }
        if (err != GL_NO_ERROR) {
            gl_drain_errors();
            // With the unsized format, such as GL_RGBA, as internal format, the driver picks the
            // precision itself. The level may then differ from the sized format asked for, which
            // is why upload_mip_levels queries it.
            glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
            err = glGetError();
        }
    }
    unpack_restore(saved);
    return err == GL_NO_ERROR;
}

// Levels 1.. of the bound 2D texture from a chain picture_mip_chain_build made.
static void upload_mip_levels(const unsigned char *levels, int w, int h, int channels)
{
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    GLint internal = 0;   // every level keeps the format level 0 was given (a fallback upload may differ)
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    // A query that yields nothing leaves 0, which is no usable format, so the sized format
    // matching the channels is taken.
    if (internal == 0) internal = channels == 4 ? GL_RGBA8 : GL_RGB8;
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    // Small RGB levels rarely have rows of a multiple of 4 bytes: a 5x3 picture has a 2x1 level of
    // 6 bytes and then a 1x1 level of 3.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int level = 1; w > 1 || h > 1; level++) {
        // Each side halves rounding down and stops at 1, so a long picture goes on until both are
        // 1: 8x2 gives 4x1, 2x1, 1x1. This must match the layout of the chain, since the pointer
        // advances by these sizes.
        w = std::max(w / 2, 1), h = std::max(h / 2, 1);
        glTexImage2D(GL_TEXTURE_2D, level, internal, w, h, 0, format, GL_UNSIGNED_BYTE, levels);
        levels += (size_t)w * h * channels;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
}

// Built here rather than by the driver: a software renderer compiles a shader
// for its own mipmap pass, which costs far more than the averaging.
void texture_upload_mip_chain(const unsigned char *pixels, int w, int h, int channels)
{
    if (!pixels || w <= 0 || h <= 0 || (channels != 3 && channels != 4)) return;
    // A 1x1 picture has no smaller levels, and malloc of 0 bytes may return null, which would be
    // taken for lack of memory; so at least one byte is asked for.
    unsigned char *levels = (unsigned char *)malloc(std::max(picture_mip_chain_bytes(w, h, channels), (size_t)1));
    if (!levels) {
        // Without memory for the chain the driver builds it from level 0, which must therefore be
        // uploaded before this function is called.
        glGenerateMipmap(GL_TEXTURE_2D);
        return;
    }
    picture_mip_chain_build(pixels, w, h, channels, levels);
    upload_mip_levels(levels, w, h, channels);
    free(levels);
}

// Expects level 0 of the bound texture to hold these same pixels already. The minifying filter
// reads mipmaps, so the levels are made first; a texture lacking them would be incomplete and
// sample as black.
static void set_mip_repeat(const unsigned char *pixels, int w, int h, int channels)
{
    texture_upload_mip_chain(pixels, w, h, channels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

// Makes a repeating, trilinear texture and returns its name, or 0 for null pixels or an empty
// size. Any channel count other than 4 is read as 3 bytes a pixel. The pixels stay the caller's,
// and no 2D texture is left bound.
uint32_t texture_create_from_pixels(const unsigned char *pixels, int w, int h, int channels)
{
    if (w <= 0 || h <= 0 || !pixels) return 0;
    bool rgba = channels == 4;
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    if (!texture_upload_with_fallback(rgba ? GL_RGBA8 : GL_RGB8, rgba ? GL_RGBA : GL_RGB, w, h, pixels)) {
        gl_drain_errors();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, rgba ? GL_RGBA8 : GL_RGB8, w, h, 0, rgba ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_drain_errors();
    }
    set_mip_repeat(pixels, w, h, rgba ? 4 : 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture_size_register((int32_t)t, w, h);
    return t;
}

// A reported maximum below 64, including the 0 left by a failed query, is not believed and gives
// 2048. Otherwise the result is capped at 2048: 16384 gives 2048, 1024 stays 1024.
int texture_atlas_limit(int gl_max)
{
    if (gl_max < 64) return 2048;
    return gl_max < 2048 ? gl_max : 2048;
}

// Shrinks to the limit on the longer side and keeps the proportions, never enlarging. With limit
// 2048, 4096x1024 becomes 2048x512, and 5000x1 becomes 2048x1, because the height rounds to 0 and
// is raised to 1.
void texture_atlas_fit(int w, int h, int limit, int *out_w, int *out_h)
{
    int longer = w > h ? w : h;
    if (longer > limit) {
        // Both lines divide by the saved longer side, since w has already changed when h is
        // computed. The 64-bit product keeps large sizes from overflowing an int.
        w = (int)((long long)w * limit / longer);
        h = (int)((long long)h * limit / longer);
    }
    *out_w = w < 1 ? 1 : w;
    *out_h = h < 1 ? 1 : h;
}

// Like texture_create_from_pixels, but shrinks the picture to what the driver accepts. Only RGBA
// can be shrunk, so an RGB picture over the limit, or one whose upload fails, gives 0.
uint32_t texture_create_atlas(const unsigned char *pixels, int w, int h, int channels)
{
    if (w <= 0 || h <= 0 || !pixels) return 0;
    GLint gl_max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_max);
    int tw, th;
    texture_atlas_fit(w, h, texture_atlas_limit(gl_max), &tw, &th);
    bool rgba = channels == 4;
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    unsigned char *tmp = nullptr;
    const unsigned char *src = pixels;
    bool give_up = false;
    if (tw != w || th != h) {
        if (!rgba || !(tmp = (unsigned char *)malloc((size_t)tw * th * 4))) give_up = true;
        else {
            image_box_downscale(pixels, w, h, tmp, tw, th);
            src = tmp;
        }
    }
    // Each failed upload halves both sides and tries again until one side is below 65: 2048x512
    // goes on to 1024x256, 512x128 and 256x64, then gives up.
    while (!give_up) {
        if (texture_upload_with_fallback(rgba ? GL_RGBA8 : GL_RGB8, rgba ? GL_RGBA : GL_RGB, tw, th, src)) {
            if (src != pixels) log_info("Texture atlas downscaled %dx%d -> %dx%d (GL max %d)\n", w, h, tw, th, gl_max);
            set_mip_repeat(src, tw, th, rgba ? 4 : 3);
            glBindTexture(GL_TEXTURE_2D, 0);
            free(tmp);
            // The size registered is that of the texture as uploaded, so texture_get_size reports
            // the reduced size and not the picture's.
            texture_size_register((int32_t)t, tw, th);
            return t;
        }
        if (tw < 65 || th < 65 || !rgba) break;
        tw /= 2;
        th /= 2;
        // The first time round tmp may still be null, and realloc then acts as malloc. When
        // realloc fails the old block stays valid, and the free after the loop releases it.
        unsigned char *smaller = (unsigned char *)realloc(tmp, (size_t)tw * th * 4);
        if (!smaller) break;
        tmp = smaller;
        // Every retry shrinks from the full picture instead of the last reduced copy, so rounding
        // does not add up.
        image_box_downscale(pixels, w, h, tmp, tw, th);
        src = tmp;
    }
    log_error("Atlas glTexImage2D failed %dx%d (tried down to %dx%d)\n", w, h, tw, th);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &t);
    free(tmp);
    return 0;
}

// An RGBA picture and its levels into the bound texture's storage, made for
// all of them at once: defining level after level one by one costs a driver a
// new allocation and copy of the texture for each. False when that storage
// cannot be made (nothing defined then) or an upload failed.
static bool upload_stored_chain(const unsigned char *rgba, int w, int h, const unsigned char *levels, bool *stored)
{
    *stored = false;
    // GLEW exposes this call as a function pointer, which is null when the driver does not offer
    // it.
    if (!glTexStorage2D) return false;
    int count = 1;
    // Counts level 0 plus each halving down to 1x1: 256x64 takes 8 halvings, so 9 levels.
    for (int lw = w, lh = h; lw > 1 || lh > 1; count++) lw = std::max(lw / 2, 1), lh = std::max(lh / 2, 1);
    gl_drain_errors();
    glTexStorage2D(GL_TEXTURE_2D, count, GL_RGBA8, w, h);
    if (glGetError() != GL_NO_ERROR) return false;
    *stored = true;
    UnpackState saved = unpack_packed_rows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    for (int level = 1; w > 1 || h > 1; level++) {
        w = std::max(w / 2, 1), h = std::max(h / 2, 1);
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, levels);
        levels += (size_t)w * h * 4;
    }
    unpack_restore(saved);
    // GL holds an error until it is read, so this one check covers all the uploads above.
    return glGetError() == GL_NO_ERROR;
}

// Mipmapped: the level nearest the drawn size, so that a picture drawn far
// smaller than it is kept reads about one texel a pixel instead of skipping
// most of them (aliasing, and texture reads that miss the caches).
static bool upload_mipmapped(const unsigned char *rgba, int w, int h, const unsigned char *levels)
{
    unsigned char *built = nullptr;
    // The caller may pass a ready chain, which stays the caller's; otherwise one is built here and
    // freed at the end. If there is no memory for it, levels stays null and the driver makes the
    // mipmaps further down.
    if (!levels) {
        built = (unsigned char *)malloc(std::max(picture_mip_chain_bytes(w, h, 4), (size_t)1));
        if (built) picture_mip_chain_build(rgba, w, h, 4, built);
        levels = built;
    }
    bool stored = false, ok = levels && upload_stored_chain(rgba, w, h, levels, &stored);
    // This tests stored and not ok: storage from glTexStorage2D is immutable, and glTexImage2D on
    // it is an error. Once storage exists, a failed upload is therefore final for this texture.
    if (!stored) {   // level by level, with the fallback formats
        ok = texture_upload_with_fallback(GL_RGBA8, GL_RGBA, w, h, rgba);
        if (ok && levels) upload_mip_levels(levels, w, h, 4);
        else if (ok) glGenerateMipmap(GL_TEXTURE_2D);
    }
    free(built);
    return ok;
}

// Linear filtering clamped at the edges: without mipmaps (sprites and effects)
// or with them (pictures drawn smaller than they are kept).
static uint32_t create_clamped(const unsigned char *rgba, int w, int h, bool mipmapped, const unsigned char *levels)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // On failure the texture is deleted and 0 returned, so a caller never holds a name without an
    // image.
    if (mipmapped ? !upload_mipmapped(rgba, w, h, levels) : !texture_upload_with_fallback(GL_RGBA8, GL_RGBA, w, h, rgba)) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &t);
        return 0;
    }
    // A filter that reads mipmaps would leave a texture without levels incomplete, so the plain
    // one is used when none were uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture_size_register((int32_t)t, w, h);
    return t;
}

uint32_t texture_create_linear_clamped(const unsigned char *rgba, int w, int h)
{
    return create_clamped(rgba, w, h, false, nullptr);
}

// Levels may be null, and the chain is then built from rgba. If given, it must hold every level
// below the first, tightly packed as RGBA, down to 1x1.
uint32_t texture_create_mipmapped_clamped(const unsigned char *rgba, int w, int h, const unsigned char *levels)
{
    return create_clamped(rgba, w, h, true, levels);
}

// The nearest filter reads level 0 only, so this works with or without mipmaps. Like the other
// setters here, it ignores id 0 and leaves no 2D texture bound.
void texture_set_nearest_clamped(uint32_t id)
{
    if (!id) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Returns 0 when the bytes do not decode or no texture could be made, and then leaves out_w and
// out_h untouched. Either of them may be null.
uint32_t texture_load_image(const unsigned char *bytes, size_t len, bool flip, bool linear_clamped, int *out_w,
                            int *out_h)
{
    int w, h;
    unsigned char *px = picture_decode_rgba(bytes, len, &w, &h, flip);
    if (!px) return 0;
    // The decoder delivers RGBA, hence the fixed 4 channels. Without linear_clamped the texture
    // repeats and has mipmaps.
    uint32_t t = linear_clamped ? texture_create_linear_clamped(px, w, h) : texture_create_from_pixels(px, w, h, 4);
    stbi_image_free(px);
    if (t && out_w) *out_w = w;
    if (t && out_h) *out_h = h;
    return t;
}

uint32_t texture_load_from_memory(const unsigned char *bytes, size_t len)
{
    return texture_load_image(bytes, len, true, false, nullptr, nullptr);
}

void texture_delete(uint32_t *id) { gl_delete_texture(id); }

// For owners that keep the name as a signed integer, with 0 for none. The delete goes through an
// unsigned copy, so the owner's own variable has to be cleared separately.
void texture_delete_name(int32_t *id)
{
    uint32_t name = (uint32_t)*id;
    gl_delete_texture(&name);
    *id = 0;
}

// Returns the user value to hand to the download whose callback is texture_on_image_downloaded, or
// null when slot is null or all entries are taken. The slot must stay valid until the result
// arrives or texture_target_cancel is called, because the texture name is written through it.
void *texture_target_register(int32_t *slot)
{
    if (!slot) return nullptr;
    for (int i = 0; i < TEXTURE_TARGETS; i++) {
        if (g_texture.targets[i].slot) continue;
        g_texture.targets[i].slot = slot;
        return request_slot_begin(&g_texture.targets[i].request, REQ_TEXTURE_TARGET, (uint32_t)i);
    }
    return nullptr;
}

// Call this before the memory behind slot goes away. The same slot may have been registered more
// than once, so the loop goes on after a match.
void texture_target_cancel(int32_t *slot)
{
    for (auto &t : g_texture.targets)
        if (t.slot == slot) {
            t.slot = nullptr;
            request_slot_drop(&t.request);
        }
}

// The target named by a download's user value, or -1 when it was cancelled or reused.
static int live_target(void *user)
{
    RequestTag tag = request_tag_read(user);
    uint32_t i = tag.slot;
    // The range check has to come before the table is indexed, because the number is taken from
    // the tag. The generation check then turns away an answer meant for an earlier use of the same
    // entry.
    if (tag.kind != REQ_TEXTURE_TARGET || i >= TEXTURE_TARGETS || !g_texture.targets[i].request.in_flight ||
        !request_tag_is(user, REQ_TEXTURE_TARGET, i, g_texture.targets[i].request.generation))
        return -1;
    return (int)i;
}

// Expects an index that live_target has just confirmed. Clearing the slot makes the entry free for
// texture_target_register.
static void end_target(int i, void *user)
{
    request_slot_accept(&g_texture.targets[i].request, user, REQ_TEXTURE_TARGET, (uint32_t)i);
    g_texture.targets[i].slot = nullptr;
}

// Back from the worker: the slot gets the texture if its owner still waits for it.
static void target_decoded(void *user, unsigned char *px, int w, int h)
{
    int i = live_target(user);
    if (i < 0) return;
    // Copied first, because end_target clears the entry. A null picture leaves the owner's
    // variable as it was.
    int32_t *slot = g_texture.targets[i].slot;
    end_target(i, user);
    if (slot && px) *slot = (int32_t)texture_create_from_pixels(px, w, h, 4);
}

void texture_on_image_downloaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int i = live_target(user);
    if (i < 0) return;
    // Once the decode is under way the entry stays in flight under the same user value, and
    // target_decoded ends it. With no slot, no data or a refused decode it is ended here, or it
    // would stay taken.
    if (!g_texture.targets[i].slot || !body || !len || !picture_decode_async(body, len, nullptr, target_decoded, user))
        end_target(i, user);
}

// Id 0 and empty sizes are ignored. GL may hand out a deleted name again, so a known id has its
// size overwritten and keeps its place in the order.
void texture_size_register(int32_t id, int32_t w, int32_t h)
{
    if (id == 0 || w <= 0 || h <= 0) return;
    for (int i = 0; i < g_texture.size_count; i++)
        if (g_texture.sizes[i].id == id) {
            g_texture.sizes[i].w = w;
            g_texture.sizes[i].h = h;
            return;
        }
    // A full table drops its oldest entry by moving the rest down one, which frees the last place
    // for the new id.
    if (g_texture.size_count == TEXTURE_SIZE_TABLE) {
        memmove(g_texture.sizes, g_texture.sizes + 1, sizeof g_texture.sizes[0] * (TEXTURE_SIZE_TABLE - 1));
        g_texture.size_count--;
    }
    g_texture.sizes[g_texture.size_count++] = {id, w, h};
}

// Returns false for an id never registered or since pushed out, leaving the outputs untouched.
// Either output may be null.
bool texture_get_size(int32_t id, int32_t *w, int32_t *h)
{
    for (int i = 0; i < g_texture.size_count; i++)
        if (g_texture.sizes[i].id == id) {
            if (w) *w = g_texture.sizes[i].w;
            if (h) *h = g_texture.sizes[i].h;
            return true;
        }
    return false;
}

// Needs a texture that has its mipmaps, since the minifying filter reads them.
void texture_set_trilinear_aniso(uint32_t id)
{
    if (!id) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float max_aniso = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &max_aniso);
    // A driver without anisotropic filtering answers the query with an error and leaves max_aniso
    // at 0. The error is cleared so that a later upload check does not take it for its own.
    gl_drain_errors();
    // Uses the driver's maximum but at most 4: 16 gives 4, 2 stays 2.
    if (max_aniso > 1.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, max_aniso < 4 ? max_aniso : 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_set_repeat(uint32_t id)
{
    if (!id) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- material textures ---------------------------------------------------

const char *const material_texture_files[MATERIAL_FILE_COUNT] = {
#define QG_MATERIAL_PATH(name, slot) "assets/" #name ".png",
    QG_MATERIAL_FILES(QG_MATERIAL_PATH)
#undef QG_MATERIAL_PATH
};
#define QG_MATERIAL_ONE(name, slot) +1
// Each list entry expands to +1, so the sum is the number of files; a list that grows without the
// count, or the reverse, stops the build.
static_assert(0 QG_MATERIAL_FILES(QG_MATERIAL_ONE) == MATERIAL_FILE_COUNT, "one entry per material file");
#undef QG_MATERIAL_ONE

// An empty or missing file leaves the slot at the 0 set by material_textures_load, which reads as
// no texture.
static void material_loaded(uint32_t *slot, const unsigned char *body, size_t len)
{
    if (body && len) *slot = texture_load_from_memory(body, len);
}

// Makes one callback per file, each tied at compile time to its own member of the set. The user
// value is the MaterialTextureSet itself, so the set must outlive the requests.
#define QG_MATERIAL_DEFINE(name, slot)                                                                   \
    void material_tex_loaded_##name(const char *url, const unsigned char *body, size_t len, void *user) \
    {                                                                                                    \
        if (user) material_loaded(&((MaterialTextureSet *)user)->slot, body, len);                      \
    }
QG_MATERIAL_FILES(QG_MATERIAL_DEFINE)
#undef QG_MATERIAL_DEFINE

bool material_textures_load(MaterialTextureSet *set)
{
    // Must come before the requests, whose callbacks write into the set. It clears names without
    // deleting textures, so a set already loaded has to go through material_textures_free first.
    memset(set, 0, sizeof *set);
    set->loaded = 1;
    // Expanded from the same list as material_texture_files, so index i pairs each path with the
    // callback for its member.
    static const HttpCallback callbacks[MATERIAL_FILE_COUNT] = {
#define QG_MATERIAL_CB(name, slot) material_tex_loaded_##name,
        QG_MATERIAL_FILES(QG_MATERIAL_CB)
#undef QG_MATERIAL_CB
    };
    // local asset files are read at once: every callback has run when this returns
    for (int i = 0; i < MATERIAL_FILE_COUNT; i++) http_get_async(material_texture_files[i], callbacks[i], set);
    // One opaque black pixel; nearest and clamped, it gives the same colour at any coordinate and
    // needs no mipmaps.
    const unsigned char black[4] = {0, 0, 0, 255};
    set->black = gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1, 1, black, GL_NEAREST, GL_CLAMP_TO_EDGE);
    return true;
}

void material_textures_free(MaterialTextureSet *set)
{
#define QG_MATERIAL_FREE(name, slot) gl_delete_texture(&set->slot);
    QG_MATERIAL_FILES(QG_MATERIAL_FREE)
#undef QG_MATERIAL_FREE
    gl_delete_texture(&set->black);
    // Clears the loaded mark along with the names, so the set can be loaded again.
    memset(set, 0, sizeof *set);
}

// Kind 1 is the stud and 2 the inlet. Any other kind, or a null set, gives 0, as it does in the
// normal map lookup below.
uint32_t material_textures_surface_albedo(const MaterialTextureSet *s, int kind)
{
    return !s ? 0 : kind == 1 ? s->stud : kind == 2 ? s->inlet : 0;
}

uint32_t material_textures_surface_normal(const MaterialTextureSet *s, int kind)
{
    return !s ? 0 : kind == 1 ? s->stud_normal : kind == 2 ? s->inlet_normal : 0;
}

// Materials run from 1 to 12; a null set or an index outside that range, 0 included, gives 0
// without touching the array. The two lookups below keep the same rule.
uint32_t material_textures_albedo(const MaterialTextureSet *s, int m) { return s && m >= 1 && m <= 12 ? s->albedo[m] : 0; }
uint32_t material_textures_normal(const MaterialTextureSet *s, int m) { return s && m >= 1 && m <= 12 ? s->normal[m] : 0; }
uint32_t material_textures_specular(const MaterialTextureSet *s, int m) { return s && m >= 1 && m <= 12 ? s->specular[m] : 0; }
