// Data field decoding: data codings, decoded values and their short display text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/bytes.hpp"
#include "core/records/record_error.hpp"

namespace vovudiza {

// The data coding of a record. Values 0x0 to 0xE are the DIF's low nibble; 0xF marks
// a special-function record (its name is the special function's); the dates are
// chosen by the VIF.
enum class DataCoding : std::uint8_t {
    NoData,
    Integer8,
    Integer16,
    Integer24,
    Integer32,
    Real32,
    Integer48,
    Integer64,
    SelectionForReadout,
    Bcd2,
    Bcd4,
    Bcd6,
    Bcd8,
    VariableLength,
    Bcd12,
    SpecialFunction,
    DateG,
    DateTimeF,
    DateTimeI,
};

static_assert(static_cast<int>(DataCoding::VariableLength) == 0xD && static_cast<int>(DataCoding::Bcd12) == 0xE &&
              static_cast<int>(DataCoding::SpecialFunction) == 0xF);

// "32-bit integer", "Date (type G)"; "Special function" for DataCoding::SpecialFunction.
std::string_view data_coding_name(DataCoding coding);

// A signed integer of up to 512 bits, two's complement, least significant limb first.
class WideInteger {
public:
    static constexpr std::size_t kLimbs = 16;
    static constexpr std::size_t kMaxBytes = kLimbs * 4;
    // Enough for the magnitude of any 512-bit value (2^511 has 154 digits).
    static constexpr std::size_t kMaxDigits = 160;

    WideInteger() = default;
    static WideInteger from_int64(std::int64_t value);
    // Little-endian two's complement of the field's width (at most kMaxBytes bytes).
    static WideInteger from_le_bytes(ByteSpan bytes);

    bool negative() const { return (limbs_[kLimbs - 1] & 0x80000000u) != 0; }
    // The low 64 bits read as a signed 64-bit integer.
    std::int64_t low64() const;
    // Whether low64() is the whole value.
    bool fits_int64() const;
    // Decimal digits of |value| into `digits` (no sign, "0" for zero); returns the count.
    std::size_t magnitude_digits(std::array<char, kMaxDigits>& digits) const;

    friend bool operator==(const WideInteger&, const WideInteger&) = default;

private:
    std::array<std::uint32_t, kLimbs> limbs_{};
};

// One field of a date or time: a number, or the wildcard `Every`, or `Invalid`.
struct DatePart {
    enum class State : std::uint8_t { Number, Every, Invalid };
    State state = State::Number;
    std::uint16_t number = 0;

    bool is_number() const { return state == State::Number; }
    friend bool operator==(const DatePart&, const DatePart&) = default;
};

struct NoData {};
// Integers and BCD alike are held exactly.
struct Number {
    WideInteger value;
};
struct Real {
    double value = 0.0;
};
struct Text {
    std::string value;
};
// Type G; the month is 1 to 12 or Invalid, the year 2000 to 2126 or Every.
struct Date {
    DatePart day, month, year;
};
// Type F.
struct DateTime {
    DatePart day, month, year, hour, minute;
};
// Type I.
struct DateTimeWithSeconds {
    DatePart day, month, year, hour, minute, second;
};
// The raw bytes; they live in the payload the record was decoded from.
struct ManufacturerSpecificData {
    ByteSpan bytes;
};
// A BCD field with a digit A to F (other than the sign nibble): meters send these as
// error values. No number is made of it; the bytes stay in the record's data.
struct InvalidBcd {};
// How the text views show such a value.
inline constexpr std::string_view kInvalidBcdText = "Invalid BCD value";

using DataValue =
    std::variant<NoData, Number, Real, Text, Date, DateTime, DateTimeWithSeconds, ManufacturerSpecificData, InvalidBcd>;

// The `kind` of a record element's value. Both date-time forms are one kind.
enum class ValueKind : std::uint8_t { None, Decimal, Float, Text, Date, DateTime, ManufacturerSpecific };

namespace value_kind_detail {

struct KindRow {
    ValueKind kind;
    std::string_view name;
    bool has_value;  // whether the record element carries a `value` member
};

// One row per kind, in the order of ValueKind.
inline constexpr std::array<KindRow, 7> kKinds{{
    {ValueKind::None, "none", false},
    {ValueKind::Decimal, "decimal", true},
    {ValueKind::Float, "float", true},
    {ValueKind::Text, "text", true},
    {ValueKind::Date, "date", true},
    {ValueKind::DateTime, "datetime", true},
    {ValueKind::ManufacturerSpecific, "manufacturer_specific", false},
}};

// The kind of each DataValue alternative, in the variant's order. An error value
// (InvalidBcd) has no number to show: kind none.
inline constexpr std::array<ValueKind, 9> kKindOfAlternative{
    ValueKind::None, ValueKind::Decimal,  ValueKind::Float,    ValueKind::Text,
    ValueKind::Date, ValueKind::DateTime, ValueKind::DateTime, ValueKind::ManufacturerSpecific,
    ValueKind::None,
};
static_assert(kKindOfAlternative.size() == std::variant_size_v<DataValue>);

template <typename T, std::size_t I = 0>
consteval std::size_t alternative_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, DataValue>, T>) {
        return I;
    } else {
        return alternative_index<T, I + 1>();
    }
}
template <typename T>
consteval bool kind_of_is(ValueKind kind) {
    return kKindOfAlternative[alternative_index<T>()] == kind;
}
static_assert(kind_of_is<NoData>(ValueKind::None) && kind_of_is<Number>(ValueKind::Decimal) &&
              kind_of_is<Real>(ValueKind::Float) && kind_of_is<Text>(ValueKind::Text) &&
              kind_of_is<Date>(ValueKind::Date) && kind_of_is<DateTime>(ValueKind::DateTime) &&
              kind_of_is<DateTimeWithSeconds>(ValueKind::DateTime) &&
              kind_of_is<ManufacturerSpecificData>(ValueKind::ManufacturerSpecific) &&
              kind_of_is<InvalidBcd>(ValueKind::None));

consteval bool rows_in_order() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    }
    return true;
}
static_assert(rows_in_order());

}  // namespace value_kind_detail

constexpr ValueKind value_kind(const DataValue& value) { return value_kind_detail::kKindOfAlternative[value.index()]; }
// "decimal", "datetime", "manufacturer_specific", ...: fixed texts without characters to escape.
constexpr std::string_view value_kind_name(ValueKind kind) {
    return value_kind_detail::kKinds[static_cast<std::size_t>(kind)].name;
}
// False for the kinds whose record element has no `value` member.
constexpr bool value_kind_has_value(ValueKind kind) {
    return value_kind_detail::kKinds[static_cast<std::size_t>(kind)].has_value;
}

struct DecodedField {
    DataValue value;
    std::size_t length = 0;  // bytes of the data field
};

// Decodes the data field that starts at bytes[0]; `bytes` runs to the end of the
// payload. DataCoding::SpecialFunction takes every byte as manufacturer data.
std::expected<DecodedField, DataRecordError> decode_data_field(DataCoding coding, ByteSpan bytes, bool high_byte_first);

// "NaN", "inf" or "-inf" for a value that is not finite (and true); nothing otherwise.
bool append_non_finite_text(std::string& out, double value);

// Short display text of a value, unscaled ("1000", "1/Feb/2009", "No Data").
std::string value_display_text(const DataValue& value);
void append_value_display_text(std::string& out, const DataValue& value);

}  // namespace vovudiza
