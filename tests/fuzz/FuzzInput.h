// Reads the values a fuzz target needs from the fuzzer's input bytes.
#ifndef FZ_FUZZ_INPUT_H
#define FZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fz::fuzz {

/// Hands out integers, reals and byte runs from the front of the input. Once
/// the input is used up every value is zero, so each input decodes to one
/// fixed sequence of calls and a short input still makes a short run.
///
/// The "mostly sane" readers give values from a useful range most of the
/// time and, one time in eight, a hostile one (zero, negative, the limits of
/// the type, NaN, infinities), so that the fuzzer spends its time in the code
/// that does work while still reaching every refusal.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size);

    bool empty() const { return next == size; }
    std::size_t remaining() const { return size - next; }

    std::uint8_t byte();
    bool flag() { return (byte() & 1) != 0; }
    /// One of `count` choices, 0 to count - 1.
    int choice(int count);
    /// Any int, from four bytes.
    int anyInt();
    /// Any double from eight bytes, NaNs and infinities included.
    double anyDouble();

    /// lo to hi, bounds included.
    int intIn(int lo, int hi);
    /// lo to hi, both finite.
    double realIn(double lo, double hi);

    /// A window side: mostly 0 to saneMax, sometimes zero, negative or (when
    /// `huge`) beyond what any image can hold.
    int side(int saneMax, bool huge = true);
    /// A coordinate: mostly lo to hi, sometimes non-finite or far away.
    double coordinate(double lo, double hi);
    /// An angle in radians: mostly within a few turns, sometimes hostile.
    double angle();
    /// A scale or down-scale factor: mostly 0.25 to 16, sometimes zero,
    /// negative, tiny, huge or not finite.
    double factor();
    /// Any int, mostly lo to hi.
    int index(int lo, int hi);

    /// The next `count` bytes (fewer when the input runs out).
    std::vector<std::uint8_t> bytes(std::size_t count);
    /// Everything left.
    std::vector<std::uint8_t> rest();

private:
    // Zero bytes, the most common input, stay on the sane side.
    bool hostile() { return byte() % 8 == 7; }
    double hostileReal();

    const std::uint8_t* data;
    std::size_t size;
    std::size_t next;
};

}  // namespace fz::fuzz

#endif
