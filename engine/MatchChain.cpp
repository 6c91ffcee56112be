/*
 * Finds a template in a search window by passing one position through a row of matchers, each
 * starting from what the one before it wrote. make builds the matchers and their windows once; run
 * then goes through them for each point and calls cutAround for the steps that have a window of
 * their own. A cut window's geometry speaks the whole search window's coordinates, so positions
 * pass from step to step unconverted. run also records whether the last step matched, and
 * lastPrecision answers from that until the next run.
 */
#include "engine/MatchChain.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "FZMatchPrecision.h"
#include "match/MatcherTable.h"

namespace fz {

bool MatchChain::make(const std::vector<MatchStep>& wanted, double limit, int tw, int th,
                      std::string& error)
{
    steps.clear();
    threshold = limit;
    templateWidth = tw;
    templateHeight = th;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        Step step;
        step.matcher = makeMatcher(wanted[i].matcherClass);
        if (!step.matcher) {
            error = "matcher step " + std::to_string(i + 1) + ": no matcher named \"" +
                    wanted[i].matcherClass + "\"";
            return false;
        }
        // A finite threshold of the step's own wins. NaN or infinity means none was given: the
        // chain's limit is then passed on only to matchers whose table entry takes it, and others
        // keep the setting they were made with.
        if (std::isfinite(wanted[i].matcherThreshold))
            step.matcher->setThreshold(wanted[i].matcherThreshold);
        else if (const MatcherEntry* entry = matcherByClass(wanted[i].matcherClass);
                 entry != nullptr && entry->takesJobThreshold)
            step.matcher->setThreshold(limit);
        if (wanted[i].affineFit && !setAffineFit(*step.matcher, true)) {
            error = "matcher step " + std::to_string(i + 1) + ": " + wanted[i].matcherClass +
                    " fits no affine deformation";
            return false;
        }
        // Points into the object that step.matcher owns. Moving the step into the vector moves the
        // unique_ptr, not the matcher, so the pointer stays good.
        step.weighted = dynamic_cast<ValidityWeighted*>(step.matcher.get());
        step.refine = wanted[i].refine;
        // The first step searches the whole window whatever radius was asked; a negative radius
        // makes a later step do the same.
        step.radius = i == 0 ? -1 : wanted[i].radius;
        if (step.radius >= 0) {
            // The template may shift by the radius to either side: 21 pixels wide with radius 3
            // needs 27.
            step.window = makeLocalImage(tw + 2 * step.radius, th + 2 * step.radius);
            if (!step.window) {
                error = "matcher step " + std::to_string(i + 1) + ": window cannot be made";
                return false;
            }
        }
        steps.push_back(std::move(step));
    }
    return true;
}

bool MatchChain::cutAround(CFZLocalImage& search, double x, double y, Step& step)
{
    int sw = 0, sh = 0;
    search.getSize(sw, sh);
    // A search window cut at a raster's edge may be narrower than the step's
    // reach: the step then searches all of it that way.
    const int w = std::min(templateWidth + 2 * step.radius, sw);
    const int h = std::min(templateHeight + 2 * step.radius, sh);
    CFZLocalImage* window = step.window.get();
    int fullW = 0, fullH = 0;
    window->getSize(fullW, fullH);
    if (w != fullW || h != fullH) {
        int cutW = 0, cutH = 0;
        if (step.clipped)
            step.clipped->getSize(cutW, cutH);
        // Remade only when the size changes, so neighbouring points cut alike share one
        // allocation.
        if (!step.clipped || cutW != w || cutH != h)
            step.clipped = makeLocalImage(w, h);
        window = step.clipped.get();
        if (window == nullptr)
            return false;
    }
    step.used = window;
    // The template's corner at (x, y) less half the template, less the
    // radius; held inside the search window.
    const double left = std::round(x - templateWidth * 0.5) - step.radius;
    const double top = std::round(y - templateHeight * 0.5) - step.radius;
    // With a search width of 100, a template of 21 and radius 3, w is 27. x = 50 gives round(39.5)
    // - 3 = 37; x = 5 gives -9, held at 0; x = 95 gives 82, held at 73. The upper bound is never
    // negative because w was limited to sw above.
    const int x0 = int(std::clamp(left, 0.0, double(sw - w)));
    const int y0 = int(std::clamp(top, 0.0, double(sh - h)));
    const cv::Mat from = pixelView(search);
    cv::Mat to = pixelView(*window);
    if (from.empty() || to.empty())
        return false;
    step.part = cv::Rect(x0, y0, w, h);
    from(step.part).copyTo(to);
    // Puts the cut's centre where it lies in the search window: x0 = 37 and w = 27 give 50.5.
    window->setGeometry(x0 + w * 0.5, y0 + h * 0.5, 0.0, 1.0);
    return true;
}

bool MatchChain::run(CFZLocalImage& templ, CFZLocalImage& search, double& x, double& y,
                     double& coefficient, const WindowValidity* validity)
{
    coefficient = 0;
    lastStepMatched = false;
    for (Step& step : steps) {
        CFZLocalImage* window = &search;
        if (step.window) {
            if (!cutAround(search, x, y, step))
                return false;
            window = step.used;
        }
        const bool weigh = step.weighted != nullptr && validity != nullptr &&
                           !validity->everyPixel();
        if (weigh) {
            step.validity.templ = validity->templ;
            // The mask is cut to the same rectangle as the pixels, as a view without a copy. An
            // empty mask cannot be cut and goes on as it is.
            step.validity.search = validity->search.empty() || !step.window
                                       ? validity->search
                                       : validity->search(step.part);
        }
        if (step.weighted != nullptr)
            step.weighted->weighBy(weigh ? &step.validity : nullptr);
        MATCH_POINT found{};
        found.x = x;
        found.y = y;
        step.matcher->match(&templ, window, found, step.refine);
        // NaN compares unequal to 0, so it needs its own test. x and y still hold the previous
        // step's position on this return.
        if (!(found.coefficient != 0) || std::isnan(found.coefficient)) {
            coefficient = 0;
            return false;
        }
        x = found.x;
        y = found.y;
        coefficient = found.coefficient;
        // Set before the threshold test, so a last step that falls below the threshold still
        // counts as matched. With limit 0.7 and three steps giving 0.9 and then 0.6, the third
        // never runs and this stays false.
        lastStepMatched = &step == &steps.back();
        if (coefficient < threshold)
            return true;
    }
    return true;
}

std::optional<MatchPrecision> MatchChain::lastPrecision() const
{
    if (!lastStepMatched || steps.empty())
        return std::nullopt;
    return lastMatchPrecision(*steps.back().matcher);
}

}  // namespace fz
