// Medians of alternated benchmark rounds and their counters.
#include "bench/support/bench_rounds.h"

#include <algorithm>
#include <string>

namespace {

double median_of(const double *v, int n)
{
    if (n <= 0) return 0;
    double s[BENCH_ROUNDS_MAX];
    std::copy(v, v + n, s);
    std::sort(s, s + n);
    return n % 2 ? s[n / 2] : 0.5 * (s[n / 2 - 1] + s[n / 2]);
}

} // namespace

void bench_rounds_add(BenchRounds *r, double ours, double base)
{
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
    for (int i = 0; i < r->n; i++)
        if (r->base[i] > 0) ratios[n++] = r->ours[i] / r->base[i];
    return median_of(ratios, n);
}

void bench_rounds_report(benchmark::State &state, const BenchRounds *r, const char *key, const char *unit,
                         double scale)
{
    std::string p = key && *key ? std::string(key) + "_" : std::string();
    state.counters[p + "ratio"] = bench_rounds_median_ratio(r);
    state.counters[p + "figure_" + unit] = bench_rounds_median_ours(r) * scale;
    state.counters[p + "baseline_" + unit] = bench_rounds_median_base(r) * scale;
    state.counters[p + "rounds"] = r->n;
}
