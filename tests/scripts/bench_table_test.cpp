// The bench table of scripts/run-bench.sh, read from stand-in benchmark
// programs that write fixed Google Benchmark JSON: rows and goals from the
// counters, the load average at the start and the end, a figure measured
// above twice the core count marked noisy instead of met or missed, and rows
// that could not be measured shown as such.
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// A program that writes this JSON where --benchmark_out says, then exits with rc.
std::string stand_in(const std::string &json, int rc)
{
    return "#!/bin/sh\n"
           "for a in \"$@\"; do case \"$a\" in --benchmark_out=*) out=${a#--benchmark_out=} ;; esac; done\n"
           "cat >\"$out\" <<'JSON'\n" +
           json + "\nJSON\nexit " + std::to_string(rc) + "\n";
}

struct BenchRun {
    int status;
    std::string out;
};

// run-bench.sh over dir, with nproc answering cores; args (quoted for the
// shell) go to every program.
BenchRun run_bench(const std::string &dir, int cores, const std::string &args = "")
{
    test_write_file(dir + "/bin/nproc", "#!/bin/sh\necho " + std::to_string(cores) + "\n", 0755);
    std::string cmd = "PATH='" + dir + "/bin':\"$PATH\" QG_TEST_DISPLAY=:0 bash " QG_SOURCE_DIR "/scripts/run-bench.sh '" +
                      dir + "' " + args + " 2>&1";
    BenchRun r = {-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The table line of this label (labels are padded to a column: two spaces follow).
std::string row(const std::string &out, const std::string &label)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, label.size() + 2, label + "  ") == 0) return line;
    return "";
}

bool has_jq() { return system("command -v jq >/dev/null 2>&1") == 0; }

class BenchTable : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!has_jq()) GTEST_SKIP() << "jq is not installed (make bench installs it)";
        dir = test_temp_dir("bench_table");
        ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!dir.empty()) test_remove_tree(dir);
    }
    std::string dir;
};

const char kStartJson[] = R"({"benchmarks": [
 {"name": "BM_HomeScreenStart/iterations:1", "run_type": "iteration",
  "start_above_ratio": 0.4, "start_above_figure_ms": 120, "start_above_baseline_ms": 300,
  "rss_above_ratio": 0.7, "rss_above_figure_MiB": 50, "rss_above_baseline_MiB": 71.5,
  "idle_cpu_ratio": 0.3, "load": 3}]})";

const char kPlaceJson[] = R"({"benchmarks": [
 {"name": "BM_PlaceLoad/plain/iterations:5", "run_type": "iteration",
  "figure_ms": 100, "baseline_ms": 80, "ratio": 1.25, "goal": 1.5,
  "longest_frame_ms": 9.5, "longest_frame_goal_figure": 8, "jobs_figure_jobs": 297, "jobs_goal_min": 100,
  "load": 5000},
 {"name": "BM_WorldPass", "run_type": "iteration", "draws_figure_calls": 12, "draws_goal_figure": 40,
  "pixels_figure_px": 600, "pixels_goal_figure": 500, "load": 5000},
 {"name": "BM_Mixer", "run_type": "iteration",
  "figure_ms": 2, "baseline_ms": 1, "ratio": 2.0, "goal": 1.3,
  "small_jobs_figure_jobs": 3, "small_jobs_goal_min": 100, "load": 2}]})";

