// Replays the place reader's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/place_feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(FuzzReplay, PlaceCorpusRunsClean)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QG_SOURCE_DIR) / "tests/fuzz/corpus/place";
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().filename().string());
        place_feed((const uint8_t *)bytes.data(), bytes.size());
        files++;
    }
    EXPECT_GT(files, 0);
}
