// Render targets: render scale and the scaled target, the scene target with its
// fog-depth output, the optional multisampled copy and its resolve, the AO
// targets, and window-size changes.
#include "render/renderer.h"

#include "platform/log.h"
#include "platform/platform.h"
#include "render/gl_util.h"
#include "render/resize.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

// The renderer that game initialisation brought up; size changes before that are ignored.
static struct {
    // Borrowed, not owned. It has to be cleared with renderer_forget_active before the renderer
    // goes away, or the next window-size change would use a dead pointer.
    Renderer *active;
} g_targets;

// Keeps the scale within 0.28 to 1, so 0.1 gives 0.28 and 1.5 gives 1: the scene is never rendered
// larger than the window.
float render_clamp_scale(float s)
{
    if (!(s >= 0.28f)) return 0.28f;   // NaN too
    return s > 1.0f ? 1.0f : s;
}

// Rounds to the nearest pixel, so 1366 at 0.75 is 1024.5 and becomes 1025. The minimum of 1 keeps
// a target from having no pixels.
int render_scaled_size(int n, float scale)
{
    int v = (int)(n * scale + 0.5f);
    return v < 1 ? 1 : v;
}

void renderer_set_render_scale(Renderer *r, float scale)
{
    renderer_ensure_frame_resources(r);   // the game view's first frame starts here
    float s = render_clamp_scale(scale);
    int sw = render_scaled_size(r->width, s), sh = render_scaled_size(r->height, s);
    // Stored even when the pixel size stays the same, because renderer_blit_scaled_scene and
    // renderer_resize_window read the scale itself.
    r->render_scale = s;
    // Only a new pixel size reallocates: a scale that comes back to the size the
    // targets hold (the benchmark scene's, frame after frame) keeps them.
    if (sw != r->scaled_width || sh != r->scaled_height) {
        r->scaled_width = sw;
        r->scaled_height = sh;
        renderer_resize_scaled_target(r, sw, sh);
    }
}

// Gives the texture new storage under the same name, so references to the name stay usable. The
// old contents are lost and the new ones undefined until something is drawn or cleared.
static void realloc_texture(uint32_t tex, GLint internal, GLenum format, GLenum type, int w, int h)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

static void clear_bound(const Renderer *r, int w, int h)
{
    glViewport(0, 0, w, h);
    glClearColor(r->clear_color[0], r->clear_color[1], r->clear_color[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Gives every existing size-dependent target new storage, then attaches, checks and clears them.
// It does not store w and h in the scaled size fields; both callers do that first. The order
// matters: the scene textures must have their new size before the scene framebuffer is checked,
// and that check decides whether a multisampled copy is made.
void renderer_resize_scaled_target(Renderer *r, int w, int h)
{
    r->stat_target_resizes++;
    GLint prev = 0;
    // Put back at the end, so a resize in the middle of a frame does not redirect the caller's
    // drawing. The final bind sets the read framebuffer to the same one.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (r->scene_color && r->scene_depth) {
        realloc_texture(r->scene_color, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h);
        if (r->scene_fog) realloc_texture(r->scene_fog, GL_R32F, GL_RED, GL_FLOAT, w, h);
        realloc_texture(r->scene_depth, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h);
    }
    if (r->ao_tex) renderer_resize_ao_targets(r, render_ao_size(w, r->ssao_full_res), render_ao_size(h, r->ssao_full_res));
    if (r->scaled_color && r->scaled_depth_rb && r->scaled_fbo) {
        realloc_texture(r->scaled_color, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, r->scaled_depth_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, r->scaled_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->scaled_color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, r->scaled_depth_rb);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        // With scaled_active off, renderer_bind_scene_target falls through to the window unless
        // the scene target is active.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) r->scaled_active = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (!r->scene_fbo) {
        // Before the first game frame (the home screen) nothing multisampled is made:
        // that frame makes the targets at the size this leaves.
        if (r->frame_resources_made) renderer_update_msaa_target(r, w, h);
    } else if (!r->scene_color || !r->scene_depth) {
        // Without a complete scene target there is nothing to resolve into, so the multisampled
        // copy is dropped as well.
        log_info("Scene FBO incomplete after resize\n");
        renderer_destroy_msaa_target(r);
    } else if (renderer_attach_scene_target(r, true)) {
        // First choice is colour, depth and fog. If the driver refuses that mix, the next branch
        // tries again without fog, and only then is multisampling given up.
        renderer_update_msaa_target(r, w, h);
    } else if (renderer_attach_scene_target(r, false)) {
        log_info("Scene FBO: color+depth only after resize\n");
        renderer_update_msaa_target(r, w, h);
    } else {
        log_info("Scene FBO incomplete after resize\n");
        renderer_destroy_msaa_target(r);
    }
    // Fresh storage has undefined contents, so it is cleared before anything can sample or show
    // it.
    if (r->scene_fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
        clear_bound(r, w, h);
    }
    if (r->scaled_fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, r->scaled_fbo);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) clear_bound(r, w, h);
        else r->scaled_active = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)prev);
}

