// The record element: the one JSON form of a decoded record, and the texts it is made of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/data_field.hpp"
#include "core/records/data_record.hpp"
#include "core/records/value_information.hpp"

namespace vovudiza {

// "Flow temperature", "RF power level", "Time point (date)".
std::string quantity_text(ValueLabel label);
void append_quantity_text(std::string& out, ValueLabel label);

// "m3.h-1" when every unit has a code, else display names with superscript powers
// ("m³revolution⁻¹"); nothing for an empty list.
std::optional<std::string> unit_text(std::span<const UnitFactor> units);
void append_unit_text(std::string& out, std::span<const UnitFactor> units);  // appends nothing when empty

// The exact decimal text of number × 10^exponent (+ 10^additive): "1", "0.042", "-32.768".
std::string decimal_text(const WideInteger& number, std::int32_t exponent, std::optional<std::int32_t> additive);
void append_decimal_text(std::string& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive);

// A real value with the VIF's scale applied: × 10^exponent, then + 10^additive.
// Not-a-number and the infinities pass unchanged.
double scaled_real(double value, std::int32_t exponent, std::optional<std::int32_t> additive);

// The value object's `kind`: "none", "decimal", "float", "text", "date", "datetime",
// "manufacturer_specific".
std::string_view value_kind_text(const DataValue& value);

// "nan", "positive_infinity" or "negative_infinity"; empty for a finite value.
std::string_view non_finite_real_text(double value);

// The parts of a date value as the record element shows them; absent parts are null.
struct CalendarView {
    const DatePart* day = nullptr;
    const DatePart* month = nullptr;
    const DatePart* year = nullptr;
    const DatePart* hour = nullptr;
    const DatePart* minute = nullptr;
    const DatePart* second = nullptr;
};

CalendarView calendar_view(const Date& d);
CalendarView calendar_view(const DateTime& d);
CalendarView calendar_view(const DateTimeWithSeconds& d);
// Nothing for a value that is not a date.
std::optional<CalendarView> calendar_view(const DataValue& value);

// True when the date is shown as ISO text; otherwise it is shown part by part.
bool calendar_is_text(const CalendarView& v);
// "2009-02-01", "2007-12-12T23:59:00"; only for views that calendar_is_text accepts.
void append_calendar_iso_text(std::string& out, const CalendarView& v);

struct CalendarField {
    std::string_view key;
    const DatePart* part;  // null when the date type has no such part
    bool is_month;
};
// "day", "hour", "minute", "month", "second", "year": ascending name order.
std::array<CalendarField, 6> calendar_fields(const CalendarView& v);
// "every", "invalid" or the month's English name; empty when the part shows as a number.
std::string_view calendar_word(const CalendarField& field);

// Writes one compact record element object.
void append_record_element_json(std::string& out, const DataRecord& record, std::size_t index);

}  // namespace vovudiza
