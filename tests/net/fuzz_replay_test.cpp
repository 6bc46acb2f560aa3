// Replays the dispatcher's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/corpus_replay.h"
#include "tests/support/dispatch_feed.h"
#include "tests/support/fuzz_feeds.h"

#include <gtest/gtest.h>

TEST(FuzzReplay, DispatchCorpusRunsClean) { EXPECT_GT(corpus_replay("dispatch", dispatch_feed), 0); }

TEST(FuzzReplay, ShellReaderCorporaRunClean)
{
    EXPECT_GT(corpus_replay("ipc_frames", fuzz_feed_ipc_frames), 0);
    EXPECT_GT(corpus_replay("live_config", fuzz_feed_live_config), 0);
    EXPECT_GT(corpus_replay("inventory", fuzz_feed_inventory), 0);
}

TEST(FuzzReplay, ShortcodeCorpusKeepsTheInputSound) { EXPECT_GT(corpus_replay("shortcode", fuzz_feed_shortcodes), 0); }