// Attaches the scene textures and reports whether the driver accepts them, leaving the scene
// framebuffer bound either way. fog_mrt changes only on success, and later binds use it to decide
// between one and two draw buffers.
bool renderer_attach_scene_target(Renderer *r, bool with_fog)
{
    gl_drain_errors();
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->scene_color, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, r->scene_depth, 0);
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    if (with_fog && r->scene_fog) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, r->scene_fog, 0);
        glDrawBuffers(2, both);
    } else {
        // Removes a fog texture attached earlier; left in place, it could make the colour and
        // depth attempt fail for the same reason as the first.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    r->fog_mrt = with_fog && r->scene_fog;
    return true;
}

// Does nothing before the AO texture exists or when the size is unchanged. Both textures get the
// same format and size, and a format field still at zero falls back to plain RGBA8.
void renderer_resize_ao_targets(Renderer *r, int w, int h)
{
    if (!r->ao_tex || (w == r->ao_width && h == r->ao_height)) return;
    GLint internal = r->ao_internal ? r->ao_internal : GL_RGBA8;
    GLenum format = r->ao_format ? r->ao_format : GL_RGBA, type = r->ao_type ? r->ao_type : GL_UNSIGNED_BYTE;
    realloc_texture(r->ao_tex, internal, format, type, w, h);
    if (r->ao_tex2) realloc_texture(r->ao_tex2, internal, format, type, w, h);
    r->ao_width = w;
    r->ao_height = h;
}

