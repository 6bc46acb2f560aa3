// Replays the dispatcher's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "avatar/avatar.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/dispatch_feed.h"
#include "tests/support/fuzz_feeds.h"
#include "tests/support/temp_files.h"
#include "ui/hotbar.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

TEST(FuzzReplay, DispatchCorpusRunsClean)
{
    EXPECT_GT(corpus_replay("dispatch", dispatch_feed), 0);
    // The players' looks the messages set would be fetched by the next test's frames.
    avatar_look_reset();
}

// Named seeds of that corpus leave what their messages say on the HUD.
TEST(FuzzReplay, DispatchSeedsLeaveTheirMessages)
{
    auto chat_has = [](const char *text) {
        for (const char *line : hud_main()->lines)
            if (std::strstr(line, text)) return true;
        return false;
    };
    struct Case { const char *seed; std::function<bool()> left; } cases[] = {
        {"chat_30", [&] { return chat_has("hello"); }},
        {"tool_list_09", [] { return toolbar()->count > 0 && std::strcmp(toolbar()->slots[0].name, "Tool") == 0; }},
        {"truncated_frame", [] { return toolbar()->count == 0 && hud_main()->count == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        std::memset(toolbar(), 0, sizeof *toolbar());
        *hud_main() = Hud{};
        std::string bytes = test_read_file(std::string(QG_SOURCE_DIR) + "/tests/fuzz/corpus/dispatch/" + c.seed);
        ASSERT_FALSE(bytes.empty());
        dispatch_feed((const uint8_t *)bytes.data(), bytes.size());
        EXPECT_TRUE(c.left());
    }
    std::memset(toolbar(), 0, sizeof *toolbar());
    *hud_main() = Hud{};
    avatar_look_reset();
}

TEST(FuzzReplay, ShellReaderCorporaRunClean)
{
    EXPECT_GT(corpus_replay("ipc_frames", fuzz_feed_ipc_frames), 0);
    EXPECT_GT(corpus_replay("live_config", fuzz_feed_live_config), 0);
    EXPECT_GT(corpus_replay("inventory", fuzz_feed_inventory), 0);
}

TEST(FuzzReplay, ShortcodeCorpusKeepsTheInputSound) { EXPECT_GT(corpus_replay("shortcode", fuzz_feed_shortcodes), 0); }
