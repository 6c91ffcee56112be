/*
 * Makes the name a raster is opened by, and opens images through such names with a sample stretch
 * settled beforehand. Without a chosen band or mask the name is the path itself; otherwise it is
 * the XML text of a VRT, which GDAL opens in place of a file name. For a job's image the name
 * comes first, then the sample range read through that name, then the image opened with both, so
 * range and pixels come from the same band. The entry points that give out ranges or images run
 * their work under a guard that turns an exception into a fallback result.
 */
#include "engine/RasterReading.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>

#include "engine/RasterFacts.h"
#include "image/ImageBase.h"
#include "platform/GdalDrivers.h"
#include "platform/NoThrow.h"
#include "platform/OpenFailure.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

// A GDAL dataset handle is a plain void pointer, so its owner is a unique_ptr to void, which does
// not call this on null.
struct CloseDataset {
    void operator()(void* dataset) const { GDALClose(static_cast<GDALDatasetH>(dataset)); }
};
using Dataset = std::unique_ptr<void, CloseDataset>;

// Destroying the root frees the whole tree, including the nodes setMask adds to it.
struct DestroyXml {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};
using Xml = std::unique_ptr<CPLXMLNode, DestroyXml>;

Dataset openRaster(const std::string& path)
{
    return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                              nullptr));
}

/// A file's path made absolute: the VRT names its sources from wherever it
/// is opened. GDAL's virtual file names and anything that is not a file are
/// kept as they are.
std::string sourceName(const std::string& path)
{
    // The error code overloads keep a failed file system query from throwing; the path is then
    // returned as given.
    std::error_code ec;
    if (path.rfind("/vsi", 0) == 0 || !std::filesystem::is_regular_file(path, ec))
        return path;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

/// The VRT of `raster` (its band `band`, or all of them for 0) as XML.
Xml translated(GDALDatasetH raster, int band)
{
    std::vector<std::string> words{"-of", "VRT"};
    // Band 3 gives a VRT whose only band, number 1, is the source's band 3, which is how images
    // that read the first band come to read the chosen one.
    if (band > 0)
        words.insert(words.end(), {"-b", std::to_string(band)});
    CPLStringList argv;
    for (const std::string& w : words)
        argv.AddString(w.c_str());
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.List(), nullptr);
    if (options == nullptr)
        return nullptr;
    Dataset vrt(GDALTranslate("", raster, options, nullptr));
    // Freed before the result is tested, so both outcomes release the options.
    GDALTranslateOptionsFree(options);
    if (!vrt)
        return nullptr;
    // The metadata text belongs to the VRT dataset, so it is parsed into a tree of its own while
    // that dataset is still open.
    char** xml = GDALGetMetadata(static_cast<GDALDatasetH>(vrt.get()), "xml:VRT");
    return Xml(xml != nullptr && xml[0] != nullptr ? CPLParseXMLString(xml[0]) : nullptr);
}

/// Replaces the VRT's mask with band 1 of `mask`, any value but 0 valid
/// (255, as a mask band holds it).
void setMask(CPLXMLNode* vrt, const std::string& mask)
{
    // Searches afresh each time, since the node just found is detached and destroyed. Removal only
    // unlinks a node, so destroying it is a separate step.
    for (CPLXMLNode* old = CPLGetXMLNode(vrt, "MaskBand"); old != nullptr;
         old = CPLGetXMLNode(vrt, "MaskBand")) {
        CPLRemoveXMLChild(vrt, old);
        CPLDestroyXMLNode(old);
    }
    CPLXMLNode* band = CPLCreateXMLNode(CPLCreateXMLNode(vrt, CXT_Element, "MaskBand"),
                                        CXT_Element, "VRTRasterBand");
    CPLAddXMLAttributeAndValue(band, "dataType", "Byte");
    CPLXMLNode* source = CPLCreateXMLNode(band, CXT_Element, "ComplexSource");
    CPLXMLNode* file = CPLCreateXMLElementAndValue(source, "SourceFilename",
                                                   sourceName(mask).c_str());
    // The VRT is opened from text and has no folder of its own to resolve a relative name against.
    CPLAddXMLAttributeAndValue(file, "relativeToVRT", "0");
    CPLCreateXMLElementAndValue(source, "SourceBand", "1");
    // The table is interpolated between its entries and held at the last one beyond them: 0 stays
    // 0, while 1 and 200 both become 255. A plain source would pass a 1 through as 1.
    CPLCreateXMLElementAndValue(source, "LUT", "0:0,1:255");
}

}  // namespace

