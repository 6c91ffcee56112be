// The argument lists GDAL's utility functions (GDALTranslateOptionsNew,
// GDALWarpAppOptionsNew) take, built from texts and numbers.
#ifndef FZ_PLATFORM_GDAL_ARGUMENTS_H
#define FZ_PLATFORM_GDAL_ARGUMENTS_H

#include <string>
#include <vector>

namespace fz {

class GdalArguments {
public:
    GdalArguments& operator<<(const std::string& text);
    /// Written with exactNumber, so that coordinates reach GDAL unrounded.
    GdalArguments& operator<<(double value);
    /// The null-terminated list, valid until the next change.
    char** list();

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

}  // namespace fz

#endif
