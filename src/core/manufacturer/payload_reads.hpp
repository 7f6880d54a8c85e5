// Small readers shared by the manufacturer payload decoders: bounded byte reads, BCD,
// calendar checks and the texts of readings. Every reader checks before it indexes.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.hpp"
#include "core/readings/reading.hpp"

namespace vovudiza::payload_reads {

inline bool fits(ByteSpan bytes, std::size_t at, std::size_t length) {
    return at <= bytes.size() && length <= bytes.size() - at;
}

inline std::uint32_t le(ByteSpan bytes, std::size_t at, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = length; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

// Packed BCD, least significant byte first; nothing when a digit is above 9.
inline std::optional<std::uint64_t> bcd_le(ByteSpan bytes, std::size_t at, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = length; i-- > 0;) {
        const std::uint8_t b = bytes[at + i];
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
        value = value * 100 + (b >> 4) * 10 + (b & 0x0F);
    }
    return value;
}

inline std::optional<std::uint8_t> bcd_byte(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return static_cast<std::uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

inline std::string two_digits(unsigned v) {
    return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// "YYYY-MM-DD" of a real calendar day, else nothing.
inline std::optional<std::string> date_text(int year, unsigned month, unsigned day) {
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (year < 1 || year > 9999 || !ymd.ok()) return std::nullopt;
    return std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day);
}

// Seconds since 2000-01-01 00:00 as "YYYY-MM-DDTHH:MM" (the meters' clocks count from there).
inline std::string datetime_since_2000(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at = sys_days{year{2000} / 1 / 1} + std::chrono::seconds{seconds};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    return std::to_string(static_cast<int>(ymd.year())) + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
           two_digits(static_cast<unsigned>(ymd.day())) + "T" +
           two_digits(static_cast<unsigned>(time.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(time.minutes().count()));
}

// Uppercase hexadecimal without leading zeros beyond `min_digits`.
inline std::string hex_digits(std::uint32_t value, std::size_t min_digits) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexUpper[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() < min_digits) digits.insert(0, min_digits - digits.size(), '0');
    return digits;
}

struct FlagName {
    std::uint32_t bit;
    std::string_view token;
};

// The tokens of the set bits, sorted and space-separated; "OK" when none is set.
inline std::string flag_text(std::uint32_t bits, std::span<const FlagName> names, std::string_view none = "OK") {
    std::array<std::string_view, 32> tokens{};
    std::size_t count = 0;
    for (const FlagName& name : names) {
        if ((bits & name.bit) != 0 && count < tokens.size()) tokens[count++] = name.token;
    }
    std::sort(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(count));
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ' ';
        text += tokens[i];
    }
    return count == 0 ? std::string(none) : text;
}

inline Reading number(std::string name, std::string value) {
    return {std::move(name), ReadingKind::Number, std::move(value)};
}
inline Reading text(std::string name, std::string value) {
    return {std::move(name), ReadingKind::Text, std::move(value)};
}
inline Reading date(std::string name, std::string value) {
    return {std::move(name), ReadingKind::Date, std::move(value)};
}
inline Reading datetime(std::string name, std::string value) {
    return {std::move(name), ReadingKind::DateTime, std::move(value)};
}

}  // namespace vovudiza::payload_reads
