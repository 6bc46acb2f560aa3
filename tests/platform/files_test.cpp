// Whole-file reads of the platform layer, and the rule that only web addresses
// reach the desktop's opener (seen through a recording xdg-open on PATH).
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

TEST(PlatformFiles, ReadsWholeRegularFilesAndNothingElse)
{
    std::string dir = test_temp_dir("files");
    ASSERT_TRUE(test_write_file(dir + "/bytes", std::string("a\0b\nc", 5)));
    ASSERT_TRUE(test_write_file(dir + "/empty", ""));
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    struct Case { const char *name; bool ok; size_t len; };
    for (Case c : {Case{"bytes", true, 5}, Case{"empty", true, 0}, Case{"folder", false, 0}, Case{"missing", false, 0}}) {
        SCOPED_TRACE(c.name);
        size_t len = 99;
        char *got = platform_read_file((dir + "/" + c.name).c_str(), &len);
        EXPECT_EQ(got != nullptr, c.ok);
        EXPECT_EQ(len, c.len);
        if (got && c.len) EXPECT_EQ(std::memcmp(got, "a\0b\nc", 5), 0);
        if (got) EXPECT_EQ(got[len], 0);
        std::free(got);
        len = 99;
        got = platform_read_file_nonempty((dir + "/" + c.name).c_str(), &len);   // the same, but an empty file is none
        EXPECT_EQ(got != nullptr, c.ok && c.len > 0);
        EXPECT_EQ(len, c.len);
        if (got) EXPECT_EQ(std::memcmp(got, "a\0b\nc", 6), 0);
        std::free(got);
    }
    test_remove_tree(dir);
}

