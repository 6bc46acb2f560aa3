// Replays the text field fuzz corpus (seeds and kept crash cases) through the
// same edit-script feed as the fuzz target, under the test build's sanitizers.
#include "tests/support/textfield_feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(FuzzReplay, TextfieldCorpusKeepsFieldsSound)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QG_SOURCE_DIR) / "tests/fuzz/corpus/textfield";
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(textfield_feed((const uint8_t *)bytes.data(), bytes.size())) << e.path().filename();
        files++;
    }
    EXPECT_GT(files, 0);
}
