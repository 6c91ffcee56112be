// Console output of Google Benchmark plus, at the end, the cost of each of
// our calls relative to the baseline that does the same work (the bare GDAL
// read, the plain OpenCV call or loop), measured in the same run so that both
// sides see the same machine and cache state.
#ifndef FZ_BENCH_RATIO_REPORTER_H
#define FZ_BENCH_RATIO_REPORTER_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace fz::bench {

/// One line of the ratio table: the benchmark of our call, the one of the
/// baseline it is compared with, and the ratio it should stay under
/// (0 when the pair is only shown for scale).
struct RatioPair {
    std::string label;
    std::string ours;
    std::string raw;
    double target;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    /// `unit` names what one iteration handles, for the table's headings.
    RatioReporter(std::vector<RatioPair> pairs, OutputOptions options,
                  std::string unit = "window");

    void ReportRuns(const std::vector<Run>& runs) override;
    /// Prints the ratio table after the standard output.
    void Finalize() override;

    /// Median ns per iteration, or a negative value when the benchmark did not run.
    double medianOf(const std::string& name) const;

private:
    struct Samples {
        std::vector<double> repetitions;  // ns per window, one per repetition
        double medianAggregate = -1;      // when only aggregates are reported
    };

    /// Coefficient of variation over the repetitions, as text ("-" for one).
    std::string spreadOf(const std::string& name) const;

    std::vector<RatioPair> pairs;
    std::string unit;
    std::map<std::string, Samples> samples;
};

}  // namespace fz::bench

#endif
