// Bounds-checked reads of a payload and the reading builders that the maker families'
// decoders share, so that every decoder reads through one checked path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/readings/reading.hpp"

namespace vovudiza::payload {

// An unsigned little-endian number of `width` bytes (1 to 4) at `at`; nothing past the end.
inline std::optional<std::uint32_t> read_le(ByteSpan bytes, std::size_t at, std::size_t width) {
    if (width == 0 || width > 4 || at > bytes.size() || bytes.size() - at < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

struct CivilDate {
    std::int32_t year = 2000;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
};

// 2000-01-01 plus (year - 2000) * 12 + month - 1 months plus day - 1 days: how the meters'
// own firmware counts, so an impossible day or month rolls over instead of failing.
CivilDate rolled_date(std::int32_t year, std::int32_t month, std::int32_t day);

// "YYYY-MM-DD".
std::string date_text(const CivilDate& date);

inline Reading number(std::string_view name, std::int64_t mantissa, std::int32_t exponent) {
    return Reading{std::string(name), ReadingKind::Number, decimal_text(mantissa, exponent)};
}
inline Reading text(std::string_view name, std::string value) {
    return Reading{std::string(name), ReadingKind::Text, std::move(value)};
}
inline Reading date(std::string_view name, const CivilDate& value) {
    return Reading{std::string(name), ReadingKind::Date, date_text(value)};
}

}  // namespace vovudiza::payload
