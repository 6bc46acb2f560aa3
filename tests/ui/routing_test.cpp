// Overlay input routing with the screens and the session replaced by a
// recorder: Escape, modal prompts, typing, clipboard, toolbar slots, player
// clicks, friend actions, purchase results and the friends panel's session.
#include "ui/routing.h"

#include "net/web/account_state.h"
#include "tests/support/overlay_recorder.h"
#include "ui/hotbar.h"
#include "ui/hotbar_layout.h"
#include "ui/hud.h"
#include "ui/overlay.h"
#include "world/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

class Routing : public ::testing::Test {
protected:
    OverlayRecorder rec;
    void SetUp() override
    {
        overlay_recorder_install(&rec);
        world_set_loaded(false);
    }
    void TearDown() override
    {
        overlay_recorder_remove();
        account_reset();
        world_set_loaded(false);
    }
    void in_game()
    {
        rec.online = rec.connected = true;
        world_set_loaded(true);
        account_sign_in("Rec", 7, "qgtok_rec");   // the friend ops go out for a signed-in player
    }
    static void type_in_chat() { hud_main()->chat_open = hud_main()->input_active = 1; }
    // The HUD's one name tag, round the point (300, 200).
    static void name_tag(const char *name)
    {
        Hud *h = hud_main();
        snprintf(h->tag_names[0], sizeof h->tag_names[0], "%s", name);
        h->tag_x0[0] = 250, h->tag_y0[0] = 180, h->tag_x1[0] = 350, h->tag_y1[0] = 220, h->tag_count = 1;
    }
};

TEST_F(Routing, EscapeInGame)
{
    in_game();
    type_in_chat();
    EXPECT_TRUE(input_key_prompts(27, false, false));
    EXPECT_FALSE(hud_main()->input_active) << "the chat input ends first";
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(rec.menu);
    EXPECT_TRUE(input_key_prompts(27, false, false));
    EXPECT_TRUE(rec.menu);
    EXPECT_TRUE(input_key_to_overlays(27, false, false));
    EXPECT_FALSE(rec.menu);
    EXPECT_EQ(rec.joined(), "menu_toggle; menu_toggle");
}

// The key an open prompt handles ends the routing, the Escape that closes it
// included: in a place it opens no in-game menu, on the home screen it does
// not also take the details page back to the list. Only the topmost prompt
// hears it.
TEST_F(Routing, TheKeyAnOpenPromptHandlesStopsThere)
{
    struct Case {
        bool OverlayRecorder::*prompt;
        const char *heard;
    } cases[] = {{&OverlayRecorder::gamepass, "gamepass_key"}, {&OverlayRecorder::catalog, "catalog_key"}, {&OverlayRecorder::editor, "editor_key"}};
    for (const Case &c : cases) {
        for (bool home : {false, true}) {
            SCOPED_TRACE(std::string(c.heard) + (home ? " on the home screen" : " in a place"));
            rec = OverlayRecorder{};
            if (home) rec.home = true;
            else in_game();
            rec.*c.prompt = true;
            rec.editor = true;   // under every prompt (or the prompt itself)
            EXPECT_TRUE(input_key_prompts(65, false, false));
            EXPECT_TRUE(input_key_prompts(27, false, false));
            EXPECT_FALSE(rec.*c.prompt) << "Escape closed it";
            EXPECT_EQ(rec.joined(), std::string(c.heard) + " 65; " + c.heard + " 27") << "nothing after the prompt heard a key";
            EXPECT_FALSE(rec.menu);
            rec.editor = false;
        }
    }
    // With no prompt left, the next Escape is the game's again.
    rec = OverlayRecorder{};
    in_game();
    rec.calls.clear();
    EXPECT_TRUE(input_key_prompts(27, false, false));
    EXPECT_TRUE(rec.menu);
}

