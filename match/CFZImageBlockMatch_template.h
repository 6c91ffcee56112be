// The plain block matcher: every placement, optionally refined.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_TEMPLATE_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_TEMPLATE_H

#include "CFZImageBlockMatch.h"
#include "match/WindowValidity.h"

/// One normalized template match of the template over the whole search
/// window (matchImages), converted by the search window's localToGlobal. A
/// failed refinement still converts the unrefined position. Refusals and the
/// template without variance are as CFZImageBlockMatch describes. No state
/// but the validity the engine may give for its next matches, which leaves
/// out the pixels without data (matchValidPixels, at least half the
/// template's pixels valid).
class CFZImageBlockMatch_template final : public CFZImageBlockMatch,
                                          public fz::ValidityWeighted {
public:
    CFZImageBlockMatch_template() = default;
    ~CFZImageBlockMatch_template() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    double getThreshold() override { return 0.0; }
    void setThreshold(double) override {}
    void weighBy(const fz::WindowValidity* validity) override { pixelValidity = validity; }

private:
    const fz::WindowValidity* pixelValidity = nullptr;
};

#endif
