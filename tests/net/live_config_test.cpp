// Live configuration: the key=value text and how a fetched configuration
// changes the session; fetches only go to the configured site.
#include "net/game.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Runs literal configuration texts through the parser and checks both its result and the has_
// flags, which say whether a value was found. Other tests apply parsed values to the global
// g_game.session and switch the site through the QG_PRODUCTION_SITE environment variable. Both
// outlive a single test, so the tests set the state they depend on first.
TEST(LiveConfig, ParsesKeysValuesAndComments)
{
    struct Case {
        const char *text;
        bool ok;
        int has_tick, tick, has_own, own;
    } cases[] = {
        {"tickrate=30\n", true, 1, 30, 0, 0},
        {"  tick_rate = 240 \r\nallow_netown = off\r\n", true, 1, 240, 1, 0},
        {"netown=YES", true, 0, 0, 1, 1},
        {"allow_netown=True\n", true, 0, 0, 1, 1},
        {"allow_netown=maybe\n", false, 0, 0, 0, 0},
        {"tickrate=0\ntickrate=241\ntickrate=12x\n", false, 0, 0, 0, 0},
        {"# allow_netown=0\n; tickrate=20\n\n", false, 0, 0, 0, 0},
        {"allow_netown=\n=1\nnoequals\n", false, 0, 0, 0, 0},
        {"other=1\nallow_netown=0", true, 0, 0, 1, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        LiveConfig cfg;
        EXPECT_EQ(live_config_parse(c.text, std::strlen(c.text), &cfg), c.ok) << c.text;
        // The flags are compared even when the parse returns false, so a rejected text must leave
        // both at 0. The values count only when their flag is set.
        EXPECT_EQ(cfg.has_tickrate, c.has_tick) << c.text;
        if (c.has_tick) EXPECT_EQ(cfg.tickrate, c.tick);
        EXPECT_EQ(cfg.has_allow_netown, c.has_own) << c.text;
        if (c.has_own) EXPECT_EQ(cfg.allow_netown, c.own) << c.text;
    }
}

TEST(LiveConfig, ReadsOnlyTheFirst8191BytesAndNeverPastTheEnd)
{
    // 8185 characters and the newline make 8186 bytes, so a limit of 8191 leaves only "allow" of
    // the second line, with no equals sign.
    std::string text(8185, '#');
    text += "\nallow_netown=0\n";   // starts beyond the kept bytes
    LiveConfig cfg;
    EXPECT_FALSE(live_config_parse(text.data(), text.size(), &cfg));
    // No terminating zero here, so the length passed is the only bound.
    const char unterminated[3] = {'a', '=', '1'};
    EXPECT_FALSE(live_config_parse(unterminated, sizeof unterminated, &cfg));
    EXPECT_FALSE(live_config_parse(nullptr, 10, &cfg));
}

TEST(LiveConfig, ApplyMarksReceivedAndTakesTheOwnershipValue)
{
    std::memset(&g_game.session, 0, sizeof g_game.session);
    // Starting from 1 shows whether an apply without the ownership flag leaves the session value
    // alone.
    g_game.session.allow_netown = 1;
    LiveConfig only_tick{1, 0, 0, 20};
    live_check_apply(&only_tick);
    EXPECT_EQ(g_game.session.live_settings_received, 1);
    EXPECT_EQ(g_game.session.allow_netown, 1);
    LiveConfig forbid{0, 1, 0, 0};
    live_check_apply(&forbid);
    EXPECT_EQ(g_game.session.allow_netown, 0);
}

TEST(LiveConfig, SiteIsASettingThatCanBeTurnedOff)
{
    const char *old = std::getenv("QG_PRODUCTION_SITE");
    // Copied because a later setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("QG_PRODUCTION_SITE", "off", 1);
    EXPECT_STREQ(api_production_site(), "");
    live_check_update();
    EXPECT_FALSE(live_check_in_flight());   // turned off: nothing is fetched
    setenv("QG_PRODUCTION_SITE", "http://127.0.0.1:1", 1);
    EXPECT_STREQ(api_production_site(), "http://127.0.0.1:1");
    unsetenv("QG_PRODUCTION_SITE");
    EXPECT_EQ(std::strncmp(api_production_site(), "https://", 8), 0);   // the built-in default
    // If the variable was not set at the start, the unsetenv above has already restored that.
    if (old) setenv("QG_PRODUCTION_SITE", saved.c_str(), 1);
}

TEST(LiveConfig, KeysAreExactValuesFoldCaseAndTheLaterLineWins)
{
    LiveConfig cfg;
    EXPECT_FALSE(live_config_read("TickRate=30\nALLOW_NETOWN=1\nNetown=0\n", &cfg));
    EXPECT_EQ(cfg.has_tickrate + cfg.has_allow_netown, 0);
    ASSERT_TRUE(live_config_read("allow_netown=TRUE\nallow_netown=Off\ntick_rate = 30 \n", &cfg));
    EXPECT_EQ(cfg.has_allow_netown, 1);
    EXPECT_EQ(cfg.allow_netown, 0);
    EXPECT_EQ(cfg.tickrate, 30);
    EXPECT_FALSE(live_config_read(nullptr, &cfg));
    EXPECT_FALSE(live_config_read("# only\n; comments\n", &cfg));
    // A sign, a decimal point or a trailing letter rejects the whole number.
    EXPECT_FALSE(live_config_read("tickrate=+30\ntickrate=30.0\ntickrate=0030x\n", &cfg));

    char text[] = " \t a b \r\n";
    EXPECT_STREQ(config_trim(text), "a b");
    char blank[] = "   ";
    EXPECT_STREQ(config_trim(blank), "");
}
