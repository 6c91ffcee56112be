// The local image: window pixels, source image size, geometry and the
// zero-mean correlation pattern.
#ifndef FZ_CFZ_LOCAL_IMAGE_IMPL_H
#define FZ_CFZ_LOCAL_IMAGE_IMPL_H

#include <vector>

#include "CFZLocalImage.h"

/// The local image. Resampling samples through getRotatedSubPix; the
/// correlation pattern is built once from the pixels held at that time.
///
/// Choices of this implementation:
/// - resample and rotate set the target's geometry first, then sample only
///   when this window holds an 8-bit one-channel image and the target's
///   getImage gives one; otherwise the target's pixels are left as they are
///   and nothing is reported. A null target is ignored.
/// - A target that is this window itself, or whose pixels share memory with
///   this window's, is filled from a copy of this window's pixels taken
///   first, so no sample reads a pixel already written. When that copy
///   cannot be allocated the pixels are left as they are.
/// - createRotated with a width or height of 0 or below returns a window
///   without pixels, its sizes and geometry set as for any other size.
/// - prepareCorrelation refuses a held image that is not 8-bit one-channel
///   (one adopted through setImage): the window stays unprepared.
/// - correlate with a null window returns 0.
class CFZLocalImageImpl final : public CFZLocalImage {
public:
    CFZLocalImageImpl() = default;
    ~CFZLocalImageImpl() override;
    CFZLocalImageImpl(const CFZLocalImageImpl&) = delete;
    CFZLocalImageImpl& operator=(const CFZLocalImageImpl&) = delete;

    void setSize(int imageWidth, int imageHeight, int width, int height) override;
    void setGeometry(double centerX, double centerY, double angle, double scale) override;
    IplImage* getImage() override;
    void getSize(int& width, int& height) override;
    void getImageSize(int& imageWidth, int& imageHeight) override;
    void setImage(IplImage* image) override;
    void copyImage(IplImage* image) override;
    void localToGlobal(std::vector<POINT_ITEM>& points) override;
    void localToGlobal(double& x, double& y) override;
    void globalToLocal(double& x, double& y) override;

    void resample(CFZLocalImage* target, double x, double y, double angle) override;
    void rotate(CFZLocalImage* target, double angle) override;
    CFZLocalImage* createRotated(int width, int height, double angle) override;
    double correlate(CFZLocalImage* other) override;
    void prepareCorrelation() override;
    double getSumOfSquares() override;
    std::vector<char>& getPattern() override;

private:
    /// The held image, or a new one of the window size when none is held.
    IplImage* heldOrNewImage();
    /// Whether `image` can be copied over the image held, or the image that
    /// would be made for this window.
    bool canCopyFrom(const IplImage* image) const;
    /// Fills the target's pixels from `source`, which must still be the
    /// image held, about the pixel-index position (u, v).
    void sampleInto(CFZLocalImage* target, IplImage* source, double u, double v,
                    double addedAngle);
    /// Builds the pattern and sum of squares from the held grey image.
    void buildPattern();

    IplImage* image = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
    int width = 0;
    int height = 0;
    double centerX = 0.0;
    double centerY = 0.0;
    double angle = 0.0;
    double scale = 1.0;
    double sumOfSquares = 0.0;
    std::vector<char> pattern;
};

#endif
