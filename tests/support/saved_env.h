// An environment variable as a test found it: set or changed while the guard
// lives, and put back (or unset again) when the guard goes.
#pragma once

#include <cstdlib>
#include <string>

class SavedEnv {
public:
    explicit SavedEnv(const char *name) : name_(name)
    {
        const char *v = std::getenv(name);
        had_ = v != nullptr;
        if (v) value_ = v;
    }
    ~SavedEnv()
    {
        if (had_) setenv(name_.c_str(), value_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

private:
    std::string name_, value_;
    bool had_ = false;
};
