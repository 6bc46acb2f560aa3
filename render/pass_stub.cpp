// Stand-ins for the sun-shadow maps and the SSAO pass until their modules
// land (weak, so the real ones win).
#include "render/renderer.h"

__attribute__((weak)) bool renderer_create_sun_shadow_maps(Renderer *r, int size) { return false; }
__attribute__((weak)) void render_ssao_pass(Renderer *r, const float proj[16]) {}
