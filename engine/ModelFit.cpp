/*
 * Fits a map from first-raster to second-raster positions of the accepted records, then judges the
 * records by it. fit lets the spread of the accepted points limit the kind of model, runs OpenCV's
 * robust estimator, checks its matrix, derives the readable parameters and at last writes
 * residuals and outlier marks. The returns before that last pass leave the records unchanged.
 */
#include "engine/ModelFit.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "engine/PlaneMap.h"
#include "engine/PointSpread.h"

namespace fz {

namespace {

/// Points whose residual is reported: those the matchers placed.
bool wasMatched(PointStatus status)
{
    // Inconsistent records get a residual for information, but take no part in the fit and are
    // never turned into outliers.
    return status == PointStatus::accepted || status == PointStatus::inconsistent;
}

/// The 3 x 3 of a fitted 2 x 3 or 3 x 3 matrix; false when it is neither.
bool toMatrix(const cv::Mat& fitted, std::array<double, 9>& h)
{
    // A failed estimate comes back as an empty matrix and is refused here.
    if (fitted.cols != 3 || (fitted.rows != 2 && fitted.rows != 3) || fitted.type() != CV_64F)
        return false;
    // A 2 x 3 affine result fills the first two rows and keeps 0 0 1 as its third.
    h = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int r = 0; r < fitted.rows; ++r)
        for (int c = 0; c < 3; ++c)
            h[std::size_t(r * 3 + c)] = fitted.at<double>(r, c);
    return PlaneMap(h).isFinite();
}

/// Shift, rotation, scales and shear of the affine part of `model.h`.
void describe(FittedModel& model)
{
    const std::array<double, 9>& h = model.h;
    // A homography is fixed only up to a factor, so each entry is divided by the last one. The
    // projective terms h[6] and h[7] are not described.
    const double w = h[8];
    const double a = h[0] / w, b = h[1] / w, c = h[3] / w, d = h[4] / w;
    model.shiftX = h[2] / w;
    model.shiftY = h[5] / w;
    model.rotation = std::atan2(c, a);
    model.scaleX = std::hypot(a, c);
    const double cosR = std::cos(model.rotation), sinR = std::sin(model.rotation);
    // R^T A = [scaleX, m; 0, scaleY]
    const double m = cosR * b + sinR * d;
    // For a, b, c, d = 1, 0.5, 0, 2 the rotation is 0, scaleX 1, m 0.5, scaleY 2 and shear 0.25.
    // scaleX is a length and cannot be negative, so a mirroring map shows as a negative scaleY.
    model.scaleY = -sinR * b + cosR * d;
    model.shear = model.scaleY != 0 ? m / model.scaleY : 0;
}

/// The accepted points' judgement over the records' extent: the grid was
/// laid over the overlap, so the model is to hold wherever a point was put.
Spread judgeAccepted(const std::vector<TiePointRecord>& records)
{
    std::vector<std::array<double, 2>> accepted;
    double sx = 0, sy = 0;
    for (const TiePointRecord& r : records) {
        if (r.status == PointStatus::accepted) {
            accepted.push_back({r.x1, r.y1});
            sx += r.x1;
            sy += r.y1;
        }
    }
    // The distance from the accepted points' centre to the farthest record of any status. Accepted
    // points at (0, 0) and (10, 0) with a failed one at (5, 40) give 40, so a tight cluster is
    // measured against the whole area. It stays 0 when none is accepted.
    double reach = 0;
    if (!accepted.empty()) {
        const double cx = sx / double(accepted.size()), cy = sy / double(accepted.size());
        for (const TiePointRecord& r : records)
            if (std::isfinite(r.x1) && std::isfinite(r.y1))
                reach = std::max(reach, std::hypot(r.x1 - cx, r.y1 - cy));
    }
    return PointSpread::judge(accepted, reach);
}

const char* modelName(ModelKind kind)
{
    return kind == ModelKind::projective ? "projective" : "affine";
}

}  // namespace

FittedModel ModelFit::fit(ModelKind kind, FitMethod method, double tolerance,
                          std::vector<TiePointRecord>& records)
{
    FittedModel model;
    if (kind == ModelKind::none)
        return model;
    const Spread spread = judgeAccepted(records);
    const ModelKind asked = kind;
    // From here on kind is what the points can carry; asked is kept for the note.
    kind = spread.richest(asked);
    if (kind != asked)
        model.note = spread.reason + (kind == ModelKind::none
                                          ? std::string("; no model fitted")
                                          : std::string("; fitted ") + modelName(kind) +
                                                " instead of " + modelName(asked));
    if (kind == ModelKind::none)
        return model;
    std::vector<cv::Point2d> from, to;
    for (const TiePointRecord& r : records) {
        if (r.status == PointStatus::accepted) {
            from.emplace_back(r.x1, r.y1);
            to.emplace_back(r.x2, r.y2);
        }
    }
    // LMEDS uses no threshold, so there the tolerance acts only in the residual test below. That
    // test decides the inliers for both methods; OpenCV's own inlier mask is not requested.
    const int robust = method == FitMethod::ransac ? cv::RANSAC : cv::LMEDS;
    const cv::Mat fitted = kind == ModelKind::affine
                               ? cv::estimateAffine2D(from, to, cv::noArray(), robust, tolerance)
                               : cv::findHomography(from, to, robust, tolerance);
    if (!toMatrix(fitted, model.h))
        return model;
    // Set only once the matrix has passed, so the kind tells the caller whether there is a model.
    model.kind = kind;
    describe(model);

    const PlaneMap map(model.h);
    double squares = 0;
    for (TiePointRecord& r : records) {
        if (!wasMatched(r.status))
            continue;
        double x = 0, y = 0;
        // A point the map sends to infinity gets an infinite residual, which fails any finite
        // tolerance.
        r.residual = map.apply(r.x1, r.y1, x, y) ? std::hypot(x - r.x2, y - r.y2) : INFINITY;
        if (r.status != PointStatus::accepted)
            continue;
        // The bound is inclusive: at tolerance 1.5 a residual of 1.5 is an inlier and 1.6 an
        // outlier.
        if (r.residual <= tolerance) {
            ++model.inliers;
            squares += r.residual * r.residual;
        } else {
            r.status = PointStatus::outlier;
        }
    }
    // Taken over inliers only: residuals 0.3 and 0.4 give sqrt(0.25 / 2), about 0.35.
    model.rmse = model.inliers > 0 ? std::sqrt(squares / double(model.inliers)) : 0;
    return model;
}

}  // namespace fz
