/*
 * Renders decoded data records as JSON record elements and builds the texts they hold: quantity
 * names from value labels, unit texts, exactly scaled decimals, scaled reals and calendar values.
 * append_record_elements_json calls append_record_element_json for each record. That function
 * writes the fixed members, then quantities through append_quantity_text, the value through
 * append_value_json, and the unit through append_unit_text. Integers are scaled by the VIB
 * exponent and optional additive with digit-string arithmetic, so no precision is lost; reals use
 * double arithmetic. Calendar values are read through CalendarView pointers. Every writer appends
 * to a string the caller owns.
 */
#include "core/records/record_element.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/records/records.hpp"

namespace vovudiza {

namespace {

// A label whose text is fixed rather than derived by splitting its name into words.
struct FixedQuantity {
    ValueLabel label;
    std::string_view text;
};

// Checked before word splitting. Both date-time labels share one text.
constexpr std::array<FixedQuantity, 8> kFixedQuantities{{
    {ValueLabel::Date, "Time point (date)"},
    {ValueLabel::Time, "Time point (time)"},
    {ValueLabel::DateTime, "Time point (date and time)"},
    {ValueLabel::DateTimeWithSeconds, "Time point (date and time)"},
    {ValueLabel::DataContainerForWmbusProtocol, "Data container for wireless M-Bus protocol"},
    {ValueLabel::PhaseUtoU, "Phase U-to-U"},
    {ValueLabel::PhaseUtoI, "Phase U-to-I"},
    {ValueLabel::PhaseItoU, "Phase I-to-U"},
}};

// Replaces a whole word produced by splitting a label name, before its case is adjusted.
struct WordReplacement {
    std::string_view word;
    std::string_view replacement;
};

constexpr std::array<WordReplacement, 4> kWordReplacements{{
    {"Vif", "VIF"},
    {"Vife", "VIFE"},
    {"Obis", "OBIS"},
    {"Wmbus", "wireless M-Bus"},
}};

// ASCII-only tests, so the result never depends on the locale.
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word starts at an uppercase letter after a digit or a lowercase letter, or at the last capital
// of a run of capitals when a lowercase letter follows. In a name such as "ABCDef" the break falls
// before 'D'; a digit never starts a word itself.
bool starts_word(std::string_view name, std::size_t i) {
    if (i == 0 || !is_upper(name[i])) return false;
    const char before = name[i - 1];
    if (is_digit(before) || is_lower(before)) return true;
    return is_upper(before) && i + 1 < name.size() && is_lower(name[i + 1]);
}

// The first word keeps its case. A later word is kept as is only if it has no lowercase letter, as
// with acronyms; otherwise it is lowercased. The test applies to the word after replacement.
void append_word(std::string& out, std::string_view word, bool first) {
    for (const auto& row : kWordReplacements) {
        if (word == row.word) {
            word = row.replacement;
            break;
        }
    }
    if (first || std::none_of(word.begin(), word.end(), is_lower)) {
        out.append(word);
        return;
    }
    for (char c : word) out.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
}

// Digits are collected as values 0 to 9, least significant first, then emitted in reverse as
// superscript characters. The magnitude is negated in unsigned arithmetic so that the most
// negative int32 is handled. Example: -12 gives the superscript minus, then superscript 1 and
// superscript 2.
void append_superscript_power(std::string& out, std::int32_t power) {
    static constexpr std::array<std::string_view, 10> kSuperscriptDigits{
        "\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074", "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    char digits[16];
    std::size_t n = 0;
    auto magnitude = static_cast<std::uint32_t>(power < 0 ? 0u - static_cast<std::uint32_t>(power)
                                                          : static_cast<std::uint32_t>(power));
    do {
        digits[n++] = static_cast<char>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (power < 0) out.append("\u207B");
    while (n != 0) out.append(kSuperscriptDigits[static_cast<std::size_t>(digits[--n])]);
}

// Adds one at out[pos] (a decimal digit), carrying to the left; the caller leaves room.
void increment_at(std::string& out, std::size_t pos) {
    // Stops at the first digit that is not 9. The leading '0' that append_decimal_text inserts
    // guarantees that such a digit exists before pos runs past the start of the run.
    for (;;) {
        if (out[pos] != '9') {
            ++out[pos];
            return;
        }
        out[pos] = '0';
        --pos;
    }
}

// Subtracts one at out[pos]; the digits to the left are known to be large enough.
void decrement_at(std::string& out, std::size_t pos) {
    // Borrows leftwards through zeros. The caller calls this only when a non-zero digit lies at or
    // left of pos.
    for (;;) {
        if (out[pos] != '0') {
            --out[pos];
            return;
        }
        out[pos] = '9';
        --pos;
    }
}

// Turns the digit run out[base..] (an integer with `frac` fractional digits) into its
// shortest decimal text.
void finish_decimal(std::string& out, std::size_t base, std::size_t frac, bool negative) {
    // When there are no more digits than fractional places, zeros are padded on the left so that
    // one integer digit remains. Example: run "5" with frac 3 becomes "0005", which prints as
    // "0.005".
    std::size_t length = out.size() - base;
    if (length <= frac) {
        out.insert(base, frac - length + 1, '0');
        length = frac + 1;
    }
    // Trailing fractional zeros are dropped. Example: run "12300" with frac 2 becomes "123" with
    // frac 0.
    while (frac > 0 && out.back() == '0') {
        out.pop_back();
        --frac;
        --length;
    }
    // Leading integer zeros are removed, but at least one integer digit is always kept.
    const std::size_t integer_digits = length - frac;
    std::size_t zeros = 0;
    while (zeros + 1 < integer_digits && out[base + zeros] == '0') ++zeros;
    out.erase(base, zeros);
    if (frac > 0) out.insert(out.size() - frac, 1, '.');
    // A negative value that rounds to zero, such as -10 plus 10, is written as "0" without a sign.
    const bool zero = out.size() - base == 1 && out[base] == '0';
    if (negative && !zero) out.insert(base, 1, '-');
}

// Valid for any exponent. Outside 0 to 22 the result comes from std::pow.
double power_of_ten(std::int32_t exponent) {
    // Exact up to 10^22; beyond that the library's rounding serves.
    static constexpr std::array<double, 23> kExact{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return exponent >= 0 && exponent < 23 ? kExact[static_cast<std::size_t>(exponent)]
                                          : std::pow(10.0, static_cast<double>(exponent));
}

// 10^e as a double: exact table entries, and negative powers as 1 / 10^-e so that they
// are correctly rounded.
double signed_power_of_ten(std::int32_t exponent) {
    return exponent >= 0 ? power_of_ten(exponent) : 1.0 / power_of_ten(-exponent);
}

// Fixed-width zero-padded number.
void append_padded(std::string& out, std::uint16_t value, std::size_t width) {
    // A uint16 has at most 5 digits, so 8 characters are enough.
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0);
    if (n < width) out.append(width - n, '0');
    while (n != 0) out.push_back(digits[--n]);
}

// A complete calendar value becomes one quoted ISO string. Otherwise it becomes an object of its
// present parts, with words for wildcards, invalid parts and month names.
void append_calendar_json(std::string& out, std::string_view kind, const CalendarView& v) {
    json::append_key(out, "kind");
    json::append_string(out, kind);
    out.push_back(',');
    json::append_key(out, "value");

    if (calendar_is_text(v)) {
        out.push_back('"');
        append_calendar_iso_text(out, v);
        out.push_back('"');
        return;
    }

    out.push_back('{');
    bool first = true;
    // calendar_fields lists the keys alphabetically, so the object's members come out sorted.
    // Parts absent from this kind of value are skipped.
    for (const CalendarField& field : calendar_fields(v)) {
        if (field.part == nullptr) continue;
        if (!first) out.push_back(',');
        first = false;
        json::append_key(out, field.key);
        if (const std::string_view word = calendar_word(field); !word.empty()) {
            json::append_string(out, word);
        } else {
            append_decimal(out, field.part->number);
        }
    }
    out.push_back('}');
}

// JSON has no literal for NaN or infinity, so these are written as strings.
void append_real_json(std::string& out, double value) {
    if (const std::string_view word = non_finite_real_text(value); !word.empty()) {
        json::append_string(out, word);
    } else {
        json::append_double(out, value);
    }
}

// The value object always has a "kind" member, and a "value" member only where the visitor writes
// one. Scaling uses this record's exponent and additive.
void append_value_json(std::string& out, const DataRecord& record) {
    const ValueInformation& info = record.value_information;
    struct Visitor {
        std::string& out;
        const ValueInformation& info;
        void kind(std::string_view name) const {
            json::append_key(out, "kind");
            json::append_string(out, name);
        }
        // A record without data, and manufacturer data below, get a kind but no value member.
        void operator()(const NoData&) const { kind("none"); }
        void operator()(const Number& n) const {
            kind("decimal");
            out.push_back(',');
            json::append_key(out, "value");
            // Decimal texts hold only digits, '-' and '.', nothing that needs escaping.
            out.push_back('"');
            append_decimal_text(out, n.value, info.exponent, info.additive);
            out.push_back('"');
        }
        void operator()(const Real& r) const {
            kind("float");
            out.push_back(',');
            json::append_key(out, "value");
            append_real_json(out, scaled_real(r.value, info.exponent, info.additive));
        }
        void operator()(const Text& t) const {
            kind("text");
            out.push_back(',');
            json::append_key(out, "value");
            json::append_string(out, t.value);
        }
        void operator()(const Date& d) const { append_calendar_json(out, "date", calendar_view(d)); }
        void operator()(const DateTime& d) const { append_calendar_json(out, "datetime", calendar_view(d)); }
        void operator()(const DateTimeWithSeconds& d) const {
            append_calendar_json(out, "datetime", calendar_view(d));
        }
        void operator()(const ManufacturerSpecificData&) const { kind("manufacturer_specific"); }
    };
    out.push_back('{');
    std::visit(Visitor{out, info}, record.value);
    out.push_back('}');
}

}  // namespace

// A label in the fixed table uses its text. Any other label name is split at starts_word
// boundaries into words, which are joined by single spaces.
void append_quantity_text(std::string& out, ValueLabel label) {
    for (const auto& row : kFixedQuantities) {
        if (row.label == label) {
            out.append(row.text);
            return;
        }
    }
    const std::string_view name = value_label_name(label);
    std::size_t word_start = 0;
    // The loop runs to i == size so that the last word is flushed. Index 0 never starts a new
    // word, so the first word always begins there.
    for (std::size_t i = 1; i <= name.size(); ++i) {
        if (i == name.size() || starts_word(name, i)) {
            if (word_start != 0) out.push_back(' ');
            append_word(out, name.substr(word_start, i - word_start), word_start == 0);
            word_start = i;
        }
    }
}

std::string quantity_text(ValueLabel label) {
    std::string out;
    append_quantity_text(out, label);
    return out;
}

// Code form is used only when every factor has a unit code. Codes are joined with '.' and powers
// other than 1 are written as signed decimals, so codes a and b with powers 1 and -1 give "a.b-1".
// Otherwise display names are concatenated with superscript powers. An empty span appends nothing.
void append_unit_text(std::string& out, std::span<const UnitFactor> units) {
    const bool coded = std::all_of(units.begin(), units.end(),
                                   [](const UnitFactor& f) { return !unit_code(f.unit).empty(); });
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitFactor& factor = units[i];
        if (coded) {
            if (i != 0) out.push_back('.');
            out.append(unit_code(factor.unit));
            if (factor.power != 1) append_signed_decimal(out, factor.power);
        } else {
            out.append(unit_display_name(factor.unit));
            if (factor.power != 1) append_superscript_power(out, factor.power);
        }
    }
}

// nullopt rather than an empty string when there are no units, so callers can leave out the unit.
std::optional<std::string> unit_text(std::span<const UnitFactor> units) {
    if (units.empty()) return std::nullopt;
    std::string out;
    append_unit_text(out, units);
    return out;
}

// Computes number × 10^exponent (+ 10^additive) exactly as a decimal string, with no floating
// point.
void append_decimal_text(std::string& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive) {
    std::array<char, WideInteger::kMaxDigits> digits;
    const std::size_t count = number.magnitude_digits(digits);
    bool negative = number.negative();
    const std::size_t base = out.size();

    // Work on the integer number × 10^(exponent + frac), with `frac` fractional digits.
    const std::int64_t e = exponent;
    // frac is large enough that both 10^exponent and 10^additive fall on whole digits of the run.
    // This keeps e + frac and m non-negative. Example: 1234 with exponent -3 gives frac 3 and run
    // "1234", which becomes "1.234". With exponent 2 the run is "123400".
    std::int64_t frac = std::max<std::int64_t>(0, -e);
    if (additive) frac = std::max<std::int64_t>(frac, -static_cast<std::int64_t>(*additive));
    out.append(digits.data(), count);
    out.append(static_cast<std::size_t>(e + frac), '0');

    if (additive) {
        // Add ±10^m to the digit run, m counted from its right end.
        const auto m = static_cast<std::size_t>(*additive + frac);
        // A leading zero takes a carry; the run must also reach the digit at m.
        out.insert(base, 1, '0');
        // Pads on the left so that the digit at m and one carry digit above it exist.
        if (out.size() - base < m + 2) out.insert(base, m + 2 - (out.size() - base), '0');
        const std::size_t pos = out.size() - 1 - m;
        if (!negative) {
            increment_at(out, pos);
        } else if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(base),
                               out.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                               [](char c) { return c != '0'; })) {
            // Example: -25 plus 10^1. The run is "025" and pos is 1; decrementing gives "015",
            // which finishes as "-15". Likewise -10 plus 10 gives zero, which finishes unsigned.
            decrement_at(out, pos);  // |number| >= 10^m: stays negative (or zero)
        } else {
            // 0 < |number| < 10^m: the result is 10^m - |number|, positive.
            for (std::size_t i = pos + 1; i < out.size(); ++i) out[i] = static_cast<char>('9' - (out[i] - '0'));
            increment_at(out, out.size() - 1);
            negative = false;
        }
    }
    finish_decimal(out, base, static_cast<std::size_t>(frac), negative);
}

