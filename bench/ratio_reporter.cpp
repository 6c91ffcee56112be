/*
 * Gathers per-iteration times as benchmarks report them and ends with a table that sets each
 * pair's two medians against each other. ReportRuns files times in `samples` under the benchmark's
 * function name; Finalize looks up both names of a pair there, so they must match exactly.
 * Finalize therefore has to come after every ReportRuns call, which is the order Google Benchmark
 * keeps.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace fz::bench {

namespace {

// Takes a copy, so sorting leaves the stored repetitions in order. Needs at least one value; for
// an even count it averages the middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double nanosecondsPerIteration(const benchmark::BenchmarkReporter::Run& run)
{
    // The multiplier is units per second: 2.5 ms becomes 2.5 * 1e9 / 1e3 = 2,500,000 ns.
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

RatioReporter::RatioReporter(std::vector<RatioPair> ratioPairs, OutputOptions options,
                             std::string iterationUnit)
    : ConsoleReporter(options), pairs(std::move(ratioPairs)), unit(std::move(iterationUnit))
{
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // A failed run adds no entry, so a benchmark that only fails shows as "not run".
        if (run.error_occurred)
            continue;
        Samples& s = samples[run.run_name.function_name];
        if (run.run_type == Run::RT_Iteration)
            s.repetitions.push_back(nanosecondsPerIteration(run));
        else if (run.aggregate_name == "median")
            s.medianAggregate = nanosecondsPerIteration(run);
    }
}

double RatioReporter::medianOf(const std::string& name) const
{
    const auto found = samples.find(name);
    if (found == samples.end())
        return -1;
    const Samples& s = found->second;
    // Raw repetitions win; the library's median serves only when aggregates alone were reported,
    // and stays -1 if neither came.
    return s.repetitions.empty() ? s.medianAggregate : median(s.repetitions);
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    char line[256];
    std::snprintf(line, sizeof line, "\n%-50s %14s %14s %7s %8s %8s %11s\n", "case",
                  ("ours ns/" + unit).c_str(), ("base ns/" + unit).c_str(), "ratio", "ours cv",
                  "base cv", "target");
    out << line;
    for (const RatioPair& pair : pairs) {
        const double ours = medianOf(pair.ours), raw = medianOf(pair.raw);
        // Written as a negation so that NaN is turned away along with -1 and zero. Past this point
        // both names are in `samples`, which spreadOf's at() relies on.
        if (!(ours > 0 && raw > 0)) {
            std::snprintf(line, sizeof line, "%-50s %14s\n", pair.label.c_str(), "not run");
            out << line;
            continue;
        }
        // Judged on the ratio as printed, so that a line never reads 1.150 MISS.
        const double ratio = std::round(ours / raw * 1000) / 1000;
        std::string target = "-";
        if (pair.target > 0)
            target = format("<= %.2f", pair.target) + (ratio <= pair.target ? "" : " MISS");
        std::snprintf(line, sizeof line, "%-50s %14.1f %14.1f %7.3f %8s %8s %11s\n",
                      pair.label.c_str(), ours, raw, ratio, spreadOf(pair.ours).c_str(),
                      spreadOf(pair.raw).c_str(), target.c_str());
        out << line;
    }
    out << "ns/" << unit << ": median over repetitions; cv: their standard deviation / mean.\n";
    out.flush();
}

std::string RatioReporter::spreadOf(const std::string& name) const
{
    const std::vector<double>& v = samples.at(name).repetitions;
    if (v.size() < 2)
        return "-";
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= double(v.size());
    double squares = 0;
    for (double x : v)
        squares += (x - mean) * (x - mean);
    // Sample deviation, hence n - 1 and the early return for fewer than two values: 90 and 110
    // give sqrt(200) / 100, printed as 14.1%.
    return format("%.1f%%", 100.0 * std::sqrt(squares / double(v.size() - 1)) / mean);
}

}  // namespace fz::bench
