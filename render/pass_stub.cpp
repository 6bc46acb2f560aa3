// Stand-ins for the sun-shadow maps, the SSAO pass and the window layer's
// multisampling query until their modules land (weak, so the real ones win).
#include "render/renderer.h"

__attribute__((weak)) bool renderer_create_sun_shadow_maps(Renderer *r, int size) { return false; }
__attribute__((weak)) void render_ssao_pass(Renderer *r, const float proj[16]) {}
__attribute__((weak)) int platform_get_msaa() { return 0; }
