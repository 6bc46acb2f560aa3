// Replays the dispatcher's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/corpus_replay.h"
#include "tests/support/dispatch_feed.h"

#include <gtest/gtest.h>

TEST(FuzzReplay, DispatchCorpusRunsClean) { EXPECT_GT(corpus_replay("dispatch", dispatch_feed), 0); }
