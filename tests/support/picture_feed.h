// Runs raw bytes through picture decoding as a download's picture goes: the
// header check, the capped decode (upright and flipped), the box downscale to
// half size and the mip chain of what it gives. Shared by the fuzz target and
// its corpus replay. Returns false when a result broke an invariant (a picture
// the header check refused was decoded, a decode outside the caps, or the two
// decodes of one picture disagree).
#pragma once

#include <cstddef>
#include <cstdint>

bool picture_feed(const uint8_t *data, size_t size);
