// Replays the place reader's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/corpus_replay.h"
#include "tests/support/place_feed.h"

#include <gtest/gtest.h>

TEST(FuzzReplay, PlaceCorpusRunsClean) { EXPECT_GT(corpus_replay("place", place_feed), 0); }
