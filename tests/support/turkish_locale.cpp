// The Turkish locale guard (turkish_locale.h).
#include "tests/support/turkish_locale.h"

#include <clocale>
#include <cctype>

TurkishLocale::TurkishLocale()
{
    setenv("LOCPATH", QG_TEST_LOCALES, 1);
    // Active only when the C library's own case rules are the Turkish ones, so a
    // test under it shows a locale's effect rather than assuming it.
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") && std::tolower('I') == 'I' && std::toupper('i') == 'i';
}

TurkishLocale::~TurkishLocale() { std::setlocale(LC_ALL, "C"); }