// A press, release and wheel step go to the topmost overlay under the pointer:
// the friends panel where it is drawn over a prompt, the prompt elsewhere; a
// release goes where its press went.
TEST_F(Routing, ThePointerActsOnWhatIsDrawnOnTop)
{
    rec.home = true;
    rec.friends_takes_press = true, rec.friend_action = 1, rec.friend_user = 4;
    const float panel[4] = {500, 300, 300, 300};
    std::copy(panel, panel + 4, rec.panel);
    bool OverlayRecorder::*prompts[] = {&OverlayRecorder::gamepass, &OverlayRecorder::catalog, &OverlayRecorder::editor};
    const char *names[] = {"gamepass_mouse", "catalog_mouse", "editor_mouse"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        rec.gamepass = rec.catalog = rec.editor = false;
        rec.*prompts[i] = true;
        rec.calls.clear();
        // on the panel: the panel's press, then its release, reach no prompt
        EXPECT_FALSE(input_mouse_to_prompts(600, 400, 0, true));
        EXPECT_TRUE(input_click_in_game(600, 400));
        EXPECT_FALSE(input_mouse_to_prompts(100, 100, 0, false)) << "released off the panel";
        EXPECT_FALSE(input_click_dialogs(100, 100));
        input_release_prompts();
        EXPECT_FALSE(rec.called(names[i])) << rec.joined();
        EXPECT_TRUE(rec.called("open_profile 4"));
        // the wheel over the panel scrolls only the panel
        rec.calls.clear();
        EXPECT_TRUE(input_scroll_prompts(600, 400, 1));
        EXPECT_EQ(rec.joined(), "friends_wheel");
        // beside the panel: the prompt's press and its release, even when released over the panel
        rec.calls.clear();
        EXPECT_TRUE(input_mouse_to_prompts(100, 100, 0, true));
        EXPECT_TRUE(input_mouse_to_prompts(600, 400, 0, false));
        EXPECT_EQ(rec.joined(), std::string(names[i]) + " 0 down; " + names[i] + " 0 up");
        EXPECT_FALSE(rec.called("open_profile"));
    }
}

// The keyboard goes to the topmost overlay that holds it: the friends chat
// while it types, over any prompt; else the open prompt, which lets no key or
// character through to a text box hidden under it.
TEST_F(Routing, TheKeyboardGoesToTheFocusedTopmostOverlay)
{
    in_game();
    rec.catalog = true;
    rec.friends_typing = true;
    EXPECT_TRUE(input_key_prompts(13, false, false));
    EXPECT_TRUE(input_char_prompts('h'));
    EXPECT_TRUE(input_paste_to_overlays());
    EXPECT_EQ(rec.joined(), "friends_key 13; friends_insert 104; friends_clip 1") << "the catalog under the chat heard nothing";
    EXPECT_EQ(overlay_keyboard_layer(), OVERLAY_FRIENDS);
    EXPECT_TRUE(input_overlay_has_keyboard());
    // not typing: the catalog holds the keyboard and the HUD chat under it stays shut
    rec.friends_typing = false;
    rec.calls.clear();
    EXPECT_EQ(overlay_keyboard_layer(), OVERLAY_CATALOG);
    EXPECT_TRUE(input_key_to_overlays(191, false, false));   // '/'
    EXPECT_TRUE(input_char_to_overlays('x'));
    EXPECT_FALSE(hud_main()->input_active) << "'/' opened no chat input under the catalog";
    EXPECT_EQ(hud_main()->input_len, 0);
    EXPECT_FALSE(input_overlay_has_keyboard());
}

