// The in-memory image's reads and the local image's correlation, each beside
// the plain OpenCV call or loop that does the same work on the same pixels.
#ifndef FZ_BENCH_MEMORY_H
#define FZ_BENCH_MEMORY_H

#include <memory>
#include <string>
#include <vector>

#include "CFZImage.h"
#include "CFZLocalImage.h"
#include "bench_registry.h"

namespace fz::bench {

class MemoryBenchmarks {
public:
    /// Reads `path` into an in-memory image at s = 1 (the file may go once
    /// this returns) and prepares the baselines' copy of its pixels and the
    /// correlation windows. False, with a message on stderr, when anything
    /// fails or our results differ from the baselines'.
    bool setUp(const std::string& path, const std::vector<Window>& windows);

    /// Registers each of our calls beside its baseline, and the in-memory
    /// reads beside the file-backed reads of bench_reads.cpp. Correlation is
    /// left out, reading "not run", while the local image does not build its
    /// pattern.
    void addTo(Registry& registry);

private:
    struct LocalDeleter {
        void operator()(CFZLocalImage* local) const { delete local; }
    };
    using LocalPtr = std::unique_ptr<CFZLocalImage, LocalDeleter>;

    bool setUpCorrelation();
    bool sameAsBaselines() const;

    const std::vector<Window>* windows = nullptr;
    std::unique_ptr<CFZImage> image;
    /// The in-memory image's reads go into this local image, reused.
    LocalPtr local;
    /// The whole working image copied out of the in-memory image: the
    /// baselines' source, with the same pixels and the same row layout.
    LocalPtr whole;
    /// The baselines' destination, reused like `local`.
    LocalPtr target;
    /// One prepared window per entry of `windows`; window k is correlated
    /// with window k + 1.
    std::vector<LocalPtr> prepared;
};

}  // namespace fz::bench

#endif
