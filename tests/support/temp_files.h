// Test helpers for file-system fixtures: private temporary directories that
// are removed again, whole-file writes and reads, and clean-up that runs when
// the test that made something ends, pass or fail.
#pragma once

#include <string>

std::string test_temp_dir(const char *tag);                       // fresh directory under /tmp, removed when the test (else suite) making it ends
void test_remove_tree(const std::string &path);                   // rm -r without a shell
bool test_write_file(const std::string &path, const std::string &text, int mode = 0644); // whole file
std::string test_read_file(const std::string &path);              // whole file, "" when missing
bool test_path_exists(const std::string &path);                   // anything at that path

// What may stand where the client reads one of its own files: a FIFO without a
// writer (an open that waits blocks for good), a directory, and a regular file of
// a given size that starts with a given text (sparse: a gigabyte costs nothing).
enum TestSpecialFile { TEST_FIFO, TEST_DIRECTORY, TEST_OVERSIZED };
const char *test_special_file_name(TestSpecialFile kind);         // "FIFO", "directory", "oversized file"
bool test_make_special_file(const std::string &path, TestSpecialFile kind, const std::string &start = "",
                            long long size = 0);                    // replaces what is at path

// end(key) runs once the test running now ends (after its fixture is gone), or
// the suite when no test runs (SetUpTestSuite), or the program; pass or fail,
// an ASSERT's early return included. Forgetting the key drops it (its owner ended it).
void test_on_scope_end(void *key, void (*end)(void *));
void test_scope_forget(void *key);
