// Home friends row and offline places: the "friends.php" list read into the
// row's cards (each from its own object), a click on a playing friend that
// opens the friend's game, the unread badge text, and the Offline tab built
// from the place files shipped under assets/places/.
#include "screens/home.h"

#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "world/place_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns friend replies and the shipped place table into HomeScreen cards that the rest of the home
// screen handles like any others. The friend reader passes a per-object callback to
// home_cards_read, which does the walking and counting. A friend click rewrites game card 0 and
// opens it through home_open_selected, while the offline list appends cards after those already
// present. Offline ids are negative, which keeps them apart from service ids, taken here as 1 or
// more.
const OfflinePlace kOfflinePlaces[HOME_OFFLINE_PLACES] = {
    {-1, "Blank Baseplate", "Absolutely empty baseplate.", "assets/places/blank.xml"},
    {-2, "Flatgrass", "Giant field.", "assets/places/flatgrass.xml"},
    {-3, "Obby", "Short obby...", "assets/places/obby.xml"},
    {-4, "Park", "A park with some trees and benches... And a pathway.", "assets/places/park.xml"},
    {-5, "Script guide but no moving stuff", "Look dude, I'm running out of ideas for offline places!",
     "assets/places/demoplace.xml"},
    {-6, "Evil ### Jail", "This is actually where banned guys are sent to. But, no banned guys here dont worry!!!",
     "assets/places/sandbox.xml"},
};

static void read_friend(const ApiReply *item, int index, void *cards)
{
    HomeFriendCard &f = ((HomeFriendCard *)cards)[index];
    // This also wipes the card's thumbnail without releasing it, so the row's textures must be
    // released before a read, as start_rows_fetch does.
    f = {};
    f.id = api_reply_count(item, "id", 0);
    api_reply_string(item, "username", f.username, sizeof f.username);
    api_reply_string(item, "status", f.status, sizeof f.status);
    api_reply_string(item, "avatar_color", f.avatar_color, sizeof f.avatar_color);
    f.current_game_id = api_reply_count(item, "current_game_id", 0);
    api_reply_string(item, "playing_title", f.playing_title, sizeof f.playing_title);
    f.unread = api_reply_count(item, "unread", 0);
}

int home_friends_read(HomeFriendCard *cards, int max, const char *reply)
{
    return home_cards_read(reply, "friends", max, read_friend, cards);
}

// The text always fits the 8 bytes: 42 gives "42", 100 and above give "99+", and a negative count
// gives "0".
void home_badge_text(int unread, char out[8])
{
    if (unread >= 100) std::snprintf(out, 8, "99+");
    else std::snprintf(out, 8, "%d", unread < 0 ? 0 : unread);
}

bool home_friend_click(HomeScreen *home, int k)
{
    if (k < 0 || k >= home->friend_count) return false;
    const HomeFriendCard &f = home->friends[k];
    if (f.current_game_id < 1) return false;
    HomeGameCard &c = home->games[0];
    home_replace_card_thumb(home, HOME_THUMB_GAME, 0);   // a picture still out for the old card 0 is stale
    // The old texture has to be released before this clear, which would otherwise lose the card's
    // handle to it.
    c = {};
    c.id = f.current_game_id;
    utf8_copy(c.title, sizeof c.title, f.playing_title[0] ? f.playing_title : "Game", -1);
    // With an empty list, card 0 would lie outside game_count, and home_details_step refuses a
    // selection that is not below the count.
    if (home->game_count < 1) home->game_count = 1;
    session_menu_handoff()->join_game_id = c.id;
    home->selected = 0;
    home_open_selected(home);
    return true;
}

int home_offline_list(HomeScreen *home)
{
    int made = 0;
    for (const OfflinePlace &p : kOfflinePlaces) {
        if (home->game_count >= HOME_GAMES_MAX) break;
        size_t len = 0;
        // The file is read only to learn whether it exists and has content; the bytes are freed at
        // once and the card keeps just the path.
        char *bytes = platform_read_file_within(p.place_file, PLACE_FILE_MAX_BYTES, &len);
        bool present = bytes && len > 0;
        std::free(bytes);
        if (!present) continue;
        HomeGameCard &c = home->games[home->game_count++];
        c = {};
        c.id = p.id;
        std::snprintf(c.title, sizeof c.title, "%s", p.name);
        std::snprintf(c.creator, sizeof c.creator, "QuilGrove");
        std::snprintf(c.description, sizeof c.description, "%s", p.description);
        // A filled place_file is what makes the details, vote and thumbnail code treat the card as
        // offline and send no request for it.
        std::snprintf(c.place_file, sizeof c.place_file, "%s", p.place_file);
        made++;
    }
    if (made == 0) std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_NO_OFFLINE));
    return made;
}