TEST_F(BenchTable, RowsGoalsAndNoisyFigures)
{
    ASSERT_TRUE(test_write_file(dir + "/bench_place", stand_in(kPlaceJson, 0), 0755));
    ASSERT_TRUE(test_write_file(dir + "/bench_start", stand_in(kStartJson, 0), 0755));
    BenchRun r = run_bench(dir, 1000);   // noisy above a load of 2000
    ASSERT_EQ(r.status, 0) << r.out;

    EXPECT_NE(r.out.find("load average at the start: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("load average at the end: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("on 1000 cores"), std::string::npos) << r.out;

    // The start-up rows: ours over the peer's, held to 0.5x when the benchmark names no goal.
    std::string start = row(r.out, "BM_HomeScreenStart start_above");
    EXPECT_NE(start.find("120 ms"), std::string::npos) << start;
    EXPECT_NE(start.find("300 ms"), std::string::npos) << start;
    EXPECT_NE(start.find("<= 0.50x met"), std::string::npos) << start;
    std::string rss = row(r.out, "BM_HomeScreenStart rss_above");
    EXPECT_NE(rss.find("71.5 MiB"), std::string::npos) << rss;
    EXPECT_NE(rss.find("<= 0.50x missed"), std::string::npos) << rss;
    EXPECT_NE(row(r.out, "BM_HomeScreenStart idle_cpu").find("<= 0.50x met"), std::string::npos) << r.out;

    // Measured at a load of 5000: neither met nor missed.
    std::string place = row(r.out, "BM_PlaceLoad/plain");
    EXPECT_NE(place.find("1.25x"), std::string::npos) << place;
    EXPECT_NE(place.find("5000"), std::string::npos) << place;
    EXPECT_NE(place.find("<= 1.50x noisy"), std::string::npos) << place;
    std::string frame = row(r.out, "BM_PlaceLoad/plain longest_frame");
    EXPECT_NE(frame.find("9.5 ms"), std::string::npos) << frame;
    EXPECT_NE(frame.find("<= 8 ms noisy"), std::string::npos) << frame;
    EXPECT_NE(row(r.out, "BM_PlaceLoad/plain jobs").find(">= 100 jobs noisy"), std::string::npos) << r.out;

    // Draw calls and fragments drawn are counted, not timed: judged whatever the load.
    EXPECT_NE(row(r.out, "BM_WorldPass draws").find("<= 40 calls met"), std::string::npos) << r.out;
    EXPECT_NE(row(r.out, "BM_WorldPass pixels").find("<= 500 px missed"), std::string::npos) << r.out;

    EXPECT_NE(row(r.out, "BM_Mixer").find("<= 1.30x missed"), std::string::npos) << r.out;
    // A count that must reach its minimum for the row to mean anything.
    std::string jobs = row(r.out, "BM_Mixer small_jobs");
    EXPECT_NE(jobs.find("3 jobs"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find(">= 100 jobs missed"), std::string::npos) << jobs;
    EXPECT_NE(r.out.find("goals: 3 met, 4 missed, 3 noisy"), std::string::npos) << r.out;
}

TEST_F(BenchTable, TheSameFiguresJudgedOnAQuietMachine)
{
    ASSERT_TRUE(test_write_file(dir + "/bench_place", stand_in(kPlaceJson, 0), 0755));
    BenchRun r = run_bench(dir, 10000);   // a load of 5000 is below twice the cores
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(row(r.out, "BM_PlaceLoad/plain").find("<= 1.50x met"), std::string::npos) << r.out;
    EXPECT_NE(row(r.out, "BM_PlaceLoad/plain longest_frame").find("<= 8 ms missed"), std::string::npos) << r.out;
    EXPECT_NE(row(r.out, "BM_PlaceLoad/plain jobs").find(">= 100 jobs met"), std::string::npos) << r.out;
}

// Without the peer client the start-up benchmarks report their rows as not
// measured: shown in the table as such, neither met nor missed, and counted.
TEST_F(BenchTable, StartUpRowsWithoutThePeerReadNotMeasured)
{
    const char json[] = R"({"benchmarks": [
 {"name": "BM_HomeScreenStart/iterations:1", "run_type": "iteration",
  "home_start_vs_empty_ratio": 1.4, "home_start_vs_empty_figure_ms": 140, "home_start_vs_empty_baseline_ms": 100,
  "start_above_not_measured": 1, "rss_above_not_measured": 1, "load": 3},
 {"name": "BM_ExecToFirstWindow/iterations:1", "run_type": "iteration",
  "first_frame_figure_ms": 150, "first_frame_not_measured": 1, "load": 3}]})";
    ASSERT_TRUE(test_write_file(dir + "/bench_start", stand_in(json, 0), 0755));
    BenchRun r = run_bench(dir, 8);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string start = row(r.out, "BM_HomeScreenStart start_above");
    EXPECT_NE(start.find("not measured"), std::string::npos) << r.out;
    EXPECT_EQ(start.find("met"), std::string::npos) << start;
    EXPECT_NE(row(r.out, "BM_HomeScreenStart rss_above").find("not measured"), std::string::npos) << r.out;
    std::string first = row(r.out, "BM_ExecToFirstWindow first_frame");
    EXPECT_NE(first.find("150 ms"), std::string::npos) << first;
    EXPECT_NE(first.find("not measured"), std::string::npos) << first;
    EXPECT_NE(r.out.find("goals: 0 met, 0 missed, 0 noisy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rows not measured: 3 (the peer client is missing"), std::string::npos) << r.out;
}

