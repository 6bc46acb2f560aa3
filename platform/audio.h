// Audio layer: the sound bank, voices, the mixer on the device thread and the
// music track.
#pragma once

void audio_set_volumes(float master, float music, float sfx);   // each clamped to 0..1