TEST(PlatformFiles, OnlyTheGeneralReadLooksInTheParentFolder)
{
    std::string dir = test_temp_dir("files_parent");
    ASSERT_EQ(mkdir((dir + "/root").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(dir + "/options.cfg", "antialias=8\n"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((dir + "/root").c_str()), 0);
    size_t len = 0;
    char *general = platform_read_file("options.cfg", &len);
    char *only = platform_read_file_only("options.cfg", &len);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_NE(general, nullptr);
    EXPECT_STREQ(general, "antialias=8\n");
    EXPECT_EQ(only, nullptr);
    EXPECT_EQ(len, 0u);
    std::free(general);
}

// The program a command line names, found as the shell finds it (the client's
// own path where /proc is not mounted): a path with a slash against the working
// folder, a bare name in PATH's folders in order, skipping what is no
// executable file; an empty PATH entry is the working folder.
TEST(PlatformFiles, ACommandIsFoundAsTheShellFindsIt)
{
    std::string dir = test_temp_dir("command");
    for (const char *sub : {"/first", "/second", "/work", "/first/tool"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(dir + "/first/plain", "not a program", 0644));
    ASSERT_TRUE(test_write_file(dir + "/second/plain", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(test_write_file(dir + "/second/tool", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(test_write_file(dir + "/work/here", "#!/bin/sh\n", 0755));
    ASSERT_EQ(symlink((dir + "/second/tool").c_str(), (dir + "/work/link").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const char *old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    ASSERT_EQ(chdir((dir + "/work").c_str()), 0);
    const struct {
        std::string command;
        const char *path;
        std::string found;   // "" for none
    } cases[] = {
        {"./here", "", dir + "/work/here"},
        {"../work/link", "", dir + "/second/tool"},              // links resolved
        {dir + "/work/here", "", dir + "/work/here"},
        {"plain", "FIRST:SECOND", dir + "/second/plain"},        // the first that can run
        {"tool", "FIRST:SECOND", dir + "/second/tool"},          // a folder of that name is none
        {"here", "FIRST::SECOND", dir + "/work/here"},           // the empty entry
        {"here", "FIRST:SECOND", ""},
        {"./missing", "", ""},
        {"", "FIRST", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command + " on " + c.path);
        std::string path = c.path;
        for (auto [from, to] : {std::pair<std::string, std::string>{"FIRST", dir + "/first"}, {"SECOND", dir + "/second"}})
            for (size_t at; (at = path.find(from)) != std::string::npos;) path.replace(at, from.size(), to);
        setenv("PATH", path.c_str(), 1);
        char out[1024] = "x";
        EXPECT_EQ(platform_command_path(c.command.c_str(), out), !c.found.empty());
        EXPECT_EQ(std::string(out), c.found);
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(chdir(cwd), 0);
    test_remove_tree(dir);
}

TEST(PlatformFiles, AtomicWriteNeverFollowsAPlantedLink)
{
    std::string dir = test_temp_dir("atomic"), dst = dir + "/session", victim = dir + "/victim";
    ASSERT_TRUE(test_write_file(victim, "untouched"));
    // Links under the temporary's old predictable names and under the target's
    // own name with a suffix: none of them may be written through.
    for (const char *suffix : {".tmp", ".tmp0", ".tmp1"}) ASSERT_EQ(symlink(victim.c_str(), (dst + suffix).c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dst + ".tmp" + std::to_string(getpid())).c_str()), 0);
    ASSERT_TRUE(platform_write_file_atomic(dst.c_str(), "token", 5, 0600));

    size_t len = 0;
    char *got = platform_read_file(dst.c_str(), &len);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, len), "token");
    std::free(got);
    got = platform_read_file(victim.c_str(), &len);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, len), "untouched");
    std::free(got);
    struct stat st;
    ASSERT_EQ(lstat(dst.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that does not exist fails, and leaves nothing behind.
    EXPECT_FALSE(platform_write_file_atomic((dir + "/missing/file").c_str(), "x", 1, 0644));
    EXPECT_FALSE(platform_write_file_atomic("", "x", 1, 0644));
    test_remove_tree(dir);
}

// Zeroing writes only pages that hold something, yet leaves no byte behind:
// one set byte at a page's first, middle or last place, at the record's ends,
// in records that start and end inside a page.
TEST(PlatformZero, ClearsEveryByteWhereverItSits)
{
    static unsigned char store[4 * 4096 + 64];
    struct Case {
        size_t start, size, set;
    } cases[] = {
        {0, sizeof store, 0},        {0, sizeof store, 4095},    {0, sizeof store, 4096},
        {0, sizeof store, 8191 + 7}, {0, sizeof store, sizeof store - 1}, {13, 3 * 4096, 13},
        {13, 3 * 4096, 13 + 4096 * 3 - 1}, {4090, 10, 4095}, {4090, 10, 4099}, {7, 1, 7},
    };
    for (const Case &c : cases) {
        std::memset(store, 0x5a, sizeof store);
        std::memset(store + c.start, 0, c.size);
        store[c.set] = 1;
        platform_zero(store + c.start, c.size);
        size_t left = 0;
        for (size_t i = c.start; i < c.start + c.size; i++) left += store[i] != 0;
        EXPECT_EQ(left, 0u) << "start " << c.start << " size " << c.size << " set " << c.set;
        EXPECT_TRUE(c.start == 0 || store[c.start - 1] == 0x5a) << "nothing before the record";
        EXPECT_TRUE(c.start + c.size == sizeof store || store[c.start + c.size] == 0x5a) << "nothing after it";
    }
    platform_zero(store, 0);   // an empty record: nothing to do
}

// A page in memory or in swap, by the kernel's page map of this process.
bool page_touched(const void *p)
{
    FILE *f = fopen("/proc/self/pagemap", "rb");
    uint64_t entry = 0;
    bool read = f && fseek(f, (long)((uintptr_t)p / 4096 * 8), SEEK_SET) == 0 && fread(&entry, 8, 1, f) == 1;
    if (f) fclose(f);
    return !read || entry >> 62;
}

// A large static record that was never used stays out of memory when zeroed;
// the pages it did use are zeroed.
TEST(PlatformZero, LeavesUntouchedPagesOutOfMemory)
{
    static unsigned char fresh[64 * 4096];
    unsigned char *page = fresh + (4096 - (uintptr_t)fresh % 4096) % 4096 + 8 * 4096;
    if (page_touched(page + 4096)) GTEST_SKIP() << "no page map to read here";
    page[5] = 9;
    platform_zero(fresh, sizeof fresh);
    EXPECT_EQ(page[5], 0);
    EXPECT_FALSE(page_touched(page + 4096)) << "an untouched page was written";
    EXPECT_FALSE(page_touched(page + 16 * 4096));
}

TEST(PlatformOpenUrl, OnlyWebAddressesReachTheOpener)
{
    std::string dir = test_temp_dir("open_url"), record = dir + "/opened";
    ASSERT_TRUE(test_write_file(dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n", 0755));
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);

    struct Case { const char *text; bool opened; };
    const Case cases[] = {
        {"https://127.0.0.1/games?id=1&x=%20", true},
        {"HTTP://127.0.0.1:8080/", true},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"quilgrove://play/12", false},
        {"https://127.0.0.1/a b", false},
        {"https://127.0.0.1/\nfile:///etc/passwd", false},
        {"", false},
        {nullptr, false},
    };
    // Every opener started inherits the write end of this pipe: its end of
    // file says that all of them have run to their end.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    fcntl(done[0], F_SETFD, FD_CLOEXEC);
    std::string want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(platform_open_url(c.text), c.opened);
        if (c.opened) want += std::string(c.text) + "\n";
    }
    setenv("PATH", old_path.c_str(), 1);
    close(done[1]);
    char byte;
    pollfd ended = {done[0], POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 60000), 1) << "the openers still run after a minute";
    EXPECT_EQ(read(done[0], &byte, 1), 0);
    close(done[0]);
    std::string got = test_read_file(record);
    EXPECT_TRUE(got == want || got == want.substr(want.find('\n') + 1) + want.substr(0, want.find('\n') + 1)) << got;
    test_remove_tree(dir);
}

} // namespace
