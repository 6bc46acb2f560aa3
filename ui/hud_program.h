// The HUD's 2-D image program ("ui_quad"): its uniforms, its quad buffer of
// x, y, u, v vertices and a white texture. Made at start-up; the screen flash
// draws through it.
#pragma once

#include "render/fx.h"

bool hud_program_init();                  // loads the program and makes the quad and texture; false on failure
const Hud2dProgram *hud_program();        // never null; ready is 0 until init succeeds
void hud_program_release();               // deletes its GL objects
