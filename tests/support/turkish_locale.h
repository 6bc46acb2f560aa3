// A Turkish locale for the tests of text that must read the same under every
// locale: under it the C library's tolower leaves 'I' as it is and toupper 'i'.
// The build compiles it into its own folder (cmake/tests.cmake), which LOCPATH
// names while a guard lives; the guard puts the C locale and LOCPATH back.
#pragma once

#include "tests/support/saved_env.h"

class TurkishLocale {
public:
    TurkishLocale();
    ~TurkishLocale();
    TurkishLocale(const TurkishLocale &) = delete;
    TurkishLocale &operator=(const TurkishLocale &) = delete;
    bool active() const { return active_; }   // the process runs under tr_TR.UTF-8 and its ctype is Turkish

private:
    SavedEnv locpath_{"LOCPATH"};
    bool active_ = false;
};
