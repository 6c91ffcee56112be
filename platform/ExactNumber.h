// Numbers written as text that reads back as the same double.
#ifndef FZ_PLATFORM_EXACT_NUMBER_H
#define FZ_PLATFORM_EXACT_NUMBER_H

#include <string>

namespace fz {

/// The fewest significant digits (15 to 17) that read back as `value`: map
/// coordinates keep every bit (degrees of EPSG:4326 need 10 or more
/// decimals for a hundredth of a pixel) while round numbers stay short.
/// Empty for a value that is not finite.
std::string exactNumber(double value);

}  // namespace fz

#endif