std::string decimal_text(const WideInteger& number, std::int32_t exponent, std::optional<std::int32_t> additive) {
    std::string out;
    append_decimal_text(out, number, exponent, additive);
    return out;
}

// Non-finite inputs pass through unchanged. A negative exponent divides by an exact power of ten
// rather than multiplying by an inexact one, so 1234 with exponent -3 gives the correctly rounded
// 1.234.
double scaled_real(double value, std::int32_t exponent, std::optional<std::int32_t> additive) {
    if (!std::isfinite(value)) return value;
    double scaled = exponent >= 0 ? value * power_of_ten(exponent) : value / power_of_ten(-exponent);
    if (additive) scaled += signed_power_of_ten(*additive);
    return scaled;
}

// Gives the same kind names that append_value_json writes.
std::string_view value_kind_text(const DataValue& value) {
    struct Visitor {
        std::string_view operator()(const NoData&) const { return "none"; }
        std::string_view operator()(const Number&) const { return "decimal"; }
        std::string_view operator()(const Real&) const { return "float"; }
        std::string_view operator()(const Text&) const { return "text"; }
        std::string_view operator()(const Date&) const { return "date"; }
        std::string_view operator()(const DateTime&) const { return "datetime"; }
        std::string_view operator()(const DateTimeWithSeconds&) const { return "datetime"; }
        std::string_view operator()(const ManufacturerSpecificData&) const { return "manufacturer_specific"; }
    };
    return std::visit(Visitor{}, value);
}

