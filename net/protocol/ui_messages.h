// The server's messages to the player's interface: sounds and music, the two
// timed HUD texts, chat lines, badge awards, friend requests and results, and
// the place's leaderboard with the state it fills.
#pragma once

#include <cstdint>

constexpr int LEADERBOARD_TEAMS = 16;
constexpr int LEADERBOARD_COLUMNS = 8;
constexpr int LEADERBOARD_ROWS = 48;

struct LeaderboardTeam {
    char name[32];
    float r, g, b;
};

struct LeaderboardRow {
    int32_t player_id;
    uint8_t team;
    int32_t values[LEADERBOARD_COLUMNS];
};

// Cleared whole by every leaderboard message and by a world reset.
struct Leaderboard {
    uint8_t valid;
    int32_t team_count;
    LeaderboardTeam teams[LEADERBOARD_TEAMS];
    int32_t column_count;
    char columns[LEADERBOARD_COLUMNS][24];
    int32_t row_count;
    LeaderboardRow rows[LEADERBOARD_ROWS];
};

Leaderboard *leaderboard();
void leaderboard_clear();
// Among rows not yet taken, the first of this player; with id 0 the first whose
// player is none of the listed ones. -1 none.
int leaderboard_row_for_player(const Leaderboard *lb, int32_t player_id, const int32_t *listed, int listed_count, const uint8_t *taken);

bool music_source_allowed(const char *source);   // an http(s) address, or a path inside assets/ without ".."
