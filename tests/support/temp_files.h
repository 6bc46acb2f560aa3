// Test helpers for file-system fixtures: private temporary directories that
// are removed again, and whole-file writes and reads.
#pragma once

#include <string>

std::string test_temp_dir(const char *tag);                       // fresh directory under /tmp
void test_remove_tree(const std::string &path);                   // rm -r without a shell
bool test_write_file(const std::string &path, const std::string &text, int mode = 0644); // whole file
std::string test_read_file(const std::string &path);              // whole file, "" when missing
bool test_path_exists(const std::string &path);                   // anything at that path
