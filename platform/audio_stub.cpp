// Stand-in for the audio layer until it lands: volumes are accepted and
// dropped. Delete with it.
#include "platform/audio.h"

void audio_set_volumes(float, float, float) {}
