// Replays the mesh readers' fuzz corpus (the shipped OBJ files as seeds, and kept
// crash cases) through the same feed as the fuzz target, under the sanitizers.
#include "tests/support/corpus_replay.h"
#include "tests/support/mesh_feed.h"

#include <gtest/gtest.h>

TEST(FuzzReplay, MeshCorpusRunsClean) { EXPECT_GT(corpus_replay("mesh", mesh_feed), 0); }