// The home screen's "Log out?" dialog lies over the friends panel: its keys,
// characters, clipboard commands and clicks reach no chat.
TEST_F(Routing, TheLogOutDialogHoldsEverythingOverTheFriendsChat)
{
    rec.home = rec.home_dialog = true;
    rec.friends_typing = true;
    rec.friends_takes_press = true, rec.friend_action = 1, rec.friend_user = 4;
    const float panel[4] = {500, 300, 300, 300};
    std::copy(panel, panel + 4, rec.panel);
    for (int k : {13, 8, 27, 37}) EXPECT_TRUE(input_key_prompts(k, false, false)) << k;
    for (int k : {46, (int)'A', 36}) EXPECT_TRUE(input_key_to_overlays(k, false, false)) << k;
    EXPECT_TRUE(input_char_prompts('a'));
    EXPECT_TRUE(input_char_to_overlays('a'));
    EXPECT_TRUE(input_paste_to_overlays());
    input_repeat_key(8, false, false, nullptr);
    input_repeat_char('b', nullptr);
    EXPECT_FALSE(input_overlay_has_keyboard());
    EXPECT_EQ(overlay_layer_at(600, 400), OVERLAY_HOME_DIALOG);
    EXPECT_FALSE(input_click_in_game(600, 400));
    EXPECT_TRUE(input_press_prompts(600, 400));
    EXPECT_TRUE(input_scroll_prompts(600, 400, 1));
    EXPECT_EQ(rec.joined(), "home_key 13; home_key 8; home_key 27; home_key 37") << "no friends_ call";
    // once it is gone the chat is the topmost again
    rec.home_dialog = false;
    EXPECT_EQ(overlay_layer_at(600, 400), OVERLAY_FRIENDS);
    EXPECT_EQ(overlay_layer_at(100, 100), OVERLAY_NONE);
}

TEST_F(Routing, TypingAndClipboard)
{
    in_game();
    type_in_chat();
    rec.menu = true;
    EXPECT_FALSE(input_char_prompts('a'));
    EXPECT_FALSE(input_char_to_overlays('a'));
    EXPECT_EQ(hud_main()->input_len, 0) << "the open menu keeps characters from the chat";
    rec.menu = false;
    EXPECT_FALSE(input_char_prompts('a'));
    EXPECT_TRUE(input_char_to_overlays('a'));
    EXPECT_STREQ(hud_main()->input, "a");
    chat_close_input(hud_main());
    rec.friends_typing = true;
    EXPECT_TRUE(input_paste_to_overlays());
    EXPECT_TRUE(input_char_prompts(127));   // dropped, still the chat's
    EXPECT_TRUE(input_char_prompts(0xE9));
    EXPECT_EQ(rec.joined(), "friends_clip 1; friends_insert 233");
    EXPECT_TRUE(input_overlay_has_keyboard());
}

// Each modal and each text field takes the keyboard from the game; the text
// fields alone take key repeat.
TEST_F(Routing, KeyboardTakenByEveryModalAndTextField)
{
    in_game();
    EXPECT_FALSE(overlay_keyboard_taken());
    bool OverlayRecorder::*owners[] = {&OverlayRecorder::menu,    &OverlayRecorder::catalog,
                                       &OverlayRecorder::gamepass, &OverlayRecorder::editor,
                                       &OverlayRecorder::friends_typing};
    for (bool OverlayRecorder::*owner : owners) {
        rec.*owner = true;
        EXPECT_TRUE(overlay_keyboard_taken());
        EXPECT_EQ(overlay_captures_input(), owner == &OverlayRecorder::friends_typing);
        rec.*owner = false;
    }
    type_in_chat();
    EXPECT_TRUE(overlay_keyboard_taken());
    EXPECT_TRUE(overlay_captures_input()) << "the HUD chat";
    chat_close_input(hud_main());
    EXPECT_FALSE(overlay_keyboard_taken());
}

// The gamepad drives the pointer while any of these is up: each takes it from play.
TEST_F(Routing, GamepadPointerGoesToEveryModalScreen)
{
    in_game();
    EXPECT_FALSE(ui_any_modal_open());
    bool OverlayRecorder::*owners[] = {&OverlayRecorder::menu,     &OverlayRecorder::catalog,
                                       &OverlayRecorder::gamepass, &OverlayRecorder::editor,
                                       &OverlayRecorder::friends_typing, &OverlayRecorder::home,
                                       &OverlayRecorder::status_screen};
    for (bool OverlayRecorder::*owner : owners) {
        rec.*owner = true;
        EXPECT_TRUE(ui_any_modal_open());
        rec.*owner = false;
    }
    type_in_chat();
    EXPECT_TRUE(ui_any_modal_open()) << "the HUD chat";
    chat_close_input(hud_main());
    EXPECT_FALSE(ui_any_modal_open());
}

