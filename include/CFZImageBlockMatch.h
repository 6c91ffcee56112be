// Block matchers: where a small template window lies in a larger search
// window, in the search image's full-resolution coordinates.
#ifndef CFZ_IMAGE_BLOCK_MATCH_H
#define CFZ_IMAGE_BLOCK_MATCH_H

#include <cstdint>

#include "CFZLocalImage.h"
#include "FZExport.h"

/// The result of CFZImageBlockMatch::match. `reserved` belongs to the
/// caller; no matcher reads or writes it.
struct MATCH_POINT {
    std::int64_t reserved;
    /// Full-resolution x of the template centre in the search window's raster.
    double x;
    /// Full-resolution y of the template centre.
    double y;
    /// Normalized correlation coefficient of the match, -1 to 1; 0 means no
    /// match.
    double coefficient;
};

/// Finds a template window in a search window by normalized correlation
/// (zero-mean, divided by both standard deviations).
///
/// Made by createObject with one of these names:
/// - "CFZImageBlockMatch_template": every placement of the template in the
///   search window; with refinement the best one is refined by
///   CFZParabolaPeak, and a refinement that fails gives coefficient 0 (the
///   position stays the unrefined one).
/// - "CFZImageBlockMatch_subPixel": the same on both windows up-sampled four
///   times (two Gaussian pyramid expansions), so positions come in quarter
///   pixel steps; the refinement flag is ignored.
/// - "CFZImageBlockMatch_pyramid": coarse to fine over four-level Gaussian
///   pyramids of both windows. Level 3 (one eighth of the resolution) is
///   searched whole; each finer level searches a few placements around the
///   position carried down (3 either side in x and 1 in y at levels 2 and 1,
///   5 and 3 at level 0). Every level correlates the central part of its
///   template level as large as template level 3, so the finest level sees
///   only the central eighth of the template (a template under 16 pixels in
///   both directions is thus a single pixel at every level, which has no
///   variance, and never matches; one whose level 3 has two pixels, 16 x 8
///   say, scores 1 or -1 wherever its two pixels differ, so its coefficient
///   means nothing). Use templates of at least 64 x 64 pixels.
///   Refinement applies at level 0. Every level must reach the threshold
///   (getThreshold, 0.6 at first).
/// - "CFZImageBlockMatch_lsm": the template matcher's whole-pixel peak refined
///   by least-squares matching of the pixel values (shift, optionally an
///   affine deformation, and a radiometric gain and offset, the windows
///   lightly smoothed first); the refinement flag is ignored, it always
///   refines. The coefficient is the correlation of the final fit. It rejects
///   (coefficient 0, x and y untouched) a fit that does not converge, leaves
///   the search window, ends more than a pixel from the peak, correlates
///   below 0.7, or whose standard deviation of the shift exceeds the
///   threshold (getThreshold: 0.1 search-window pixel at first; NaN is not
///   stored). FZMatchPrecision.h reads the precision of its last match and
///   switches the affine fit.
/// - "CFZImageBlockMatch_orientation": for windows of different bands, whose
///   contrast may differ or invert: correlates the gradients' double-angle
///   orientation fields (an edge and its inverse agree), with refinement by
///   least squares on those fields. The coefficient (0 to 1) must reach the
///   threshold (getThreshold, 0.5 at first; NaN is not stored), otherwise
///   coefficient 0 with x and y untouched. Templates need at least 3 x 3
///   pixels.
/// - "CFZImageBlockMatch_crossBand": for windows of different bands, such as
///   visible against near-infrared, where the raw orientation correlation
///   of right matches is low and falls with the template's size: correlates
///   finer double-angle orientation fields and judges the peak by its
///   significance z against the rest of its own correlation surface
///   (coefficient 1 - 2 / z, so that one threshold holds for every template
///   size), refined as the orientation matcher refines. The coefficient must
///   reach the threshold (getThreshold, 0.6 at first, z >= 5; NaN is not
///   stored). Templates need at least 3 x 3 pixels and a search leaving at
///   least 48 placements more than 3 pixels from the peak.
///
/// Positions: a template of tw x th pixels whose top-left pixel lies on
/// column m, row n of the search window has its centre at (m + tw / 2,
/// n + th / 2) window pixels (halves included for odd sizes). The result is
/// that centre converted by the search window's localToGlobal.
///
/// What match does with unusual windows:
/// - A null window, or one without pixels (getImage gives null or a header
///   without data): returns at once, the result untouched.
/// - A template wider or higher than the search window, windows of different
///   depth or channel count, pixels that are not 8-bit images of one to four
///   interleaved channels, for the pyramid matcher a template narrower or
///   lower than 8 pixels, or temporary images that cannot be allocated:
///   coefficient 0, x and y left as they were.
/// - A template whose pixels are all equal has no texture to locate: its
///   coefficient is 0, with the position of the first placement (the
///   template in the search window's top-left corner). The pyramid matcher
///   applies this at every level, to the part of the template it correlates
///   there.
/// - A region of interest on either window's pixel image is ignored (the
///   whole image is matched) and left as it was.
/// - The pyramid matcher's early end: when a level falls below the threshold
///   the search stops with coefficient 0, and x and y are that level's
///   position in that level's own pixel units (not scaled up to the window),
///   converted by localToGlobal all the same. Treat coefficient 0 as no match.
/// - Pyramid sub-windows that would reach past their level are cut to the
///   level, and the placements that remain are searched. (Should less than
///   the template remain, the search would end early as above.)
///
/// match never changes the windows' pixels, size, geometry or region of
/// interest, never releases their images, and releases every image it made
/// before it returns. Nothing throws.
///
/// One matcher serves one match at a time; use one matcher per thread. The
/// caller owns the object and deletes it through the virtual destructor. The
/// virtual slot order is part of the interface.
class FZ_API CFZImageBlockMatch {
public:
    CFZImageBlockMatch();
    /// Copies nothing.
    CFZImageBlockMatch(const CFZImageBlockMatch& other);
    /// Copies nothing; returns the object itself.
    CFZImageBlockMatch& operator=(const CFZImageBlockMatch& other);
    virtual ~CFZImageBlockMatch();

    /// Matches `templ`'s pixels against `search`'s and writes x, y and
    /// coefficient of `result`; `refine` asks for the parabola refinement.
    virtual void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
                       bool refine) = 0;
    /// The pyramid matcher's threshold; 0 for the template and sub-pixel
    /// matchers; the least-squares, orientation and cross-band matchers' own
    /// (above).
    virtual double getThreshold() = 0;
    /// The pyramid matcher stores the value as it is: at or below -1 (or NaN)
    /// no level ends a search early, above 1 every search ends at level 3.
    /// The least-squares, orientation and cross-band matchers store any value
    /// but NaN.
    /// The template and sub-pixel matchers ignore it.
    virtual void setThreshold(double threshold) = 0;

    /// "CFZImageBlockMatch_pyramid", "CFZImageBlockMatch_template",
    /// "CFZImageBlockMatch_subPixel", "CFZImageBlockMatch_lsm",
    /// "CFZImageBlockMatch_orientation" or "CFZImageBlockMatch_crossBand",
    /// compared exactly (case and length); null for any other name, a null
    /// name included, and when memory runs out. The caller owns the result. The name is only read; the parameter
    /// is not const, as in CFZLocalImage::createObject, so pass a char array.
    static CFZImageBlockMatch* createObject(char* className);
};

#endif
