// Alternated rounds: a figure and its baseline are measured in turns, round
// after round, so a load that comes and goes on the machine touches both alike;
// what is reported is the median over the rounds (the ratio: the median of
// each round's own ratio), which a single slow round cannot move.
#pragma once

#include <benchmark/benchmark.h>

enum { BENCH_ROUNDS_MAX = 64, BENCH_ROUNDS_DEFAULT = 7 };

struct BenchRounds {
    int n;
    double ours[BENCH_ROUNDS_MAX], base[BENCH_ROUNDS_MAX];
};

void bench_rounds_add(BenchRounds *r, double ours, double base);   // one round (dropped past the maximum)
double bench_rounds_median_ours(const BenchRounds *r);
double bench_rounds_median_base(const BenchRounds *r);
double bench_rounds_median_ratio(const BenchRounds *r);            // median of ours/base per round (0 without rounds)
// Counters [key_]ratio, [key_]figure_<unit>, [key_]baseline_<unit> (the medians
// times scale, e.g. 1e3 for seconds shown in ms) and [key_]rounds; key may be "".
void bench_rounds_report(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                         double scale);

// rounds rounds of ours() and base(), each returning its measure (seconds, bytes ...);
// the order inside a round alternates so neither always runs on a warmer cache.
template <typename Ours, typename Base> BenchRounds bench_rounds_run(int rounds, Ours ours, Base base)
{
    BenchRounds r = {};
    for (int i = 0; i < rounds && i < BENCH_ROUNDS_MAX; i++) {
        double a, b;
        if (i % 2 == 0) a = ours(), b = base();
        else b = base(), a = ours();
        bench_rounds_add(&r, a, b);
    }
    return r;
}
