// The texts a record element is made of: quantities, units, exact decimals, scaled reals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/data_field.hpp"
#include "core/records/data_record.hpp"
#include "core/records/value_information.hpp"
#include "core/text_buffer.hpp"

namespace vovudiza {

// "Flow temperature", "RF power level", "Time point (date)".
std::string_view quantity_text_view(ValueLabel label);  // a fixed table text, no escapes

// "m3.h-1" when every unit has a code, else display names with superscript powers
// ("m³revolution⁻¹"); appends nothing for an empty list. Out is std::string or TextBuffer.
template <typename Out>
void append_unit_text(Out& out, std::span<const UnitFactor> units);

// The record's unit: a plain-text unit as the meter means it (its characters in reverse
// order of transmission, ASCII by the framing), followed by "." and any unit factors of
// its VIFEs; otherwise the unit factors as append_unit_text writes them.
bool has_record_unit(const DataRecord& record);
void append_record_unit(std::string& out, const DataRecord& record);
// Whether the unit is the meter's own text, which may hold characters to escape.
bool has_plain_text_unit(const DataRecord& record);

// The exact decimal text of number × 10^exponent (+ 10^additive): "1", "0.042", "-32.768".
void append_decimal_text(std::string& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive);
void append_decimal_text(TextBuffer& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive);

// A real value with the VIF's scale applied: × 10^exponent, then + 10^additive.
// Not-a-number and the infinities pass unchanged.
double scaled_real(double value, std::int32_t exponent, std::optional<std::int32_t> additive);
// A scaled real that is not finite as a record element names it: "nan",
// "positive_infinity" or "negative_infinity"; empty for a finite value.
std::string_view non_finite_value_name(double value);

}  // namespace vovudiza