// Empty for a finite value; callers test empty() to choose between the word and a number.
std::string_view non_finite_real_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "positive_infinity" : "negative_infinity";
    return {};
}

// Views hold pointers into the value, so a view must not outlive the value. Parts that a kind
// lacks stay null.
CalendarView calendar_view(const Date& d) { return {&d.day, &d.month, &d.year}; }
CalendarView calendar_view(const DateTime& d) { return {&d.day, &d.month, &d.year, &d.hour, &d.minute}; }
CalendarView calendar_view(const DateTimeWithSeconds& d) {
    return {&d.day, &d.month, &d.year, &d.hour, &d.minute, &d.second};
}

std::optional<CalendarView> calendar_view(const DataValue& value) {
    if (const auto* d = std::get_if<Date>(&value)) return calendar_view(*d);
    if (const auto* d = std::get_if<DateTime>(&value)) return calendar_view(*d);
    if (const auto* d = std::get_if<DateTimeWithSeconds>(&value)) return calendar_view(*d);
    return std::nullopt;
}

// A date-only view passes because its hour and minute are null.
bool calendar_is_text(const CalendarView& v) {
    // A wildcard second is read as second zero; every other part must be a number.
    const std::array<const DatePart*, 5> must_be_numbers{v.day, v.month, v.year, v.hour, v.minute};
    return std::all_of(must_be_numbers.begin(), must_be_numbers.end(),
                       [](const DatePart* p) { return p == nullptr || p->is_number(); });
}

