// The matcher steps one point goes through: a coarse whole-window search,
// then finer matchers over small windows around what the step before found.
#ifndef FZ_ENGINE_MATCH_CHAIN_H
#define FZ_ENGINE_MATCH_CHAIN_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "FZMatchPrecision.h"
#include "FZTiePoints.h"
#include "match/WindowValidity.h"

namespace fz {

/// One thread's matchers and the windows its later steps search; made once,
/// used for every point.
class MatchChain {
public:
    /// False, with `error` naming the step, when a matcher class is unknown.
    bool make(const std::vector<MatchStep>& steps, double threshold, int templateWidth,
              int templateHeight, std::string& error);

    /// Finds `templ` in `search`, whose geometry must send local positions
    /// to themselves (centre at its own centre, angle 0, scale 1). `search`
    /// may be of any size at least the template's (a window cut at a
    /// raster's edge); a later step's reach is cut to it. Writes the
    /// template centre's local position in `search` and the last step's
    /// coefficient; false, with coefficient 0, when a step found nothing
    /// (coefficient 0 or not a number). A step whose coefficient falls below
    /// the threshold ends the chain there. With `validity`, which pixels of
    /// both windows hold data, the steps whose matchers can leave out the
    /// others do (ValidityWeighted); the rest see every pixel.
    bool run(CFZLocalImage& templ, CFZLocalImage& search, double& x, double& y,
             double& coefficient, const WindowValidity* validity = nullptr);

    /// The precision the last step's matcher gives for the last run, in
    /// `search`'s local pixels; empty when that run ended before the last
    /// step or its matcher gives none.
    std::optional<MatchPrecision> lastPrecision() const;

private:
    struct Step {
        std::unique_ptr<CFZImageBlockMatch> matcher;
        bool refine = false;
        int radius = -1;
        /// The part of the search window a later step searches.
        std::unique_ptr<CFZLocalImage> window;
        /// That part where the search window is narrower than it, kept while
        /// its size recurs.
        std::unique_ptr<CFZLocalImage> clipped;
        /// The one of the two cutAround filled last, and where in the
        /// search window it lies.
        CFZLocalImage* used = nullptr;
        cv::Rect part;
        /// What the matcher is told of its windows' validity, and the
        /// matcher as one that listens (null otherwise).
        WindowValidity validity;
        ValidityWeighted* weighted = nullptr;
    };

    /// Copies the part of `search` around local (x, y) that `step` searches
    /// into its window (step.used) and sets the window's geometry to send
    /// its local positions to those of `search`.
    bool cutAround(CFZLocalImage& search, double x, double y, Step& step);

    std::vector<Step> steps;
    /// Whether the last run reached the last step and it found a match.
    bool lastStepMatched = false;
    double threshold = 0;
    int templateWidth = 0, templateHeight = 0;
};

}  // namespace fz

#endif