TEST_F(Routing, SlotPressEquipsAndDragSwaps)
{
    in_game();
    Toolbar *tb = toolbar();
    tb->count = 6;
    for (int i = 0; i < 6; i++) tb->slots[i].present = 1, snprintf(tb->slots[i].name, 32, "tool%d", i);
    // the HUD's own bar in the recorder's 800 x 600 window
    HotbarLayout bar;
    hud_hotbar_layout(hud_main(), 6, 800, 600, &bar, 0);
    auto slot_x = [&](int i) { return bar.x0 + i * bar.step + bar.slot / 2; };
    float y = bar.y0 + bar.slot / 2;
    EXPECT_FALSE(input_click_in_game(slot_x(2), bar.y0 - bar.slot)) << "above the bar";
    // slot 2 pressed and released in place: equipped, then unequipped
    EXPECT_TRUE(input_click_in_game(slot_x(2), y));
    EXPECT_TRUE(routing_take_click_consumed());
    EXPECT_TRUE(input_click_dialogs(slot_x(2), y));
    EXPECT_EQ(tb->selected, 3);
    EXPECT_TRUE(input_click_in_game(slot_x(2), y));
    EXPECT_TRUE(input_click_dialogs(slot_x(2), y));
    EXPECT_EQ(tb->selected, 0);
    // equipped slot 2 dragged onto slot 5: swapped, still equipped in its new slot
    tb->selected = 3;
    EXPECT_TRUE(input_click_in_game(slot_x(2), y));
    input_cursor_moved(slot_x(2) + 5, y);
    EXPECT_FALSE(routing_view().dragging);
    input_cursor_moved(slot_x(2) + 12, y);
    EXPECT_TRUE(routing_view().dragging);
    input_cursor_moved(slot_x(5), y);
    EXPECT_EQ(routing_view().drop_slot, 5);
    EXPECT_TRUE(input_click_dialogs(slot_x(5), y));
    EXPECT_STREQ(tb->slots[5].name, "tool2");
    EXPECT_STREQ(tb->slots[2].name, "tool5");
    EXPECT_EQ(tb->selected, 6);
    EXPECT_EQ(routing_view().drag_slot, -1);
}

TEST_F(Routing, PlayerClicks)
{
    in_game();
    name_tag("Guest12");
    EXPECT_TRUE(input_click_in_game(300, 200));   // consumed, nothing opens
    EXPECT_FALSE(rec.called("player_card"));
    name_tag("Alice");
    rec.remote_user = 42;
    EXPECT_TRUE(input_click_in_game(300, 200));
    EXPECT_EQ(rec.joined(), "player_card Alice 42");
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0], (std::vector<unsigned char>{0x40, 4, 42, 0, 0, 0}));
}

TEST_F(Routing, FriendActions)
{
    in_game();
    rec.friends_takes_press = true;
    rec.friend_action = 3, rec.friend_user = 9;
    EXPECT_TRUE(input_click_in_game(10, 300));
    EXPECT_EQ(rec.joined(), "set_status 9 1");
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0], (std::vector<unsigned char>{0x40, 2, 9, 0, 0, 0}));
    const int ops[7] = {0, 0, 1, 2, 3, 5, 6};
    for (int action : {2, 4, 5, 6}) {
        rec.sent.clear();
        rec.friend_action = action;
        EXPECT_TRUE(input_click_in_game(10, 300));
        ASSERT_EQ(rec.sent.size(), 1u) << action;
        EXPECT_EQ(rec.sent[0][1], ops[action]) << action;
    }
    // on the home screen the press route carries out only the profile action
    rec.sent.clear(), rec.calls.clear();
    rec.home = true;
    rec.friend_action = 3;
    EXPECT_TRUE(input_press_prompts(10, 300));
    EXPECT_TRUE(rec.sent.empty());
    EXPECT_TRUE(rec.calls.empty());
    rec.friend_action = 1;
    EXPECT_TRUE(input_press_prompts(10, 300));
    EXPECT_EQ(rec.joined(), "open_profile 9");
}