Status rasterReadingName(const std::string& path, int band, const std::string& mask,
                         std::string& name)
{
    // Set first, so that every return before the VRT's text is ready leaves the plain path here.
    name = path;
    if (band < 0)
        return {StatusKind::usage, "\"" + path + "\": bands are counted from 1, not " +
                                       std::to_string(band)};
    // The common case ends without opening anything. Band 0 with a mask goes on, and keeps all the
    // bands.
    if (band == 0 && mask.empty())
        return {};
    registerGdalDrivers();
    QuietGdalErrors quiet;
    // Opened by its absolute path because the VRT made from this dataset names its source by it.
    const std::string source = sourceName(path);
    Dataset raster = openRaster(source);
    if (!raster)
        return openFailure("\"" + path + "\"", path);
    GDALDatasetH handle = static_cast<GDALDatasetH>(raster.get());
    const int bands = GDALGetRasterCount(handle);
    if (band > bands)
        return {StatusKind::usage, "\"" + path + "\" has " + std::to_string(bands) +
                                       " band(s), not band " + std::to_string(band)};
    // The mask is opened only to be checked and is closed again at the end of this block; the VRT
    // refers to it by name. The sizes must agree because setMask writes no source or destination
    // rectangles, so pixels pair one to one.
    if (!mask.empty()) {
        Dataset masking = openRaster(mask);
        if (!masking)
            return openFailure("mask \"" + mask + "\"", mask);
        GDALDatasetH m = static_cast<GDALDatasetH>(masking.get());
        if (GDALGetRasterCount(m) < 1 || GDALGetRasterXSize(m) != GDALGetRasterXSize(handle) ||
            GDALGetRasterYSize(m) != GDALGetRasterYSize(handle))
            return {StatusKind::usage, "mask \"" + mask + "\" is not a raster of the size of \"" +
                                           path + "\""};
    }
    const Xml vrt = translated(handle, band);
    if (!vrt)
        return {StatusKind::cannotRead, "\"" + path + "\": its band " + std::to_string(band) +
                                            " cannot be read on its own"};
    if (!mask.empty())
        setMask(vrt.get(), mask);
    char* text = CPLSerializeXMLTree(vrt.get());
    if (text == nullptr)
        return {StatusKind::outOfMemory, "\"" + path + "\": out of memory"};
    // Copies the text, which was allocated by GDAL and is released on the next line.
    name = text;
    CPLFree(text);
    return {};
}

// Exact equality works because the range stores the factor as it was asked for. A factor of 0 or
// below never fits, even when both sides hold it.
bool rangeFits(const SampleRange& range, double factor, int band)
{
    return range.factor > 0 && range.factor == factor && range.band == band;
}

namespace {

/// What `path` is opened by for band `band`, and its sample range at
/// `downScale`.
Status nameAndRange(const std::string& path, double downScale, int band, std::string& name,
                    SampleRange& range)
{
    // Refuses NaN, infinities, zero and negatives before any raster is opened.
    if (!(std::isfinite(downScale) && downScale > 0))
        return {StatusKind::usage, "the factor must be a finite number above 0"};
    Status status = rasterReadingName(path, band, std::string(), name);
    // The returned bool can be dropped: `status` is ok on entry and is replaced only on failure.
    if (status.ok())
        RasterFacts::readSamples(name, "\"" + path + "\"", downScale, band, range, status);
    return status;
}

}  // namespace

Status readSampleRange(std::string_view path, double downScale, int band,
                       SampleRange& range) noexcept
{
    return noThrow(Status(StatusKind::outOfMemory, "out of memory"), [&] {
        std::string name;
        // The path is copied inside the guarded call, as an exception escaping a noexcept function
        // would end the process.
        return nameAndRange(std::string(path), downScale, band, name, range);
    });
}

ImageHandle openJobImage(std::string_view className, std::string_view path, double downScale,
                         int band, Status* why) noexcept
{
    return noThrow(ImageHandle(), [&] {
        const std::string file(path);
        std::string name;
        SampleRange range;
        ImageHandle image;
        // Makes an image only to test the class name, so that an unknown one is reported before
        // the raster is touched; the image returned is made later by openReadingImage.
        Status status =
            makeImage(className)
                ? nameAndRange(file, downScale, band, name, range)
                : Status(StatusKind::usage, "no image class named \"" + std::string(className) + "\"");
        if (status.ok()) {
            image = openReadingImage(className, name, downScale, range);
            // The message names the caller's file, not `name`, which may be VRT text.
            if (!image)
                status = openFailure("\"" + file + "\"", file);
        }
        if (why != nullptr)
            *why = status;
        return image;
    });
}

ImageHandle openReadingImage(std::string_view className, const std::string& name, double factor,
                         std::optional<SampleRange> range) noexcept
{
    return noThrow(ImageHandle(), [&] {
        ImageHandle image = makeImage(className);
        // The cast gives null both when no image was made and when its class does not derive from
        // ImageBase, so one test covers the two.
        auto* base = dynamic_cast<ImageBase*>(image.get());
        if (base == nullptr || !(std::isfinite(factor) && factor > 0))
            return ImageHandle();
        Status ignored;
        // A given range is used as it is, without reading samples. Otherwise emplace creates one
        // to be filled, so `range` holds a value from here on.
        if (!range && !RasterFacts::readSamples(name, name, factor, 0, range.emplace(), ignored))
            return ImageHandle();
        SampleRule rule;
        // Matches the rule samplesOf reads with, so the range and the image treat samples alike.
        rule.twoBands = true;
        rule.fixedRange = range->stretched;
        rule.low = range->low;
        rule.high = range->high;
        // Set before the open, so that the image is never opened under its default rule.
        base->setSampleRule(rule);
        if (!image->open(name.c_str(), factor))
            return ImageHandle();
        return image;
    });
}

}  // namespace fz
