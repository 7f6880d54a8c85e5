/*
 * Turns decoded value information into the texts of a record: quantity names, unit strings, exact
 * decimal values and scaled reals. Quantity names are built once at compile time by splitting each
 * CamelCase label name from vif_tables into words, with a few fixed texts and acronym
 * replacements, and are stored back to back in one char array with an offset per label, which
 * quantity_text_view slices. Units are written either as codes joined by "." or as display names
 * with superscript powers, and one style is chosen for the whole list. Decimal text is worked out
 * exactly on a string of digits, and the TextBuffer overload has a fast path for 64-bit values
 * that falls back to the string routine.
 */
#include "core/records/value_texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/records/records.hpp"
#include "core/records/vif_tables.hpp"

namespace vovudiza {

namespace {

// A label whose quantity text is given outright instead of being derived from its name;
// write_quantity_text looks here before it splits any name.
struct FixedQuantity {
    ValueLabel label;
    std::string_view text;
};

// Splitting would turn PhaseUtoU into "Phase uto U": the capitals after 'e' and 'o' start words,
// "Uto" is lowercased and the lone "U" is kept. These rows replace such results, and DateTime and
// DateTimeWithSeconds map to the same text.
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

// A whole word that is swapped for another text before the casing rule of append_word is applied.
struct WordReplacement {
    std::string_view word;
    std::string_view replacement;
};

// Matching is on whole words as starts_word cuts them, so the first word of
// VifContainsUncorrectedUnitOrValue becomes "VIF", giving "VIF contains uncorrected unit or
// value". A replacement that holds lowercase letters is still lowercased when it is not the first
// word.
constexpr std::array<WordReplacement, 4> kWordReplacements{{
    {"Vif", "VIF"},
    {"Vife", "VIFE"},
    {"Obis", "OBIS"},
    {"Wmbus", "wireless M-Bus"},
}};

// ASCII-only tests that can run in constant evaluation, which the <cctype> functions cannot;
// is_lower is also passed as a predicate to none_of.
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An uppercase letter at i > 0 begins a word after a digit or a lowercase letter, or when it ends
// a run of capitals and a lowercase letter follows. "RFPowerLevel" splits as RF / Power / Level;
// in "AtPhaseL1" the digit never starts a word, giving At / Phase / L1. Index 0 always returns
// false.
constexpr bool starts_word(std::string_view name, std::size_t i) {
    if (i == 0 || !is_upper(name[i])) return false;
    const char before = name[i - 1];
    if (is_digit(before) || is_lower(before)) return true;
    return is_upper(before) && i + 1 < name.size() && is_lower(name[i + 1]);
}

// Each word after the first is lowercased unless it has no lowercase letter at all, so acronyms
// such as "RF", "HCA" or "L1" keep their capitals; the first word keeps its case.
template <typename Out>
constexpr void append_word(Out& out, std::string_view word, bool first) {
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

// Writes the power in Unicode superscripts: -1 gives "⁻¹" and 12 gives "¹²". Digits are collected
// least significant first as values 0 to 9 and emitted in reverse; the magnitude is taken in
// uint32 so that negating INT32_MIN cannot overflow, and its at most ten digits fit the 16-slot
// buffer.
template <typename Out>
void append_superscript_power(Out& out, std::int32_t power) {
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
    // Trailing 9s become 0s as the carry walks left with no bound check, so a digit other than 9
    // must exist to the left of pos; append_decimal_text inserts a leading zero for this.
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
    // Zeros become 9s until a nonzero digit is lowered; the caller has checked that one exists at
    // or left of pos.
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
    // Example: the run "42" with frac 3 is padded to "0042", nothing is trimmed, and the point
    // goes before the last three digits: "0.042". The run "1500" with frac 2 loses its two
    // fractional zeros and becomes "15". Padding first guarantees at least one integer digit,
    // leading integer zeros are cut down to one, and a result of "0" gets no minus sign.
    std::size_t length = out.size() - base;
    if (length <= frac) {
        out.insert(base, frac - length + 1, '0');
        length = frac + 1;
    }
    while (frac > 0 && out.back() == '0') {
        out.pop_back();
        --frac;
        --length;
    }
    const std::size_t integer_digits = length - frac;
    std::size_t zeros = 0;
    while (zeros + 1 < integer_digits && out[base + zeros] == '0') ++zeros;
    out.erase(base, zeros);
    if (frac > 0) out.insert(out.size() - frac, 1, '.');
    const bool zero = out.size() - base == 1 && out[base] == '0';
    if (negative && !zero) out.insert(base, 1, '-');
}

// Exponents 0 to 22 come from the table; negative and larger exponents go to std::pow.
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

// A template so that the same code runs at compile time into a ConstexprWriter. The scan starts at
// 1 because position 0 never begins a new word; each word start, and the end of the name, flushes
// the word before it, with a space in front unless it is the first word.
template <typename Out>
constexpr void write_quantity_text(Out& out, ValueLabel label) {
    for (const auto& row : kFixedQuantities) {
        if (row.label == label) {
            out.append(row.text);
            return;
        }
    }
    const std::string_view name = vif_tables::kLabelNames[static_cast<std::size_t>(label)].name;
    std::size_t word_start = 0;
    for (std::size_t i = 1; i <= name.size(); ++i) {
        if (i == name.size() || starts_word(name, i)) {
            if (word_start != 0) out.push_back(' ');
            append_word(out, name.substr(word_start, i - word_start), word_start == 0);
            word_start = i;
        }
    }
}

// Every label's quantity text, worked out at compile time: the walk copies them.
struct QuantityTexts {
    // All quantity texts back to back; the static_assert below checks that they fit.
    std::array<char, 8192> chars{};
    // Label i's text spans offsets[i] up to offsets[i + 1], the extra last entry marking the end;
    // 16 bits suffice because the total stays below 8192.
    std::array<std::uint16_t, kValueLabelCount + 1> offsets{};
};

// Offers only the push_back and append that write_quantity_text calls, writing through a pointer
// into the table's array.
struct ConstexprWriter {
    std::array<char, 8192>* chars;
    std::size_t size = 0;
    constexpr void push_back(char c) { (*chars)[size++] = c; }
    constexpr void append(std::string_view text) {
        for (char c : text) push_back(c);
    }
};

// Offsets are recorded in enum order, which relies on kLabelNames being indexed by label value.
constexpr QuantityTexts build_quantity_texts() {
    QuantityTexts table;
    ConstexprWriter writer{&table.chars};
    for (std::size_t i = 0; i < kValueLabelCount; ++i) {
        table.offsets[i] = static_cast<std::uint16_t>(writer.size);
        write_quantity_text(writer, static_cast<ValueLabel>(i));
    }
    table.offsets[kValueLabelCount] = static_cast<std::uint16_t>(writer.size);
    return table;
}

constexpr QuantityTexts kQuantityTexts = build_quantity_texts();
static_assert(kQuantityTexts.offsets[kValueLabelCount] < kQuantityTexts.chars.size());
// The built texts are checked to need no JSON escaping, so callers can write them raw.
static_assert(json::needs_no_escape(std::string_view(kQuantityTexts.chars.data(),
                                                     kQuantityTexts.offsets[kValueLabelCount])));

}  // namespace

// label must be below kValueLabelCount; the view points into static storage and stays valid.
std::string_view quantity_text_view(ValueLabel label) {
    const auto i = static_cast<std::size_t>(label);
    return {kQuantityTexts.chars.data() + kQuantityTexts.offsets[i],
            static_cast<std::size_t>(kQuantityTexts.offsets[i + 1] - kQuantityTexts.offsets[i])};
}

// A single factor without a code switches the whole list to display names. {Metre 3, Hour -1}
// gives "m3.h-1", while {Metre 3, Revolution -1} gives "m³revolution⁻¹" because Revolution has no
// code. A power of 1 is never written, and an empty list writes nothing.
template <typename Out>
void append_unit_text(Out& out, std::span<const UnitFactor> units) {
    const bool coded =
        std::all_of(units.begin(), units.end(), [](const UnitFactor& f) { return !unit_code(f.unit).empty(); });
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

// Explicit instantiations for the two Out types the header allows, since the template body is
// defined only here.
template void append_unit_text(std::string&, std::span<const UnitFactor>);
template void append_unit_text(TextBuffer&, std::span<const UnitFactor>);

// A plain-text VIF that carries no unit bytes counts as having no plain-text unit.
bool has_plain_text_unit(const DataRecord& record) {
    return record.has_vib() && record.value_information.kind == VifKind::PlainText && !record.plain_text.empty();
}

bool has_record_unit(const DataRecord& record) {
    return record.has_vib() && (has_plain_text_unit(record) || !record.value_information.units.empty());
}

// The plain-text bytes are appended in reverse, and "." is added only when unit factors follow.
void append_record_unit(std::string& out, const DataRecord& record) {
    if (!record.has_vib()) return;
    const auto units = record.value_information.units.span();
    if (has_plain_text_unit(record)) {
        out.append(record.plain_text.rbegin(), record.plain_text.rend());
        if (units.empty()) return;
        out.push_back('.');
    }
    append_unit_text(out, units);
}

// Example: 5 with exponent -1 and additive -3 gives frac 3 and the run "500" (0.500); m is 0, the
// leading zero makes "0500", the digit at pos 3 is incremented to "0501", and finish_decimal gives
// "0.501". frac is large enough for both number × 10^exponent and 10^additive to be whole in units
// of 10^-frac, so e + frac is never negative; int64 keeps -exponent from overflowing.
void append_decimal_text(std::string& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive) {
    std::array<char, WideInteger::kMaxDigits> digits;
    const std::size_t count = number.magnitude_digits(digits);
    bool negative = number.negative();
    const std::size_t base = out.size();

    // Work on the integer number × 10^(exponent + frac), with `frac` fractional digits.
    const std::int64_t e = exponent;
    std::int64_t frac = std::max<std::int64_t>(0, -e);
    if (additive) frac = std::max<std::int64_t>(frac, -static_cast<std::int64_t>(*additive));
    out.append(digits.data(), count);
    out.append(static_cast<std::size_t>(e + frac), '0');

    if (additive) {
        // Add ±10^m to the digit run, m counted from its right end.
        const auto m = static_cast<std::size_t>(*additive + frac);
        // A leading zero takes a carry; the run must also reach the digit at m.
        out.insert(base, 1, '0');
        // Positions 0 to m need m + 1 digits, plus the leading digit that takes a carry.
        if (out.size() - base < m + 2) out.insert(base, m + 2 - (out.size() - base), '0');
        const std::size_t pos = out.size() - 1 - m;
        if (!negative) {
            increment_at(out, pos);
        } else if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(base),
                               out.begin() + static_cast<std::ptrdiff_t>(pos) + 1, [](char c) { return c != '0'; })) {
            decrement_at(out, pos);  // |number| >= 10^m: stays negative (or zero)
        } else {
            // 0 < |number| < 10^m: the result is 10^m - |number|, positive.
            for (std::size_t i = pos + 1; i < out.size(); ++i) out[i] = static_cast<char>('9' - (out[i] - '0'));
            // The digits right of pos now hold the nines' complement, and adding one yields 10^m -
            // |number|: for -5 + 10^1 the run "005" becomes "004" and then "005", printed "5".
            increment_at(out, out.size() - 1);
            negative = false;
        }
    }
    finish_decimal(out, base, static_cast<std::size_t>(frac), negative);
}

void append_decimal_text(TextBuffer& out, const WideInteger& number, std::int32_t exponent,
                         std::optional<std::int32_t> additive) {
    constexpr std::int32_t kFastExponent = 24;
    // Additive corrections, values beyond int64 and exponents of magnitude 24 or more take the
    // exact string routine.
    if (additive || !number.fits_int64() || exponent <= -kFastExponent || exponent >= kFastExponent) {
        out.append_through_string([&](std::string& text) { append_decimal_text(text, number, exponent, additive); });
        return;
    }
    // The common case, a 64-bit integer with a small exponent, without the general digit work.
    const std::int64_t value = number.low64();
    // Negating in unsigned arithmetic keeps INT64_MIN valid.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Zero prints "0" whatever the exponent.
    if (magnitude == 0) {
        out.push_back('0');
        return;
    }
    char digits[24];
    std::size_t length =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    // Room for the sign, all digits, up to 23 padding zeros and the "0." prefix.
    char* p = out.reserve_more(length + 2 * kFastExponent + 4);
    std::size_t at = 0;
    if (value < 0) p[at++] = '-';
    if (exponent >= 0) {
        std::memcpy(p + at, digits, length);
        at += length;
        std::memset(p + at, '0', static_cast<std::size_t>(exponent));
        at += static_cast<std::size_t>(exponent);
    } else {
        // Zeros at the end of the fraction go; at least one digit is not zero.
        auto frac = static_cast<std::size_t>(-exponent);
        // Example: 1500 at exponent -2 loses both zeros, leaving "15" with frac 0.
        while (frac > 0 && digits[length - 1] == '0') {
            --length;
            --frac;
        }
        // Example: 12345 at exponent -2 has digits left of the point and prints "123.45".
        if (length > frac) {
            std::memcpy(p + at, digits, length - frac);
            at += length - frac;
            if (frac > 0) {
                p[at++] = '.';
                std::memcpy(p + at, digits + length - frac, frac);
                at += frac;
            }
        } else {
            // Example: 42 at exponent -3 prints "0.", one zero and "42": "0.042".
            p[at++] = '0';
            p[at++] = '.';
            std::memset(p + at, '0', frac - length);
            at += frac - length;
            std::memcpy(p + at, digits, length);
            at += length;
        }
    }
    out.commit(at);
}

double scaled_real(double value, std::int32_t exponent, std::optional<std::int32_t> additive) {
    if (!std::isfinite(value)) return value;
    // A negative exponent divides by the exact power instead of multiplying by an inexact 10^-e.
    double scaled = exponent >= 0 ? value * power_of_ten(exponent) : value / power_of_ten(-exponent);
    // The additive correction is applied after scaling.
    if (additive) scaled += signed_power_of_ten(*additive);
    return scaled;
}

// An empty view means the value is finite.
std::string_view non_finite_value_name(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "positive_infinity" : "negative_infinity";
    return {};
}

}  // namespace vovudiza