// Stretches the scaled image over the window, and does nothing at full scale, where 0.999 allows
// for float error.
void renderer_blit_scaled_scene(Renderer *r)
{
    if (r->render_scale >= 0.999f || !r->scaled_fbo) return;
    // The scissor box also clips blits and clears, so one left on would update only part of the
    // window.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scaled_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int sw = r->scaled_width > 1 ? r->scaled_width : 1, sh = r->scaled_height > 1 ? r->scaled_height : 1;
    glBlitFramebuffer(0, 0, sw, sh, 0, 0, r->width, r->height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    renderer_bind_output(r);
    glViewport(0, 0, r->width, r->height);
    glDisable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
    // Only colour was copied, so the window's depth is reset to the far value; what is drawn next
    // must not be tested against old depth.
    glClear(GL_DEPTH_BUFFER_BIT);
    // From here renderer_bind_scene_target picks the window at full size, unless the scene target
    // is still active.
    r->scaled_active = 0;
}

void renderer_bind_output(Renderer *r) { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void renderer_bind_window(Renderer *r)
{
    renderer_bind_output(r);
    glViewport(0, 0, r->width, r->height);
}

void renderer_bind_default_framebuffer(Renderer *r) {}

// Picks the target in a fixed order: the multisampled copy if this frame draws into it, the scene
// target, the scaled target, and last the window. The window case sets its own viewport and
// returns, since it uses the full size and not the scaled one.
void renderer_bind_scene_target(Renderer *r)
{
    if (r->scene_active) {
        if (r->msaa_drawn) {
            glBindFramebuffer(GL_FRAMEBUFFER, r->msaa_fbo);
            // The multisampled framebuffer has no fog attachment, so only colour is enabled here.
            glDrawBuffer(GL_COLOR_ATTACHMENT0);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
            const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
            if (r->fog_mrt) glDrawBuffers(2, both);
            else glDrawBuffer(GL_COLOR_ATTACHMENT0);
        }
    } else if (r->scaled_active && r->scaled_fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, r->scaled_fbo);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    } else {
        renderer_bind_output(r);
        glViewport(0, 0, r->width, r->height);
        return;
    }
    // Until a scaled size has been stored, the window size stands in for it.
    glViewport(0, 0, r->scaled_width > 0 ? r->scaled_width : r->width, r->scaled_height > 0 ? r->scaled_height : r->height);
}

// Copies the multisampled colour and depth into the scene target, one sample per pixel, and leaves
// that target bound. msaa_drawn is cleared on every path, so a frame is resolved at most once.
void renderer_resolve_msaa(Renderer *r)
{
    if (!r->msaa_drawn || !r->msaa_fbo || !r->scene_fbo) {
        r->msaa_drawn = 0;
        return;
    }
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, h = r->scaled_height > 0 ? r->scaled_height : r->height;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // GL allows a multisample resolve only between rectangles of equal size. If the target was
    // made for another size, the copy is skipped.
    if (w == r->msaa_width && h == r->msaa_height) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, r->msaa_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->scene_fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // A colour blit writes to each enabled draw buffer. Limiting it to the first keeps scene
        // colour out of the fog texture.
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        // Depth goes separately because GL accepts only nearest filtering for it.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
        if (r->fog_mrt && r->scene_fog) {
            const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
            glDrawBuffers(2, both);
            const float zero[4] = {0, 0, 0, 0};
            // The multisampled pass wrote no fog depth, so the fog output is set to zero instead
            // of keeping values from an earlier frame.
            glClearBufferfv(GL_COLOR, 1, zero);
        } else {
            glDrawBuffer(GL_COLOR_ATTACHMENT0);
        }
    }
    r->msaa_drawn = 0;
}

// Returns 0, 2, 4 or 8. Requests of 1 to 3 give 2, 4 to 7 give 4, and 8 or more give 8, lowered to
// what max_samples allows: 8 requested with a maximum of 4 gives 4, and with a maximum of 2 gives
// 2.
int render_msaa_samples_for(int requested, int max_samples)
{
    if (requested <= 0 || max_samples <= 1) return 0;
    if (requested <= 3) return 2;
    int d = requested >= 8 ? 8 : 4;
    if (max_samples >= d) return d;
    if (max_samples >= d / 2) return d / 2;
    return 2;
}

int render_clamp_msaa_samples(int requested)
{
    // Stays 0 if the query fails, which turns multisampling off.
    GLint max = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max);
    return render_msaa_samples_for(requested, max);
}

// Allocates storage and reports the sample count the driver really gave, which may be higher than
// asked. A reported count below 2 is replaced by the requested one. The buffer stays bound.
bool render_msaa_try_renderbuffer(uint32_t rb, int samples, unsigned internal_format, int w, int h, int *obtained)
{
    // Older errors are cleared first, so the check below speaks only for this allocation.
    gl_drain_errors();
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal_format, w, h);
    if (glGetError() != GL_NO_ERROR) return false;
    GLint got = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &got);
    *obtained = got < 2 ? samples : got;
    return *obtained > 1;
}

const char *render_fbo_status_name(unsigned status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "missing attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: return "incomplete draw buffer";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER: return "incomplete read buffer";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "unsupported";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "incomplete multisample";
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS: return "incomplete layer targets";
    default: return "unknown";
    }
}

// In order of preference; the first format the driver accepts is used.
static const GLenum k_depth_formats[4] = {GL_DEPTH_COMPONENT24, GL_DEPTH24_STENCIL8, GL_DEPTH_COMPONENT32F,
                                          GL_DEPTH_COMPONENT16};

