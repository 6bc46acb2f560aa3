// Test helpers for the command line: a writable argument vector (a real argv
// is writable, and the parser wipes secrets in it) and its parse.
#pragma once

#include "platform/app.h"

#include <string>
#include <vector>

// Owns writable copies of the arguments, after the program name.
struct Argv {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> args) : store(std::move(args))
    {
        store.insert(store.begin(), "quilgrove");
        for (auto &s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)store.size(); }
    char **argv() { return ptrs.data(); }
    std::string at(int i) const { return std::string(ptrs[i]); }
};

inline AppArgs parse(Argv &a)
{
    AppArgs out;
    app_parse_args(a.argc(), a.argv(), &out);
    return out;
}
