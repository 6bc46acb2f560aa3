// Alternated rounds: a figure and its baseline are measured in turns, round
// after round, so a load that comes and goes on the machine touches both alike;
// what is reported is the median over the rounds (the ratio: the median of
// each round's own ratio), which a single slow round cannot move.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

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
// Also notes the load (bench_note_load).
void bench_rounds_report(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                         double scale);
// The figure alone, for a run without its baseline: [key_]figure_<unit> (the
// median of the rounds' ours) and [key_]rounds.
void bench_rounds_report_figure(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                                double scale);

// Mean wall seconds of one call of f over runs calls (one round's measure).
template <typename F> double bench_seconds_per_run(F f, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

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

// Pairs of a loop gathered into rounds: each pair is one iteration's (or one
// step's) measure of the figure and of its baseline, taken in turn; every
// per_round pairs make one round holding their means. A last round shorter
// than half the others is left out (unless it is the only one).
struct BenchRoundsPairs {
    BenchRounds rounds;
    int64_t per_round, in_round;
    double ours, base;
};
BenchRoundsPairs bench_rounds_pairs(int64_t per_round);
// For the benchmark loop about to run: its iterations split into BENCH_ROUNDS_DEFAULT rounds.
BenchRoundsPairs bench_rounds_pairs_for(const benchmark::State &state);
void bench_rounds_pair_add(BenchRoundsPairs *p, double ours, double base);
const BenchRounds *bench_rounds_pairs_end(BenchRoundsPairs *p);   // closes the last round; the rounds

// One pair of ours() and base(), each returning its measure, in the order the
// pair's number turns (neither always on the warmer cache); added to p.
template <typename Ours, typename Base> void bench_rounds_pair_run(BenchRoundsPairs *p, int64_t pair, Ours ours, Base base)
{
    double a, b;
    if (pair % 2 == 0) a = ours(), b = base();
    else b = base(), a = ours();
    bench_rounds_pair_add(p, a, b);
}

// The machine's one-minute load average (-1 when unreadable), and the counter
// "load" set to the highest seen by this benchmark so far: the bench table marks
// a figure measured above twice the core count as noisy.
double bench_load_average();
void bench_note_load(benchmark::State &state);