// The packed format carries stencil too, so it goes to the combined attachment point.
static GLenum depth_attachment(GLenum format)
{
    return format == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// samples is what was obtained and requested what was asked for. They differ after a fallback, and
// renderer_update_msaa_target compares against requested.
static void record_msaa(Renderer *r, int samples, int requested, int w, int h)
{
    r->msaa_samples = samples;
    r->msaa_requested = requested;
    r->msaa_width = w;
    r->msaa_height = h;
}

// Texture form of the MSAA target; true when complete.
static bool msaa_texture_form(Renderer *r, int d, int w, int h)
{
    // Must come before msaa_textures is set below: the old flag tells how the old names have to be
    // deleted. On failure the new names stay in r, and the caller's next step deletes them.
    renderer_destroy_msaa_target(r);
    gl_drain_errors();
    glGenTextures(1, &r->msaa_color);
    glGenTextures(1, &r->msaa_depth);
    glGenFramebuffers(1, &r->msaa_fbo);
    r->msaa_textures = 1;
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, r->msaa_color);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, d, GL_RGBA8, w, h, GL_TRUE);
    if (glGetError() != GL_NO_ERROR) return false;
    GLenum depth_format = 0;
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, r->msaa_depth);
    // glGetError clears the error it returns, so each format is judged on its own attempt.
    for (GLenum f : k_depth_formats) {
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, d, f, w, h, GL_TRUE);
        if (glGetError() == GL_NO_ERROR) {
            depth_format = f;
            break;
        }
    }
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    if (!depth_format) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, r->msaa_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, r->msaa_color, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, depth_attachment(depth_format), GL_TEXTURE_2D_MULTISAMPLE, r->msaa_depth, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) return false;
    record_msaa(r, d, d, w, h);
    log_info("Scene MSAA %dx tex (%dx%d)\n", d, w, h);
    return true;
}

// Render-buffer form; true when complete, else *status names why.
static bool msaa_renderbuffer_form(Renderer *r, int d, int first, int w, int h, const char **status)
{
    renderer_destroy_msaa_target(r);
    glGenRenderbuffers(1, &r->msaa_color);
    glGenRenderbuffers(1, &r->msaa_depth);
    glGenFramebuffers(1, &r->msaa_fbo);
    r->msaa_textures = 0;
    int t = 0;
    if (!render_msaa_try_renderbuffer(r->msaa_color, d, GL_RGBA8, w, h, &t)) {
        *status = "unsupported";
        return false;
    }
    GLenum depth_format = 0;
    // GL calls a framebuffer complete only if its attachments have equal sample counts, so depth
    // must get exactly the count that colour got.
    for (GLenum f : k_depth_formats) {
        int got = 0;
        if (render_msaa_try_renderbuffer(r->msaa_depth, t, f, w, h, &got) && got == t) {
            depth_format = f;
            break;
        }
    }
    // Second attempt the other way round: depth picks the count and colour follows. If 2 is asked
    // for and colour gets 2 but depth gets 4, the first loop fails; here v is 4, and colour is
    // allocated again with 4.
    if (!depth_format) {
        for (GLenum f : k_depth_formats) {
            int v = 0, again = 0;
            if (render_msaa_try_renderbuffer(r->msaa_depth, d, f, w, h, &v) &&
                render_msaa_try_renderbuffer(r->msaa_color, v, GL_RGBA8, w, h, &again) && again == v) {
                depth_format = f;
                t = v;
                break;
            }
        }
    }
    if (!depth_format) {
        *status = "incomplete attachment";
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, r->msaa_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->msaa_color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, depth_attachment(depth_format), GL_RENDERBUFFER, r->msaa_depth);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLenum st = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        *status = render_fbo_status_name(st);
        return false;
    }
    record_msaa(r, t, first, w, h);
    log_info("Scene MSAA %dx (%dx%d)\n", t, w, h);
    return true;
}

