// Replays the dispatcher's fuzz corpus (seeds and kept crash cases) through
// the same feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/dispatch_feed.h"
#include "tests/support/fuzz_feeds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(FuzzReplay, DispatchCorpusRunsClean)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QG_SOURCE_DIR) / "tests/fuzz/corpus/dispatch";
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().filename().string());
        dispatch_feed((const uint8_t *)bytes.data(), bytes.size());
        files++;
    }
    EXPECT_GT(files, 0);
}

TEST(FuzzReplay, ShellReaderCorporaRunClean)
{
    namespace fs = std::filesystem;
    struct Target { const char *name; void (*feed)(const uint8_t *, size_t); } targets[] = {
        {"ipc_frames", fuzz_feed_ipc_frames}, {"live_config", fuzz_feed_live_config}, {"inventory", fuzz_feed_inventory},
    };
    for (const Target &t : targets) {
        int files = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(fs::path(QG_SOURCE_DIR) / "tests/fuzz/corpus" / t.name)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(e.path().string());
            t.feed((const uint8_t *)bytes.data(), bytes.size());
            files++;
        }
        EXPECT_GT(files, 0) << t.name;
    }
}
