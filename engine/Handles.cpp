// The small owning helpers of the public API, and the names it gives.
#include <algorithm>
#include <string>

#include <opencv2/core/core_c.h>

#include "FZTiePoints.h"
#include "match/MatcherTable.h"
#include "platform/NoThrow.h"

namespace fz {

namespace {

/// The factories take their names as char*; a copy ends each name at its
/// own length.
std::string terminated(std::string_view name) { return std::string(name); }

}  // namespace

ImageHandle makeImage(std::string_view className) noexcept
{
    return noThrow(ImageHandle(), [&] {
        // The terminated copy is a temporary that lives until the end of this expression, so its
        // pointer is valid only during the call.
        return ImageHandle(CFZImage::createObject(terminated(className).c_str()));
    });
}

ImageHandle openImage(std::string_view className, std::string_view path,
                      double downScale) noexcept
{
    return noThrow(ImageHandle(), [&] {
        ImageHandle image = makeImage(className);
        if (!image || !image->open(terminated(path).c_str(), downScale))
            return ImageHandle();
        return image;
    });
}

LocalImageHandle makeLocalImage(int width, int height) noexcept
{
    return noThrow(LocalImageHandle(), [&] {
        if (width <= 0 || height <= 0)
            return LocalImageHandle();
        // A writable array, because a string literal does not convert to char*.
        char name[] = "CFZLocalImageImpl";
        LocalImageHandle local(CFZLocalImage::createObject(name));
        if (!local)
            return local;
        local->setSize(width, height, width, height);
        // A null image after setSize is taken as failure, so a caller that gets a handle also has
        // pixels behind it.
        if (local->getImage() == nullptr)
            return LocalImageHandle();
        return local;
    });
}

MatcherHandle makeMatcher(std::string_view className) noexcept
{
    return noThrow(MatcherHandle(), [&] {
        std::string name = terminated(className);
        return MatcherHandle(CFZImageBlockMatch::createObject(name.data()));
    });
}

cv::Mat pixelView(CFZLocalImage& local) noexcept
{
    return noThrow(cv::Mat(), [&] {
        IplImage* image = local.getImage();
        if (image == nullptr || image->imageData == nullptr || image->depth != IPL_DEPTH_8U ||
            image->nChannels != 1)
            return cv::Mat();
        // With false the Mat is only a header over the image's own pixels: writes go through to
        // `local`, and the view must not be used once those pixels are freed.
        return cv::cvarrToMat(image, false);
    });
}

std::vector<std::string> matcherNames()
{
    std::vector<std::string> names;
    for (const MatcherEntry& entry : matcherTable())
        names.emplace_back(entry.shortName);
    return names;
}

std::string matcherClassNamed(std::string_view name) noexcept
{
    return noThrow(std::string(), [&] {
        const MatcherEntry* entry = matcherByName(name);
        return entry != nullptr ? std::string(entry->className) : std::string();
    });
}

std::vector<MatchStep> matchChainNamed(const std::vector<std::string>& names,
                                       std::string* unknown) noexcept
{
    return noThrow(std::vector<MatchStep>(), [&] {
        std::vector<MatchStep> chain;
        for (const std::string& name : names) {
            const MatcherEntry* entry = matcherByName(name);
            // One unknown name discards the whole chain, and `unknown` receives the first such
            // name. On success `unknown` is left untouched.
            if (entry == nullptr) {
                if (unknown != nullptr)
                    *unknown = name;
                return std::vector<MatchStep>();
            }
            MatchStep step;
            step.matcherClass = entry->className;
            // The first step has no earlier result to search around and gets -1, which the job's
            // check of radii skips. {"template", "lsm"} thus gets -1, then chainStepRadius.
            step.radius = chain.empty() ? -1 : chainStepRadius;
            chain.push_back(step);
        }
        // An empty list also yields an empty chain; clearing `unknown` keeps an earlier name from
        // being reported for it.
        if (chain.empty() && unknown != nullptr)
            unknown->clear();
        if (!chain.empty())
            chain.back().refine = true;
        return chain;
    });
}

std::vector<MatchStep> defaultMatchChain()
{
    return matchChainNamed({"template", "lsm"});
}

std::vector<MatchStep> chainForBands(const std::vector<MatchStep>& chain, int firstBand,
                                     int secondBand) noexcept
{
    return noThrow(std::vector<MatchStep>(), [&] {
        const std::vector<MatchStep> standard = defaultMatchChain();
        // Given both ends, std::equal also compares lengths. Only the classes count, so a chain
        // with the default's classes but other radii is still treated as the default.
        const bool isDefault = std::equal(
            chain.begin(), chain.end(), standard.begin(), standard.end(),
            [](const MatchStep& a, const MatchStep& b) { return a.matcherClass == b.matcherClass; });
        // Bands 1 and 2 switch the default chain to the cross-band matcher; 1 and 1, or 0 and 2,
        // keep it. A chain of other classes is returned as it came.
        if (isDefault && firstBand > 0 && secondBand > 0 && firstBand != secondBand)
            return matchChainNamed({"crossband"});
        return chain;
    });
}

}  // namespace fz
