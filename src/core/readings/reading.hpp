// A named reading: the value a user asks for ("total_m3", "target_date"), in the one
// unit its name carries, with an exact value. Standard records and manufacturer
// payloads both end up as these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vovudiza {

enum class ReadingKind : std::uint8_t {
    Number,    // `value` is exact decimal text: "3.488", "-12", "0.000125"
    Text,      // `value` is shown as it stands ("OK", "METER_BLOCKED UNDERFLOW")
    Date,      // `value` is "YYYY-MM-DD"
    DateTime,  // `value` is "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS"
};

struct Reading {
    std::string name;
    ReadingKind kind = ReadingKind::Number;
    std::string value;
};

using Readings = std::vector<Reading>;

// mantissa × 10^exponent as plain decimal text, exact: no exponent notation, no
// trailing zeros after the point, "-" only for values below zero.
std::string decimal_text(std::int64_t mantissa, std::int32_t exponent);

// numerator / denominator rounded half away from zero to `digits` decimals, trailing
// zeros removed; for scales that do not end in decimal digits (a third of a litre).
std::string ratio_text(std::int64_t numerator, std::int64_t denominator, std::int32_t digits);

}  // namespace vovudiza
