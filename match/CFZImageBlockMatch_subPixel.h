// The block matcher that reaches quarter pixels by up-sampling.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_SUB_PIXEL_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_SUB_PIXEL_H

#include "CFZImageBlockMatch.h"

/// Up-samples both windows four times (two cvPyrUp steps each, the
/// intermediate image released as soon as the next is made), matches the
/// enlarged template over the enlarged search window without refinement and
/// divides the centre by 4, so every position is a quarter pixel plus half
/// the template size. The refinement flag is ignored. Refusals and the
/// template without variance are as CFZImageBlockMatch describes; a window
/// whose enlarged size would not fit an int is refused like one that cannot
/// be allocated. No state.
class CFZImageBlockMatch_subPixel final : public CFZImageBlockMatch {
public:
    CFZImageBlockMatch_subPixel() = default;
    ~CFZImageBlockMatch_subPixel() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    double getThreshold() override { return 0.0; }
    void setThreshold(double) override {}
};

#endif
