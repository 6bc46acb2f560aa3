// Stand-in for the post pass until it lands (weak, so the real one wins):
// copies the scene target to the output so that the frame shows the world.
#include "render/renderer.h"

#include <GL/glew.h>

__attribute__((weak)) void render_post_pass(Renderer *r, const float *, const float *, float, float)
{
    if (!r->scene_active || !r->scene_fbo) return;
    if (r->msaa_drawn) renderer_resolve_msaa(r);
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, h = r->scaled_height > 0 ? r->scaled_height : r->height;
    r->scene_active = 0;
    renderer_bind_scene_target(r);   // the scaled target, or the window
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}
