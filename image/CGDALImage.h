// Holder of one open GDAL dataset.
#ifndef FZ_CGDAL_IMAGE_H
#define FZ_CGDAL_IMAGE_H

class GDALDataset;

/// Owns `dataset`, the result of its owner's GDALOpen, and closes it on
/// destruction. The constructor registers GDAL's drivers so that anything
/// can be opened afterwards; constructors on different threads register one
/// after the other.
class CGDALImage {
public:
    CGDALImage();
    virtual ~CGDALImage();
    CGDALImage(const CGDALImage&) = delete;
    CGDALImage& operator=(const CGDALImage&) = delete;

    /// Opens `path` read-only into `dataset`, closing a dataset held before.
    /// Returns false when GDAL cannot open it, when band 1 holds complex
    /// samples, and for a name of GDAL's in-memory driver ("MEM:::..."),
    /// which would read raw process memory; nothing is printed. The dataset
    /// decodes its blocks on the thread that reads it, whatever the host's
    /// GDAL_NUM_THREADS, so that the reads' quiet error handler sees every
    /// message.
    bool openReadOnly(const char* path);
    /// The same for a raster about to be read whole at full resolution:
    /// GeoTIFF then copies uncompressed pixels straight into the caller's
    /// buffer (GTIFF_DIRECT_IO) instead of through GDAL's process-wide block
    /// cache, whose lock every thread loading an image would take for every
    /// block, and whose other blocks the load would push out. Compressed
    /// rasters and other drivers read as openReadOnly's do.
    bool openForWholeRead(const char* path);
    /// The same as openReadOnly, complex samples kept: for a caller that
    /// reads what the raster is and says why it refuses one.
    bool openAnySamples(const char* path);

    GDALDataset* dataset;

private:
    bool open(const char* path, bool complexAllowed);
};

#endif
