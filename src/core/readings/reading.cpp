/*
 * Turns integers into exact decimal text. decimal_text places a point by a power of ten, and
 * ratio_text rounds a quotient to a fixed number of decimals. Both hand a sign and an unsigned
 * 128-bit magnitude to scaled_digits, which writes the digits, inserts the point and trims
 * trailing zeros.
 */
#include "core/readings/reading.hpp"

#include <cstdlib>

namespace vovudiza {

namespace {

// Digits of |value| (as unsigned, so INT64_MIN is safe) with `scale` of them after the point.
std::string scaled_digits(bool negative, unsigned __int128 magnitude, std::int32_t scale) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale)) {
            // Pads so one digit stays before the point: 5 at scale 3 becomes "0005", then "0.005".
            digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    } else if (scale < 0 && digits != "0") {
        digits.append(static_cast<std::size_t>(-scale), '0');
    }
    if (negative && digits != "0") digits.insert(0, 1, '-');
    return digits;
}

// Negating value + 1 cannot overflow at INT64_MIN; the 1 is added back after widening.
unsigned __int128 magnitude_of(std::int64_t value) {
    return value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
}

}  // namespace

std::string decimal_text(std::int64_t mantissa, std::int32_t exponent) {
    return scaled_digits(mantissa < 0, magnitude_of(mantissa), -exponent);
}

std::string ratio_text(std::int64_t numerator, std::int64_t denominator, std::int32_t digits) {
    if (denominator == 0) return "0";
    const bool negative = (numerator < 0) != (denominator < 0);
    unsigned __int128 n = magnitude_of(numerator);
    const unsigned __int128 d = magnitude_of(denominator);
    for (std::int32_t i = 0; i < digits; ++i) n *= 10;
    unsigned __int128 q = n / d;
    // Rounds the magnitude half up, so the result rounds away from zero: 2/3 at 0 digits leaves
    // remainder 2, and 2 × 2 >= 3 gives 1.
    if ((n % d) * 2 >= d) ++q;
    return scaled_digits(negative, q, digits);
}

}  // namespace vovudiza
