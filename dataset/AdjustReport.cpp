// writeAdjustReport: the adjustment's figures as JSON, for a person or a
// program to read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "FZAdjust.h"
#include "platform/ExactNumber.h"
#include "platform/TextFile.h"

namespace fz {

namespace {

/// JSON has no NaN: a number that is not one is null.
std::string number(double value)
{
    // Infinities become null along with NaN, since JSON can spell neither; the bare word keeps the
    // field present and the document parseable.
    return std::isfinite(value) ? exactNumber(value) : "null";
}

// Escapes what JSON forbids inside a string: the quote, the backslash and the control characters.
// Bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Unsigned matters: where char is signed, a byte of 0x80 or more would be negative, pass the
    // test against 0x20 and be escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

/// A JSON array, each item after `before`, the bracket after `after`.
template <class List, class Write>
void list(std::ostream& out, const List& items, Write write, const char* before = "",
          const char* after = "")
{
    out << "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma precedes each item but the first, so none trails. With an empty `before`,
        // items 3 and 5 give "[3, 5]"; otherwise `before` itself separates them, as with a line
        // break and indent.
        out << (i ? "," : "") << (*before ? before : (i ? " " : ""));
        write(items[i]);
    }
    // `after` is skipped for an empty list, which then reads "[]" on one line.
    out << (items.empty() ? "" : after) << "]";
}

void writeRaster(std::ostream& out, const RasterCorrection& c)
{
    // The largest size_t marks a raster that belongs to no component; it is written as null rather
    // than as a huge index.
    const bool tied = c.component != std::numeric_limits<std::size_t>::max();
    out << "{\"path\": " << quoted(c.path) << ", \"model\": \"" << adjustModelName(c.model)
        << "\", \"fixed\": " << (c.fixed ? "true" : "false")
        << ", \"component\": " << (tied ? std::to_string(c.component) : "null")
        << ", \"shift_px\": [" << number(c.shiftX) << ", " << number(c.shiftY)
        << "], \"sigma_px\": [" << number(c.sigmaX) << ", " << number(c.sigmaY)
        << "], \"shift_map\": [" << number(c.mapShiftX) << ", " << number(c.mapShiftY)
        << "], \"sigma_map\": [" << number(c.mapSigmaX) << ", " << number(c.mapSigmaY)
        << "], \"geotransform\": [";
    for (std::size_t i = 0; i < 6; ++i)
        out << (i ? ", " : "") << number(c.geotransform[i]);
    out << "], \"h\": [";
    for (std::size_t i = 0; i < 9; ++i)
        out << (i ? ", " : "") << number(c.h[i]);
    out << "], \"rms_before_px\": " << number(c.rmsBefore)
        << ", \"rms_after_px\": " << number(c.rmsAfter) << ", \"points\": " << c.points
        << ", \"pairs\": " << c.pairs << ", \"note\": " << quoted(c.note) << "}";
}

void writePair(std::ostream& out, const PairAdjustment& p)
{
    out << "{\"first\": " << p.first << ", \"second\": " << p.second
        << ", \"points\": " << p.points << ", \"rmse_before_px\": " << number(p.rmseBefore)
        << ", \"rmse_after_px\": " << number(p.rmseAfter)
        << ", \"downweighted\": " << p.downweighted << "}";
}

void writeComponent(std::ostream& out, const AdjustComponent& c)
{
    auto index = [&out](std::size_t i) { out << i; };
    out << "{\"rasters\": ";
    list(out, c.rasters, index);
    out << ", \"fixed\": ";
    list(out, c.fixed, index);
    out << ", \"has_reference\": " << (c.hasReference ? "true" : "false")
        << ", \"control_points\": " << c.controlPoints << ", \"iterations\": " << c.iterations << ", \"final_cost\": " << number(c.finalCost)
        << "}";
}

}  // namespace

Status writeAdjustReport(std::ostream& out, const AdjustResult& a) noexcept
{
    try {
        // A failed adjustment is reported too: its status and message lead, and the lists follow
        // with whatever the result holds.
        out << "{\n  \"status\": " << quoted(statusKindName(a.status.kind))
            << ",\n  \"message\": " << quoted(a.status.message)
            << ",\n  \"solver\": " << quoted(a.solver) << ",\n  \"seconds\": " << number(a.seconds)
            << ",\n  \"components\": ";
        list(out, a.components, [&out](const AdjustComponent& c) { writeComponent(out, c); },
             "\n    ", "\n  ");
        out << ",\n  \"rasters\": ";
        list(out, a.rasters, [&out](const RasterCorrection& c) { writeRaster(out, c); }, "\n    ", "\n  ");
        out << ",\n  \"pairs\": ";
        list(out, a.pairs, [&out](const PairAdjustment& p) { writePair(out, p); }, "\n    ", "\n  ");
        out << ",\n  \"notes\": ";
        list(out, a.notes, [&out](const std::string& n) { out << quoted(n); }, "\n    ", "\n  ");
        out << "\n}\n";
        // Buffered output may fail only when it is pushed out, so the flush comes before the test.
        // Stream errors stick, so this one test covers every write above.
        out.flush();
        if (!out)
            return {StatusKind::cannotWrite, "the report cannot be written"};
        return {};
    } catch (...) {
        // The function is noexcept: an exception let through, such as a failed allocation while
        // building a string, would end the program.
        return {StatusKind::cannotWrite, "the report cannot be written"};
    }
}

Status writeAdjustReport(const std::string& path, const AdjustResult& adjusted) noexcept
{
    // The inner call's status is handed back to writeTextFile, so a failure while writing the
    // stream reaches it.
    return writeTextFile(path, [&](std::ostream& out) { return writeAdjustReport(out, adjusted); });
}

}  // namespace fz