// Requires that calendar_is_text holds: year, month and day are present numbers, and a present
// hour comes with a minute. A wildcard or absent second is written as 00, for example
// "2009-02-01T13:05:00".
void append_calendar_iso_text(std::string& out, const CalendarView& v) {
    append_padded(out, v.year->number, 4);
    out.push_back('-');
    append_padded(out, v.month->number, 2);
    out.push_back('-');
    append_padded(out, v.day->number, 2);
    if (v.hour != nullptr) {
        out.push_back('T');
        append_padded(out, v.hour->number, 2);
        out.push_back(':');
        append_padded(out, v.minute->number, 2);
        out.push_back(':');
        append_padded(out, (v.second != nullptr && v.second->is_number()) ? v.second->number : 0, 2);
    }
}

// Alphabetical key order sets the JSON member order. Only the month is flagged for names.
std::array<CalendarField, 6> calendar_fields(const CalendarView& v) {
    return {{{"day", v.day, false},
             {"hour", v.hour, false},
             {"minute", v.minute, false},
             {"month", v.month, true},
             {"second", v.second, false},
             {"year", v.year, false}}};
}

// Returns "every" or "invalid" for those states, or a month name for months 1 to 12. It returns
// empty for any other number, including months outside 1 to 12, which callers then write as
// digits. field.part must not be null.
std::string_view calendar_word(const CalendarField& field) {
    static constexpr std::array<std::string_view, 12> kMonthNames{
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    const DatePart& part = *field.part;
    switch (part.state) {
        case DatePart::State::Every: return "every";
        case DatePart::State::Invalid: return "invalid";
        case DatePart::State::Number: break;
    }
    if (field.is_month && part.number >= 1 && part.number <= 12) return kMonthNames[part.number - 1];
    return {};
}

// Members appear in this fixed order. A special-function record has no VIB, so its quantities
// array is empty and it has no unit member. A record with a VIB but no units also has no unit
// member.
void append_record_element_json(std::string& out, const DataRecord& record, std::size_t index) {
    out.push_back('{');
    json::append_key(out, "index");
    append_decimal(out, index);
    out.push_back(',');
    json::append_key(out, "function");
    json::append_string(out, record.function_text());
    out.push_back(',');
    json::append_key(out, "storage_number");
    append_decimal(out, record.storage_number);
    out.push_back(',');
    json::append_key(out, "tariff");
    append_decimal(out, record.tariff);
    out.push_back(',');
    json::append_key(out, "subunit");
    append_decimal(out, record.subunit);
    out.push_back(',');

    // Quantity and unit texts come from fixed tables without quotes, backslashes or
    // control characters, so they are written straight between quotes.
    json::append_key(out, "quantities");
    out.push_back('[');
    if (record.has_vib()) {
        bool first = true;
        for (ValueLabel label : record.value_information.labels) {
            if (!first) out.push_back(',');
            first = false;
            out.push_back('"');
            append_quantity_text(out, label);
            out.push_back('"');
        }
    }
    out.append("],");

    json::append_key(out, "value");
    append_value_json(out, record);
    out.push_back(',');

    if (record.has_vib() && !record.value_information.units.empty()) {
        json::append_key(out, "unit");
        out.push_back('"');
        append_unit_text(out, record.value_information.units.span());
        out.append("\",");
    }

    json::append_key(out, "data_coding");
    json::append_string(out, record.data_coding_text());
    out.push_back(',');
    json::append_key(out, "header_hex");
    out.push_back('"');
    append_hex_spaced(out, record.header);
    out.append("\",");
    json::append_key(out, "data_hex");
    out.push_back('"');
    append_hex_spaced(out, record.data);
    out.append("\"}");
}

void append_record_elements_json(std::string& out, const std::vector<DataRecord>& records) {
    out.push_back('[');
    // The index written is the record's position in the vector, counted from 0.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out.push_back(',');
        append_record_element_json(out, records[i], i);
    }
    out.push_back(']');
}

}  // namespace vovudiza
