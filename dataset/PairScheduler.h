// Matches a dataset's planned pairs on one MatchPool that lives for the
// whole run: its threads match the points of the oldest pair being matched,
// or load an image a coming pair needs, so that images load while others are
// matched. The calling thread admits pairs in the plan's order as the
// working set makes room, prepares them, collects what is done and reports
// progress.
#ifndef FZ_DATASET_PAIR_SCHEDULER_H
#define FZ_DATASET_PAIR_SCHEDULER_H

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FZTiePointDataset.h"
#include "dataset/WorkingSet.h"
#include "engine/MatchPool.h"
#include "engine/PairJob.h"
#include "engine/ProgressGate.h"

namespace fz {

class PairScheduler {
public:
    /// `plan` and `job` checked by the caller; results go to `out`.
    PairScheduler(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out);

    /// Runs every pair; false when a raster could not be opened or a pair
    /// failed (out.message says which). A raster that fails fails only the
    /// pairs that need it, each with its status; the others are matched.
    bool run();

private:
    /// A pair admitted to the run: waiting for its images, then matched.
    struct Admitted {
        std::size_t index = 0;
        TiePointJob job;
        PairJob work;
        std::chrono::steady_clock::time_point start;
        TiePointResult result;
    };
    struct Loaded {
        std::size_t index = 0;
        ImageHandle image;
    };

    void coordinate();
    /// Takes back from the pool the images loaded and the pairs matched.
    void takeBack();
    void admit();
    /// Whether pair `index` needs a raster whose load failed; if so, the
    /// pair is given that failure as its result.
    bool needsBroken(std::size_t index);
    bool activate(Admitted& pair);
    /// The plan's sample range of a raster, when the run reads it as the
    /// plan read it.
    std::optional<SampleRange> knownSamples(std::size_t raster) const;
    /// The facts of a raster as the run reads it (its band and mask), with
    /// its sample range at the run's factor: the plan's where they fit,
    /// otherwise read once, at the first pair that needs them. Empty when
    /// they cannot be read: the pair's job then reads them and says why.
    std::optional<RasterInfo> factsFor(std::size_t raster);
    /// A pair that could not be prepared: its result, status error, and the
    /// run's failure.
    void refuse(std::size_t pairIndex, TiePointResult failed);
    void collect(std::vector<std::unique_ptr<Admitted>>& done);
    /// Why raster `raster` could not be loaded: it no longer opens, its
    /// pixels cannot be read (`readError`, GDAL's message), or its working
    /// image could not be held.
    Status loadFailure(std::size_t raster, const std::string& readError) const;
    void install(std::vector<Loaded>& loaded);
    /// Records a failure for the run's status; the message kept is that of
    /// the earliest pair in the plan's order (then the lowest rank). The
    /// run goes on with the pairs that do not need what failed.
    void fail(std::size_t pairIndex, const Status& why, int rank = 2);
    bool cancelled() const;

    const DatasetPlan& plan;
    const DatasetJob& job;
    DatasetResult& out;
    std::vector<std::string> paths;
    int threads = 1;
    /// Pairs admitted at once, waiting or being matched.
    std::size_t admitLimit = 1;

    // Only the calling thread touches these.
    WorkingSet images;
    /// Per raster, the first pair in the plan's order that uses it.
    std::vector<std::size_t> firstUse;
    /// The plan's pairs in the order they are admitted: the most images
    /// shared with the working set first. Results stay in the plan's order.
    std::vector<std::size_t> admission;
    std::list<std::unique_ptr<Admitted>> waiting;
    std::vector<std::optional<PairResult>> results;
    /// Per raster, its facts as factsFor found them, once tried.
    std::vector<std::optional<std::optional<RasterInfo>>> runFacts;
    std::size_t nextPair = 0, inFlight = 0, activeCount = 0, pairsDone = 0;
    bool stopping = false;
    std::optional<std::pair<std::size_t, int>> failedPair;
    Status failure;
    std::size_t pointsDone = 0;
    ProgressGate progress;
    /// Per pair, the admitted pair while the pool matches it.
    std::vector<std::unique_ptr<Admitted>> matching;
    /// What the calling thread took back from the pool.
    std::vector<Loaded> takenLoads;
    std::vector<std::unique_ptr<Admitted>> takenDone;

    /// The run's pool, while it runs.
    MatchPool* pool = nullptr;
    /// Per raster, the image its load left: written by the worker that
    /// loads it, read once the pool hands the load back.
    std::vector<ImageHandle> arrived;
    /// Per raster, GDAL's message when its load failed on a read error.
    std::vector<std::string> readErrors;
    /// Per raster, why its load failed; set once the load is handed back.
    std::vector<std::optional<Status>> broken;
};

}  // namespace fz

#endif