TEST_F(BenchTable, AFailedProgramSkippedBenchmarkOrUnreadableResultsFailTheRun)
{
    const char skipped[] = R"({"benchmarks": [{"name": "BM_Gl", "run_type": "iteration",
        "error_occurred": true, "error_message": "no display"}]})";
    ASSERT_TRUE(test_write_file(dir + "/bench_gl", stand_in(skipped, 0), 0755));
    BenchRun r = run_bench(dir, 8);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("BM_Gl: no display"), std::string::npos) << r.out;

    test_remove_tree(dir + "/bench_gl");
    ASSERT_TRUE(test_write_file(dir + "/bench_crash", stand_in(kPlaceJson, 3), 0755));
    r = run_bench(dir, 8);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("bench_crash failed"), std::string::npos) << r.out;

    // Results cut off mid-write: reported, and the other program's rows still shown.
    test_remove_tree(dir + "/bench_crash");
    ASSERT_TRUE(test_write_file(dir + "/bench_cut", stand_in(R"({"benchmarks": [{"name": "BM_Cut",)", 0), 0755));
    ASSERT_TRUE(test_write_file(dir + "/bench_place", stand_in(kPlaceJson, 0), 0755));
    r = run_bench(dir, 10000);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("bench_cut: its results could not be read"), std::string::npos) << r.out;
    EXPECT_NE(row(r.out, "BM_PlaceLoad/plain").find("<= 1.50x met"), std::string::npos) << r.out;
}

// A program of two benchmarks, one run a fixed number of times, that runs
// those its --benchmark_filter matches (an extended regular expression).
const char kFilteredStandIn[] = R"(#!/bin/sh
for a in "$@"; do
  case "$a" in --benchmark_out=*) out=${a#--benchmark_out=} ;; --benchmark_filter=*) filter=${a#--benchmark_filter=} ;; esac
done
sep=
{ printf '{"benchmarks": ['
  for n in BM_X/iterations:60 BM_XY; do
    printf '%s\n' "$n" | grep -qE -- "${filter:-.}" || continue
    printf '%s{"name": "%s", "run_type": "iteration", "figure_ms": 3}' "$sep" "$n"
    sep=,
  done
  printf ']}\n'; } >"$out"
)";

// A filter ending its pattern at the benchmark's name still finds the one
// whose name carries its fixed iterations; a filter matching none fails the
// run with a line that says so, instead of an empty table.
TEST_F(BenchTable, AFilterFindsRowsByTheirNamesAndOneFindingNoneFailsTheRun)
{
    ASSERT_TRUE(test_write_file(dir + "/bench_x", kFilteredStandIn, 0755));
    BenchRun r = run_bench(dir, 8, "'--benchmark_filter=^BM_X$'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(row(r.out, "BM_X").find("3 ms"), std::string::npos) << r.out;
    EXPECT_EQ(row(r.out, "BM_XY"), "") << r.out;
    EXPECT_EQ(r.out.find("no benchmark was measured"), std::string::npos) << r.out;

    r = run_bench(dir, 8, "'--benchmark_filter=^BM_Z$'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no benchmark was measured"), std::string::npos) << r.out;
}

} // namespace