// Tries each sample count first with textures, then with renderbuffers, and halves it after both
// fail: 8, 4, 2, then stop. Parts of a failed attempt are destroyed before the next one.
void renderer_create_msaa_target(Renderer *r, int w, int h, int requested)
{
    int d = render_clamp_msaa_samples(requested);
    if (d < 2 || w < 1 || h < 1) {
        renderer_destroy_msaa_target(r);
        return;
    }
    const int first = d;
    const char *status = "unknown";
    r->stat_msaa_creates++;
    for (;;) {
        // GLEW exposes this function as a pointer that is null when the driver lacks it, so the
        // test must come before the call.
        if (glTexImage2DMultisample && msaa_texture_form(r, d, w, h)) {
            // The texture form recorded the reduced count. If 8 was asked for and 4 worked,
            // keeping 4 here would make the next update see a difference and build the target
            // again.
            r->msaa_requested = first;
            return;
        }
        if (msaa_renderbuffer_form(r, d, first, w, h, &status)) return;
        renderer_destroy_msaa_target(r);
        d /= 2;
        if (d <= 1) break;
    }
    r->msaa_refused = first;   // not asked for again until the sample count changes
    log_info("Scene MSAA not available (%s)\n", status);
}

// Brings the target in line with the platform setting, lowered by msaa_cap when that is above
// zero. It can be called repeatedly, since it rebuilds only when the count or size differs.
void renderer_update_msaa_target(Renderer *r, int w, int h)
{
    if (w < 1 || h < 1) return;
    int c = render_clamp_msaa_samples(platform_get_msaa());
    if (r->msaa_cap > 0 && r->msaa_cap < c) c = render_clamp_msaa_samples(r->msaa_cap);
    if (c < 2) {
        renderer_destroy_msaa_target(r);
        return;
    }
    // This count already failed at every step down, so trying again would repeat the whole series
    // of allocations.
    if (c == r->msaa_refused) return;
    if (!r->msaa_fbo || c != r->msaa_requested || w != r->msaa_width || h != r->msaa_height)
        renderer_create_msaa_target(r, w, h, c);
}

// Deletes with the call that fits how the names were made, then resets the record so the next
// update sees no target. msaa_refused is kept on purpose, or a refused count would be tried again.
void renderer_destroy_msaa_target(Renderer *r)
{
    gl_delete_framebuffer(&r->msaa_fbo);
    if (r->msaa_textures) {
        gl_delete_texture(&r->msaa_color);
        gl_delete_texture(&r->msaa_fog);
        gl_delete_texture(&r->msaa_depth);
    } else {
        gl_delete_renderbuffer(&r->msaa_color);
        gl_delete_renderbuffer(&r->msaa_fog);
        gl_delete_renderbuffer(&r->msaa_depth);
    }
    r->msaa_samples = r->msaa_requested = r->msaa_width = r->msaa_height = 0;
    r->msaa_drawn = r->msaa_textures = 0;
}

// Sizes of zero or less are ignored and the old targets kept. The null test covers size changes
// that arrive while no renderer is active.
void renderer_resize_window(Renderer *r, int width, int height)
{
    if (!r || width <= 0 || height <= 0) return;
    GLint m = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m);
    // An implausibly small answer, including 0 from a failed query, is replaced by a usable limit.
    if (m < 256) m = 8192;
    float s = r->render_scale > 0.01f ? r->render_scale : 1.0f;
    int w = width < m ? width : m, h = height < m ? height : m;
    int sw = render_scaled_size(w, s), sh = render_scaled_size(h, s);
    // Differences of one pixel are ignored to avoid reallocating for rounding noise. The stored
    // size is not touched then, so 1920 to 1921 does nothing, but a further step to 1922 is two
    // away and goes through.
    if (r->width > 0 && r->height > 0 && abs(w - r->width) <= 1 && abs(h - r->height) <= 1 &&
        abs(sw - r->scaled_width) <= 1 && abs(sh - r->scaled_height) <= 1)
        return;
    r->width = w;
    r->height = h;
    r->scaled_width = sw;
    r->scaled_height = sh;
    glViewport(0, 0, w, h);
    renderer_resize_scaled_target(r, sw, sh);
    renderer_bind_output(r);
}

void renderer_set_active(Renderer *r) { g_targets.active = r; }

// Clears the pointer only if it is this renderer's, so removing an old one does not disconnect
// another that has since become active.
void renderer_forget_active(Renderer *r)
{
    if (g_targets.active == r) g_targets.active = nullptr;
}

void renderer_apply_window_size(int width, int height) { renderer_resize_window(g_targets.active, width, height); }