TEST_F(Routing, PurchaseResults)
{
    in_game();
    // Ids past 2^24 put a byte of their own in every place of the id.
    rec.catalog_result = 0x1A2B3C4D, rec.catalog_bought = false;
    rec.gamepass_result = 0x01020304;
    overlay_poll_purchase_result();   // the catalog's first, one a frame
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0], (std::vector<unsigned char>{0x8A, 0x4D, 0x3C, 0x2B, 0x1A, 0, 0}));
    overlay_poll_purchase_result();
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[1], (std::vector<unsigned char>{0x8A, 0x04, 0x03, 0x02, 0x01, 1, 1}));
    // Bought from the catalog, a pass declined: the bought byte and the pass byte differ.
    rec.catalog_result = 0x05060708, rec.catalog_bought = true;
    rec.gamepass_result = 0x0A0B0C0D, rec.gamepass_bought = false;
    overlay_poll_purchase_result();
    overlay_poll_purchase_result();
    ASSERT_EQ(rec.sent.size(), 4u);
    EXPECT_EQ(rec.sent[2], (std::vector<unsigned char>{0x8A, 0x08, 0x07, 0x06, 0x05, 1, 0}));
    EXPECT_EQ(rec.sent[3], (std::vector<unsigned char>{0x8A, 0x0D, 0x0C, 0x0B, 0x0A, 0, 1}));
    rec.catalog_result = 0, rec.catalog_bought = false;
    overlay_poll_purchase_result();
    EXPECT_EQ(rec.sent.size(), 4u);   // id 0: no message, still the event
    EXPECT_EQ(rec.joined(), "script_purchase 439041101 0; script_purchase 16909060 1; script_purchase 84281096 1; "
                            "script_purchase 168496141 0; script_purchase 0 0");
}

TEST_F(Routing, FriendsSessionAndOpeners)
{
    rec.home = true;
    overlay_sync_friends_session();
    EXPECT_TRUE(rec.friends_on);
    rec.joining = true;
    overlay_sync_friends_session();
    EXPECT_FALSE(rec.friends_on);
    rec.calls.clear();
    overlay_open_catalog();   // the default skin
    EXPECT_EQ(rec.joined(), "catalog_open #eaeaea");
}

// Before the game installs its entries every router finds each prompt, screen
// and menu closed and an offline session: nothing takes an event, nothing is
// opened or sent, and no entry is missing.
TEST(RoutingStandIns, EveryRouterAnswersNothing)
{
    routing_targets_reset();
    routing_reset();
    std::memset(toolbar(), 0, sizeof *toolbar());
    std::memset(hud_main(), 0, sizeof *hud_main());
    EXPECT_FALSE(input_key_prompts(27, false, false));
    EXPECT_FALSE(input_key_prompts('A', true, false));
    EXPECT_FALSE(input_key_to_overlays(27, false, false));
    EXPECT_FALSE(input_key_to_overlays('A', false, false));
    EXPECT_FALSE(input_char_prompts('a'));
    EXPECT_FALSE(input_char_to_overlays('a'));
    for (float at : {5.0f, 300.0f}) {   // beside the menu button (10..40), which takes its click
        EXPECT_FALSE(input_click_in_game(at, at)) << at;
        EXPECT_FALSE(input_press_prompts(at, at)) << at;
        EXPECT_FALSE(input_mouse_to_prompts(at, at, 0, true)) << at;
        EXPECT_FALSE(input_click_dialogs(at, at)) << at;
        input_cursor_moved(at, at);
    }
    input_release_prompts();
    input_release_avatar_editor();
    EXPECT_FALSE(input_scroll_prompts(5, 5, 1));
    EXPECT_FALSE(input_scroll_home(1));
    EXPECT_FALSE(input_copy_to_overlays());
    EXPECT_FALSE(input_paste_to_overlays());
    EXPECT_FALSE(input_home_select_all());
    input_repeat_key('A', false, false, nullptr);
    input_repeat_char('a', nullptr);
    overlay_open_catalog();
    overlay_open_avatar_editor();
    overlay_prompt_gamepass(3);
    overlay_poll_purchase_result();
    overlay_sync_friends_session();
    EXPECT_FALSE(input_overlay_has_keyboard());
    EXPECT_FALSE(overlay_keyboard_taken());
    EXPECT_FALSE(ui_any_modal_open());
    EXPECT_FALSE(ui_menu_open());
    EXPECT_FALSE(routing_take_click_consumed());
    routing_reset();
}
