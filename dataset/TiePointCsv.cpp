// writeTiePointCsv: one line per tie point of every pair.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "FZTiePointDataset.h"
#include "platform/ExactNumber.h"
#include "platform/TextFile.h"

namespace fz {

namespace {

/// Fixed decimals, and empty for a number that is not one (a point without
/// map coordinates or residual), as spreadsheets read it.
std::string number(double v, int decimals)
{
    // The test covers infinities as well as NaN, so neither "inf" nor "nan" reaches a column.
    if (!std::isfinite(v))
        return "";
    char text[64];
    // The `*` takes the count of decimals from the argument before the value: number(1.23456, 3)
    // gives "1.235".
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A path may hold commas or quotes, so it is wrapped in quotes and each inner quote doubled:
// a"b.tif becomes "a""b.tif", still one field.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

Status writeTiePointCsv(std::ostream& out, const DatasetPlan& plan,
                        const DatasetResult& result) noexcept
{
    try {
        // The names stand in the order in which the loop below writes its values; a column added
        // here needs its value at the same place there.
        out << "first_raster,second_raster,point,x1,y1,x2,y2,map_x1,map_y1,map_x2,map_y2,"
               "coefficient,status,residual,sigma_x,sigma_y\n";
        for (const PairResult& pair : result.pairs) {
            // An index outside the plan has no path to name, so the whole pair is left out.
            if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size())
                continue;
            const std::string names = quoted(plan.rasters[pair.first].path) + "," +
                                      quoted(plan.rasters[pair.second].path) + ",";
            const std::vector<TiePointRecord>& points = pair.result.points;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const TiePointRecord& r = points[i];
                const double nan = std::nan("");
                // Without map coordinates all four columns are given NaN, whatever the record's
                // map fields hold.
                const bool map = r.hasMapCoordinates;
                out << names << i << ',' << number(r.x1, 3) << ',' << number(r.y1, 3) << ','
                    << number(r.x2, 3) << ',' << number(r.y2, 3) << ','
                    << exactNumber(map ? r.mapX1 : nan) << ',' << exactNumber(map ? r.mapY1 : nan) << ','
                    << exactNumber(map ? r.mapX2 : nan) << ',' << exactNumber(map ? r.mapY2 : nan) << ','
                    << number(r.coefficient, 4) << ','
                    << statusName(r.status) << ',' << number(r.residual, 4) << ','
                    << number(r.sigmaX, 5) << ',' << number(r.sigmaY, 5) << '\n';
            }
        }
        // Buffered text may fail only when it is pushed out, so the stream's state is tested after
        // the flush.
        out.flush();
        if (out)
            return {};
    } catch (...) {
    }
    // Reached by a failed stream and by a caught exception alike.
    return {StatusKind::cannotWrite, "the tie points cannot be written"};
}

Status writeTiePointCsv(const std::string& path, const DatasetPlan& plan,
                        const DatasetResult& result) noexcept
{
    return writeTextFile(path,
                         [&](std::ostream& out) { return writeTiePointCsv(out, plan, result); });
}

}  // namespace fz
