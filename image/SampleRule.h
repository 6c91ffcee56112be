// How the tie-point job turns a raster's samples into grey values where it
// reads differently from the image classes used on their own.
#ifndef FZ_SAMPLE_RULE_H
#define FZ_SAMPLE_RULE_H

namespace fz {

/// The default rule is the image classes' own reading. The job sets both
/// parts, so that a raster gives the same grey values whichever class holds
/// it and wherever a window lies.
struct SampleRule {
    /// A two-band raster is read as the integer mean of its two bands, or as
    /// band 1 alone when band 2 is an alpha band, instead of as nothing.
    bool twoBands = false;
    /// Samples that are not 8-bit are mapped linearly from [low, high] onto
    /// 0..255, values beyond it clipped, instead of from each read's own
    /// minimum and maximum. low == high gives zeros, as a flat read does.
    bool fixedRange = false;
    double low = 0, high = 0;
};

}  // namespace fz

#endif
