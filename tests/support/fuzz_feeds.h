// Feeds for the fuzz targets of the outside texts the shell reads (chat
// client IPC frames, the live configuration, the inventory reply), shared by
// the targets and the replay of their corpora in the normal test run.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_feed_ipc_frames(const uint8_t *data, size_t size);
void fuzz_feed_live_config(const uint8_t *data, size_t size);
void fuzz_feed_inventory(const uint8_t *data, size_t size);

// Shortcode replacement and completion on the chat's 128-byte input: data[0]
// picks the operation mix, the rest is the text (valid UTF-8 only enters);
// aborts when a result is not valid UTF-8 or not within the capacity.
void fuzz_feed_shortcodes(const uint8_t *data, size_t size);
