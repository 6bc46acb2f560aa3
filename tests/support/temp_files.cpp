// File-system fixtures for tests: temporary directories and whole-file I/O.
#include "tests/support/temp_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct ScopeEnd {
    const void *scope;   // the TestInfo or TestSuite running when it was made; null: the program
    void *key;
    void (*end)(void *);
};

// Held inside the function so that the list exists from the first call on, even one made while
// other files' globals are still being built.
std::vector<ScopeEnd> &scope_ends()
{
    static std::vector<ScopeEnd> ends;
    return ends;
}

// Runs (and drops) the clean-ups of one scope, newest first; null runs every one left.
void end_scope(const void *scope)
{
    // Due entries leave the shared list before the first one runs, because a clean-up may itself
    // call test_scope_forget or register another entry.
    std::vector<ScopeEnd> due, &all = scope_ends();
    // Walking down from the end gives the newest-first order, and erasing at i leaves the lower
    // indexes as they were.
    for (size_t i = all.size(); i-- > 0;)
        if (!scope || all[i].scope == scope) due.push_back(all[i]), all.erase(all.begin() + (long)i);
    for (const ScopeEnd &e : due) e.end(e.key);
}

struct ScopeEnds : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &t) override { end_scope(&t); }
    void OnTestSuiteEnd(const ::testing::TestSuite &s) override { end_scope(&s); }
    void OnTestProgramEnd(const ::testing::UnitTest &) override { end_scope(nullptr); }
};
// The comma expression lets Append run as a global's initialiser, before main. GoogleTest then
// owns the listener and deletes it.
const bool g_scope_ends_listened = (::testing::UnitTest::GetInstance()->listeners().Append(new ScopeEnds), true);

// Takes over the heap string that test_temp_dir registered as its key.
void remove_dir(void *path)
{
    test_remove_tree(*(std::string *)path);
    delete (std::string *)path;
}

} // namespace

void test_on_scope_end(void *key, void (*end)(void *))
{
    ::testing::UnitTest *u = ::testing::UnitTest::GetInstance();
    const void *scope = u->current_test_info();
    // No test is current during SetUpTestSuite, so the suite is the scope there; outside both it
    // stays null, and only the run at program end matches.
    if (!scope) scope = u->current_test_suite();
    scope_ends().push_back({scope, key, end});
}

void test_scope_forget(void *key)
{
    std::vector<ScopeEnd> &all = scope_ends();
    for (size_t i = all.size(); i-- > 0;)
        if (all[i].key == key) all.erase(all.begin() + (long)i);
}

std::string test_temp_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/qgtest_") + tag + "_XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable copy. A tag over 236 characters
    // would cut the X's off, and the result is then an empty string.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    if (!mkdtemp(buf)) return std::string();
    test_on_scope_end(new std::string(buf), remove_dir);
    return buf;
}

void test_remove_tree(const std::string &path)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link to a directory is unlinked below and its
    // target is left alone.
    if (path.empty() || lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                test_remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool test_write_file(const std::string &path, const std::string &text, int mode)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // errors that show up only when the buffer is flushed.
    ok = std::fclose(f) == 0 && ok;
    // Sets the exact mode, which the umask would otherwise have narrowed at creation.
    chmod(path.c_str(), (mode_t)mode);
    return ok;
}

const char *test_special_file_name(TestSpecialFile kind)
{
    return kind == TEST_FIFO ? "FIFO" : kind == TEST_DIRECTORY ? "directory" : "oversized file";
}

bool test_make_special_file(const std::string &path, TestSpecialFile kind, const std::string &start, long long size)
{
    test_remove_tree(path);
    if (kind == TEST_FIFO) return mkfifo(path.c_str(), 0644) == 0;
    if (kind == TEST_DIRECTORY) return mkdir(path.c_str(), 0755) == 0;
    // truncate grows the file with a hole after the start text, or cuts the text when size is
    // smaller.
    return test_write_file(path, start) && truncate(path.c_str(), (off_t)size) == 0;
}

std::string test_read_file(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool test_path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
