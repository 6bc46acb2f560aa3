// Libraries opened at their first use: a missing file or function is said once
// and leaves the caller's table empty; a later file name is tried when an
// earlier one is missing; an opened library's functions are called through it.
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks dynlib_open with real lookups: every test builds a DynlibSpec, starts from a zeroed
// Dynlib and MathCalls, and opens through open_quoted, which returns the stderr text and stores
// the result in ok. Repeat calls pass the same Dynlib, since what it remembers decides whether a
// second failure stays silent. The table goes in as an untyped pointer, so the members of
// MathCalls must keep the order of the names in kMathSymbols.
struct MathCalls {
    double (*cos)(double);
    double (*sqrt)(double);
};

// No count travels with these lists, so the closing nullptr is what ends them.
const char *const kMissingFiles[] = {"libqg-no-such-library.so.7", nullptr};
const char *const kMathFiles[] = {"libqg-no-such-library.so.7", "libm.so.6", nullptr};
const char *const kMathSymbols[] = {"cos", "sqrt", nullptr};
// cos exists and comes first, so the lookup fails only after one function was found, when a
// half-filled table could remain.
const char *const kMathWithMissing[] = {"cos", "qg_no_such_function", nullptr};

std::string open_quoted(Dynlib *lib, const DynlibSpec *spec, void *table, bool *ok)
{
    testing::internal::CaptureStderr();
    *ok = dynlib_open(lib, spec, table);
    return testing::internal::GetCapturedStderr();
}

TEST(Dynlib, AMissingLibraryIsSaidOnceWithWhatIsLost)
{
    const DynlibSpec spec = {"Qgtest", kMissingFiles, kMathSymbols, "tests run without it"};
    Dynlib lib = {};
    MathCalls calls = {};
    bool ok = true;
    std::string first = open_quoted(&lib, &spec, &calls, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(first.find("Qgtest could not be loaded"), std::string::npos) << first;
    EXPECT_NE(first.find("libqg-no-such-library.so.7"), std::string::npos) << first;
    EXPECT_NE(first.find("tests run without it"), std::string::npos) << first;
    // The first newline is also the last character. An empty text would pass too, as npos equals
    // size() - 1 there, but the finds above exclude it.
    EXPECT_EQ(first.find('\n'), first.size() - 1) << "one line";
    std::string again = open_quoted(&lib, &spec, &calls, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(again, "") << "said once";
    EXPECT_EQ(lib.state, DYNLIB_MISSING);
    EXPECT_EQ(calls.cos, nullptr);
}

TEST(Dynlib, AMissingFunctionLeavesTheTableEmpty)
{
    const DynlibSpec spec = {"Qgtest", kMathFiles, kMathWithMissing, "tests run without it"};
    Dynlib lib = {};
    MathCalls calls = {};
    bool ok = true;
    std::string said = open_quoted(&lib, &spec, &calls, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(said.find("Qgtest has no function qg_no_such_function"), std::string::npos) << said;
    EXPECT_EQ(calls.cos, nullptr) << "a partly filled table is never left behind";
    EXPECT_EQ(lib.handle, nullptr);
    EXPECT_EQ(open_quoted(&lib, &spec, &calls, &ok), "");
    EXPECT_FALSE(ok);
}

TEST(Dynlib, TheNextFileIsTriedAndItsFunctionsWork)
{
    const DynlibSpec spec = {"Qgtest", kMathFiles, kMathSymbols, "tests run without it"};
    Dynlib lib = {};
    MathCalls calls = {};
    bool ok = false;
    EXPECT_EQ(open_quoted(&lib, &spec, &calls, &ok), "") << "a missing first name is not a failure";
    ASSERT_TRUE(ok);
    ASSERT_NE(calls.cos, nullptr);
    ASSERT_NE(calls.sqrt, nullptr);
    EXPECT_DOUBLE_EQ(calls.cos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(calls.sqrt(81.0), 9.0);
    EXPECT_TRUE(dynlib_open(&lib, &spec, &calls));
}

} // namespace
