/*
 * Decodes a flat run of fuzzer bytes into numbers and byte runs by moving one cursor forward. The
 * scalar readers go through byte(), which yields zero past the end, so callers need not check for
 * a short input. The mostly sane readers first spend one byte on the hostile test, then read
 * either a boundary value or one from the asked range. What a byte means therefore depends on the
 * reads before it, and reordering calls changes how saved inputs decode.
 */
#include "FuzzInput.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace fz::fuzz {

FuzzInput::FuzzInput(const std::uint8_t* data, std::size_t size)
    : data(data), size(data == nullptr ? 0 : size), next(0)
{
}

std::uint8_t FuzzInput::byte() { return next < size ? data[next++] : 0; }

int FuzzInput::choice(int count) { return count <= 1 ? 0 : byte() % count; }

int FuzzInput::anyInt()
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = bits << 8 | byte();
    int value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double FuzzInput::anyDouble()
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | byte();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int FuzzInput::intIn(int lo, int hi)
{
    if (hi <= lo)
        return lo;
    // The span wraps to 0 only for the full int range, where raw is used as it is, since a modulo
    // by zero would fail. Two bytes reach at most 65536 values from lo up: intIn(0, 24) with raw
    // 30 gives 30 % 25 = 5.
    const std::uint32_t span = std::uint32_t(std::int64_t(hi) - lo) + 1u;
    const std::uint32_t raw = std::uint32_t(byte()) << 8 | byte();
    return int(std::int64_t(lo) + (span == 0 ? raw : raw % span));
}

double FuzzInput::realIn(double lo, double hi)
{
    const std::uint32_t raw = std::uint32_t(byte()) << 8 | byte();
    // Dividing by 65535 rather than 65536 lets the largest raw value reach hi.
    return lo + (hi - lo) * (raw / 65535.0);
}

double FuzzInput::hostileReal()
{
    static const double values[] = {
        0.0,
        -0.0,
        -1.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        1e-300,
        1e300,
        double(INT_MAX),
        double(INT_MIN),
        double(INT_MAX) + 1.0,
        4294967296.0,
        1e18,
    };
    const int count = int(sizeof values / sizeof values[0]);
    // One choice more than the table has entries; the extra one stands for arbitrary bits.
    const int pick = choice(count + 1);
    return pick < count ? values[pick] : anyDouble();
}

int FuzzInput::side(int saneMax, bool huge)
{
    if (!hostile())
        return intIn(0, saneMax);
    // Huge sides whose images would still fit in memory are left out: they
    // make runs slow (or trip the fuzzer's memory limit) and reach no other
    // code than sane sides do. INT_MAX never fits, whatever the other side.
    static const int values[] = {0, -1, -2, INT_MIN, INT_MAX};
    const int count = huge ? 5 : 4;
    const int pick = choice(count + 1);
    // Setting the top bit makes the value negative, so no arbitrary large positive side gets
    // through.
    return pick < count ? values[pick] : int(std::uint32_t(anyInt()) | 0x80000000u);
}

double FuzzInput::coordinate(double lo, double hi)
{
    return hostile() ? hostileReal() : realIn(lo, hi);
}

double FuzzInput::angle()
{
    return hostile() ? hostileReal() : realIn(-4.0 * M_PI, 4.0 * M_PI);
}

double FuzzInput::factor()
{
    if (hostile())
        return hostileReal();
    static const double usual[] = {1.0, 2.0, 3.0, 4.0, 0.5, 1.5, 8.0};
    const int count = int(sizeof usual / sizeof usual[0]);
    const int pick = choice(count + 1);
    return pick < count ? usual[pick] : realIn(0.25, 16.0);
}

int FuzzInput::index(int lo, int hi) { return hostile() ? anyInt() : intIn(lo, hi); }

std::vector<std::uint8_t> FuzzInput::bytes(std::size_t count)
{
    // Clamped first, so that the copied range stays inside the input and next cannot pass size.
    const std::size_t take = count < remaining() ? count : remaining();
    std::vector<std::uint8_t> out(data + next, data + next + take);
    next += take;
    return out;
}

std::vector<std::uint8_t> FuzzInput::rest() { return bytes(remaining()); }

}  // namespace fz::fuzz
