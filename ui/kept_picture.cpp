// Kept pictures: a framebuffer and a texture per picture, sized to its
// rectangle. While drawing into one the batched layer moves every viewport
// and clip by the rectangle's corner, so shapes fall on the same pixels as on
// the window, and adds coverage into alpha; the picture is then drawn back as
// one premultiplied image.
#include "ui/kept_picture.h"

#include "platform/log.h"
#include "render/gl_util.h"
#include "ui/batch2d.h"

#include <GL/glew.h>

#include <cstring>

// The picture is drawn into a renderbuffer and copied into the texture it is
// drawn from: a texture that is itself a framebuffer's attachment costs the
// software renderer a wait at every later draw that samples it.
static bool make_target(KeptPicture *k, int w, int h)
{
    if (!k->framebuffer) glGenFramebuffers(1, &k->framebuffer);
    if (!k->renderbuffer) glGenRenderbuffers(1, &k->renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, k->framebuffer);
    if (k->w != w || k->h != h || !k->texture) {   // the last picture's size, the storage's
        if (!k->texture) k->texture = gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, nullptr, GL_NEAREST, GL_CLAMP_TO_EDGE);
        else gl_define_texture_2d(k->texture, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, nullptr, GL_NEAREST, GL_CLAMP_TO_EDGE);
        glBindRenderbuffer(GL_RENDERBUFFER, k->renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, k->renderbuffer);
    }
    if (k->texture && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    log_error("[UI] a kept picture's framebuffer could not be made; drawing on the window\n");
    return false;
}

static void bind_saved(const KeptPicture *k)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)k->saved_framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)k->saved_read_framebuffer);
}

bool kept_picture_begin(KeptPicture *k, int window_w, int window_h, int x, int y, int w, int h)
{
    if (!k || k->failed || w <= 0 || h <= 0 || window_w <= 0 || window_h <= 0) return false;
    batch2d_flush();   // what is held belongs to the window
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &k->saved_framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &k->saved_read_framebuffer);
    glGetIntegerv(GL_VIEWPORT, k->saved_viewport);
    glGetIntegerv(GL_SCISSOR_BOX, k->saved_clip);
    k->saved_clip_on = glIsEnabled(GL_SCISSOR_TEST) ? 1 : 0;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, k->saved_clear);
    k->valid = false;
    // Start on even framebuffer pixels, so that 2 x 2 pixel groups (and the
    // derivatives shaders take over them) fall as they would on the window.
    int grow_x = x & 1, grow_y = (window_h - (y + h)) & 1;
    x -= grow_x, w += grow_x, h += grow_y;
    if (!make_target(k, w, h)) {
        k->failed = true;
        bind_saved(k);
        return false;
    }
    k->x = x, k->y = y, k->w = w, k->h = h;
    k->window_w = window_w, k->window_h = window_h;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    batch2d_into_picture(true, x, window_h - (y + h));
    batch2d_viewport(0, 0, window_w, window_h);
    batch2d_unclip();
    return true;
}

void kept_picture_end(KeptPicture *k)
{
    if (!k) return;
    batch2d_flush();
    glBindTexture(GL_TEXTURE_2D, k->texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, k->w, k->h);
    glBindTexture(GL_TEXTURE_2D, 0);
    bind_saved(k);
    glViewport(k->saved_viewport[0], k->saved_viewport[1], k->saved_viewport[2], k->saved_viewport[3]);
    glScissor(k->saved_clip[0], k->saved_clip[1], k->saved_clip[2], k->saved_clip[3]);
    if (k->saved_clip_on) glEnable(GL_SCISSOR_TEST);
    else glDisable(GL_SCISSOR_TEST);
    glClearColor(k->saved_clear[0], k->saved_clear[1], k->saved_clear[2], k->saved_clear[3]);
    batch2d_into_picture(false, 0, 0);
    k->valid = true;
}

void kept_picture_draw(const KeptPicture *k)
{
    if (!k || !k->valid || !k->texture) return;
    // The texture's rows run bottom-up: its top row is the rectangle's top.
    float quad[24];
    batch2d_quad_vertices(quad, k->window_w, k->window_h, (float)k->x, (float)k->y, (float)k->w, (float)k->h, 0, 1, 1, 0);
    batch2d_triangles(BATCH2D_IMAGE, k->texture, BATCH2D_PREMULTIPLIED, batch2d_look(1, 1, 1, 1), quad, 6);
}

void kept_picture_release(KeptPicture *k)
{
    if (!k) return;
    gl_delete_framebuffer(&k->framebuffer);
    gl_delete_renderbuffer(&k->renderbuffer);
    gl_delete_texture(&k->texture);
    std::memset(k, 0, sizeof *k);
}
