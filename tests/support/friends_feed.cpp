// The friends panel's readers over one outside text, and the same bytes as a
// friend message: every count stays in its bounds and every text stays
// terminated.
#include "tests/support/friends_feed.h"

#include "net/web/account_state.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/web/webapi.h"
#include "screens/friends.h"

#include <cstdlib>
#include <cstring>
#include <string>

static void check_text(const char *text, size_t size)
{
    if (!std::memchr(text, 0, size)) std::abort();
}

static void check_panel(const FriendsPanel *p)
{
    if (p->friend_count < 0 || p->friend_count > FRIENDS_MAX) std::abort();
    if (p->message_count < 0 || p->message_count > FRIENDS_MESSAGES) std::abort();
    if (p->status_count < 0 || p->status_count > FRIENDS_STATUSES || p->total_unread < 0) std::abort();
    for (int i = 0; i < p->friend_count; i++) check_text(p->friends[i].name, sizeof p->friends[i].name);
    for (int i = 0; i < p->message_count; i++) check_text(p->messages[i].text, sizeof p->messages[i].text);
    for (const RequestToast &t : p->toasts) check_text(t.name, sizeof t.name);
    check_text(p->card.message, sizeof p->card.message);
}

void fuzz_feed_friends_replies(const uint8_t *data, size_t size)
{
    asset_set_fetch([](const char *, HttpCallback, void *) {});   // nothing leaves the process
    FriendsPanel *p = friends_panel();
    friends_panel_init(p);
    account_sign_in("Five", 5, "t");   // the own id decides which messages are mine
    p->chat_open = 1, p->chat_friend_id = 9;
    std::string text((const char *)data, size);
    friends_read_status_list(p, text.c_str());
    friends_read_pending(p, text.c_str());
    friends_read_list(p, text.c_str());
    friends_read_chat(p, text.c_str());
    check_panel(p);
    friends_open_player_card(p, "Pal", 0, 9, 0, 0);
    net_on_friends(game_net(), data, (uint32_t)size);
    if (size > 1) net_on_friends(game_net(), data + 1, (uint32_t)(size - 1));
    check_panel(p);
    friends_panel_init(p);
    account_reset();
    asset_set_fetch(nullptr);
}
