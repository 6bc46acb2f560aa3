// The home screen's readers over one outside text: every count stays in its
// bounds and every text field stays terminated.
#include "tests/support/home_feed.h"

#include "net/web/webapi.h"
#include "screens/home.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// The search stops at size, so a field filled to its last byte with no zero aborts here instead of
// being read past its end.
static void check_terminated(const char *text, size_t size)
{
    if (!std::memchr(text, 0, size)) std::abort();
}

void fuzz_feed_home_replies(const uint8_t *data, size_t size)
{
    asset_set_fetch([](const char *, HttpCallback, void *) {});   // nothing leaves the process
    // The fuzz bytes carry no terminator, and the copy adds the one that the c_str() readers need.
    // A zero inside the input ends the text early for those readers, while the banner and theme
    // readers get the full size.
    std::string text((const char *)data, size);
    auto home = std::make_unique<HomeScreen>();
    home_list_read(home.get(), text.c_str());
    if (home->game_count < 0 || home->game_count > HOME_GAMES_MAX) std::abort();
    for (int i = 0; i < home->game_count; i++) {
        check_terminated(home->games[i].title, sizeof home->games[i].title);
        check_terminated(home->games[i].thumbnail, sizeof home->games[i].thumbnail);
    }
    HomeRowCard rows[HOME_ROW_MAX];
    if (home_row_read(rows, HOME_ROW_MAX, text.c_str()) > HOME_ROW_MAX) std::abort();
    HomeFriendCard friends[HOME_FRIENDS_MAX];
    int n = home_friends_read(friends, HOME_FRIENDS_MAX, text.c_str());
    if (n < 0 || n > HOME_FRIENDS_MAX) std::abort();
    for (int i = 0; i < n; i++) check_terminated(friends[i].avatar_color, sizeof friends[i].avatar_color);
    HomeGameCard card = {};
    home_details_read(&card, text.c_str());
    check_terminated(card.description, sizeof card.description);
    home_on_banner_reply(home.get(), text.data(), text.size());
    check_terminated(home->banner_message, sizeof home->banner_message);
    HomeThemeReply theme;
    home_theme_read(text.data(), text.size(), &theme);
    char url[HOME_URL_MAX + 1];
    // At most the first four games are tried, which bounds the work for one input; the call after
    // the loop passes the whole input as the thumbnail text.
    for (int i = 0; i < home->game_count && i < 4; i++) home_thumbnail_url(home->games[i].thumbnail, home->games[i].id, url, sizeof url);
    home_thumbnail_url(text.c_str(), 0, url, sizeof url);
    int w = 0, h = 0;
    // The decoder gets the raw bytes, not the text copy. Null means no image, so the size is
    // checked only for returned pixels, and free accepts null.
    unsigned char *rgba = home_decode_image(data, size, HOME_THUMB_MAX_BYTES, &w, &h);
    if (rgba && (w < 1 || h < 1 || w > 2048 || h > 2048)) std::abort();
    std::free(rgba);
    asset_set_fetch(nullptr);
}
