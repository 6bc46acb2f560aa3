// Self-updater: at start-up, before the window opens, the client asks the
// built-in service site which version is current and, when a newer one is
// published (or "--force-update" asks), installs it and restarts. Everything
// comes over HTTPS only; the archive must match the SHA-256 digest published
// beside it, is unpacked with libarchive (no absolute names, "..", links or
// devices; size capped) beside the install, and swapped in by exchanges
// (executable, the music decoding program, then assets) that leave a whole
// client in place at every step; the old ones stay as ".old" copies. An update
// without a decoder or assets leaves the installed ones alone. A start settles
// a swap cut short.
#pragma once

#include <cstddef>

#define UPDATER_VERSION "26.4.13"

enum {
    UPDATER_VERSION_TEXT_MAX = 127,                    // bytes of the version text read
    UPDATER_ARCHIVE_MAX = 512 * 1024 * 1024,           // bytes of a downloaded archive
    UPDATER_UNPACKED_MAX = 1024 * 1024 * 1024,         // bytes of all unpacked files
    UPDATER_VERSION_CONNECT_S = 5,                     // connect time-out of the version check: start-up waits on it
    UPDATER_DOWNLOAD_CONNECT_S = 15,                   // connect time-out of the digest and archive
};
// The swap's steps, in order, each one durable when the swap's hook hears of it.
enum UpdaterSwapStep {
    UPDATER_STEP_UNPACKED = 1,   // the stage folder holds the whole update
    UPDATER_STEP_JOURNAL,        // the stage names the new executable, decoder and assets
    UPDATER_STEP_EXE,            // the new executable is in, the old one in the stage
    UPDATER_STEP_DECODER,        // the new decoding program is in, the old one in the stage
    UPDATER_STEP_ASSETS,         // the new assets are in, the old ones in the stage
    UPDATER_STEP_OLD_EXE,        // the old executable is the ".old" copy
    UPDATER_STEP_OLD_DECODER,    // the old decoder is "quilgrove-decoder.old"
    UPDATER_STEP_OLD_ASSETS,     // the old assets are "assets.old"; the stage goes next
};
enum UpdateDecision { UPDATE_NONE, UPDATE_INSTALL, UPDATE_MALFORMED };
enum VersionFetch { VERSION_TEXT, VERSION_UNREACHABLE, VERSION_NOT_TEXT };   // NOT_TEXT: an answer too long or with a NUL

void updater_parse_args(int argc);      // start-up hook (does nothing)
void updater_set_force(int flag);       // "--force-update"
void updater_recover(const char *exe);  // start-up, first: settles a swap cut short beside exe; removes stage folders no updater holds
void updater_check_and_update(const char *site); // site: the built-in service site, null when the client uses another; may not return
bool updater_was_offline();             // the version check was unreachable

UpdateDecision updater_decide(const char *remote, const char *local, bool force); // the version rule
VersionFetch updater_fetch_version(const char *url, bool ipv4, char *out, size_t capacity); // trimmed text ("" unless VERSION_TEXT)
bool updater_install(const char *site, const char *version, const char *exe_path); // download, check, unpack, swap; false: all as before
bool updater_run_update(const char *site, const char *version, const char *exe_path, bool splash); // install (under the splash window), then run the new client; returns only on failure
void updater_report_failure(const char *message); // standard error and a desktop notification
void updater_set_splash_painter(void (*paint)()); // draws the splash picture into the current context (registered by the game)
void updater_set_swap_hook(void (*after_step)(int step)); // tests: called after each UpdaterSwapStep; null: none
