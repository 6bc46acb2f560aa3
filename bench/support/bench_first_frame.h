// What the start-up benchmarks wait for on the X display: a process's first
// viewable top-level window, and the first frame of it that shows a known
// screen (by pixels at known places, so a black, half-cleared or splash frame
// does not count); and the peer client: where it is, the config that keeps it
// off the network, and what a run without it reports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

struct _XDisplay;   // Xlib's Display

enum BenchScreen {
    BENCH_SCREEN_SIGNIN_FORM,   // our home screen with its sign-in form: the Login and guest buttons in place
    BENCH_SCREEN_PEER_MENU,     // the peer client's main menu: its world list box
    BENCH_SCREEN_EMPTY_GREY,    // the empty window program's cleared grey
};

unsigned long bench_window_of(_XDisplay *d, pid_t pid);   // the first viewable top-level window of pid, 0 none
bool bench_window_shows(_XDisplay *d, unsigned long window, BenchScreen screen);
// The same test on pixels already read: 0xRRGGBB, row by row from the top.
bool bench_pixels_show(const uint32_t *rgb, int width, int height, BenchScreen screen);

// <root>/peer.conf: the peer client's server list, content and update addresses
// all on a closed port of 127.0.0.1. False when it cannot be written.
bool bench_write_peer_config(const std::string &root);

// The peer client's program: QG_BENCH_PEER when set (a path; set empty, none,
// as on a machine without it), else Debian's minetest in /usr/games or on PATH;
// "" when it is missing.
std::string bench_peer_client();
// For a benchmark run without the peer: says so on stderr and sets the counter
// <key>_not_measured for each key, the rows the bench table then shows as not
// measured rather than leaving out.
void bench_peer_missing(benchmark::State &state, const char *benchmark, const std::vector<std::string> &keys);
