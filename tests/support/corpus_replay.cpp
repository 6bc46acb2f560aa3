// Corpus replay: every file of the corpus folder, whole, through the feed;
// each under a trace naming the file, so a failure says which input it was.
#include "tests/support/corpus_replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int corpus_replay(const char *name, void (*feed)(const uint8_t *data, size_t size))
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QG_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().filename().string());
        feed((const uint8_t *)bytes.data(), bytes.size());
        files++;
    }
    return files;
}
