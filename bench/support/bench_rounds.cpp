// Medians of alternated benchmark rounds and their counters.
#include "bench/support/bench_rounds.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Collects timings of a figure and its baseline into rounds and turns them into counters through
// medians. Rounds are either added whole or built from single pairs, which are summed and stored
// as means once a round is full. Pairs need the closing call before their rounds are read, because
// it settles the round still being filled. The median sorts a copy, so the rounds keep their
// order.
double median_of(const double *v, int n)
{
    if (n <= 0) return 0;
    double s[BENCH_ROUNDS_MAX];
    std::copy(v, v + n, s);
    std::sort(s, s + n);
    return n % 2 ? s[n / 2] : 0.5 * (s[n / 2 - 1] + s[n / 2]);
}

std::string key_prefix(const char *key) { return key && *key ? std::string(key) + "_" : std::string(); }

void close_round(BenchRoundsPairs *p)
{
    if (p->in_round <= 0) return;
    bench_rounds_add(&p->rounds, p->ours / (double)p->in_round, p->base / (double)p->in_round);
    p->in_round = 0;
    p->ours = p->base = 0;
}

} // namespace

void bench_rounds_add(BenchRounds *r, double ours, double base)
{
    // Rounds past the array's capacity are dropped.
    if (r->n >= BENCH_ROUNDS_MAX) return;
    r->ours[r->n] = ours;
    r->base[r->n] = base;
    r->n++;
}

double bench_rounds_median_ours(const BenchRounds *r) { return median_of(r->ours, r->n); }
double bench_rounds_median_base(const BenchRounds *r) { return median_of(r->base, r->n); }

double bench_rounds_median_ratio(const BenchRounds *r)
{
    double ratios[BENCH_ROUNDS_MAX];
    int n = 0;
    // Each round is divided by its own baseline before the median: ours 2, 9, 4 over base 1, 3, 4
    // gives 2, 3, 1 and so 2. Rounds with a zero baseline are skipped.
    for (int i = 0; i < r->n; i++)
        if (r->base[i] > 0) ratios[n++] = r->ours[i] / r->base[i];
    return median_of(ratios, n);
}

void bench_rounds_report(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                         double scale)
{
    std::string p = key_prefix(key);
    state.counters[p + "ratio"] = bench_rounds_median_ratio(r);
    state.counters[p + "baseline_" + unit] = bench_rounds_median_base(r) * scale;
    bench_rounds_report_figure(state, r, key, unit, scale);
}

void bench_rounds_report_figure(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                                double scale)
{
    std::string p = key_prefix(key);
    state.counters[p + "figure_" + unit] = bench_rounds_median_ours(r) * scale;
    state.counters[p + "rounds"] = r->n;
    bench_note_load(state);
}

BenchRoundsPairs bench_rounds_pairs(int64_t per_round)
{
    BenchRoundsPairs p = {};
    p.per_round = per_round > 0 ? per_round : 1;
    return p;
}

BenchRoundsPairs bench_rounds_pairs_for(const benchmark::State &state)
{
    // With fewer iterations than rounds this divides to 0, which becomes one pair per round.
    return bench_rounds_pairs((int64_t)state.max_iterations / BENCH_ROUNDS_DEFAULT);
}

void bench_rounds_pair_add(BenchRoundsPairs *p, double ours, double base)
{
    p->ours += ours;
    p->base += base;
    if (++p->in_round >= p->per_round) close_round(p);
}

const BenchRounds *bench_rounds_pairs_end(BenchRoundsPairs *p)
{
    // A leftover counts from half a round up: of 10 pairs, 5 are kept and 4 dropped, unless no
    // round exists yet.
    if (p->in_round * 2 >= p->per_round || p->rounds.n == 0) close_round(p);
    p->in_round = 0;
    p->ours = p->base = 0;
    return &p->rounds;
}

double bench_load_average()
{
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

void bench_note_load(benchmark::State &state)
{
    double load = bench_load_average();
    auto it = state.counters.find("load");
    // Several reports in one benchmark keep the highest load; a failed reading, -1, never replaces
    // a real one.
    if (it == state.counters.end() || it->second.value < load) state.counters["load"] = load;
}
