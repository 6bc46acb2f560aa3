// Menus and service screens as start-up and the main loop see them: the home
// screen's sign-in fields, the loading screen and the benchmark's frame cap.
#pragma once

#include <cstdint>

enum { HOME_VIEW_GAMES = 1 };

struct HomeScreen {
    char user_name[64];
    int user_name_len;
    char session_token[384];
    unsigned char signed_in;
    int view;
    unsigned char list_state;
};

extern HomeScreen g_home;               // the home screen record
extern int32_t benchmark_fps_override;  // -1 while the benchmark runs (no cap), else 0

void home_init(HomeScreen *home);       // start the home screen, reset the sign-in fields
void loading_screen_show(const char *text); // "Loading" status screen, presented
