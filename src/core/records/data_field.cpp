/*
 * Decodes a record's data field, chosen by its coding, into a typed value and writes such values
 * as display text. decode_data_field takes the fixed length from kCodings, or hands
 * variable-length fields to the LVAR reader. It returns the value together with the number of
 * bytes consumed, so the record loop can go on to the next record. WideInteger keeps integers
 * wider than 64 bits as 32-bit limbs, least significant first, with the sign carried through the
 * upper limbs. append_value_display_text visits a DataValue and writes it as text: dates as
 * day/Mon/year and numbers in positional decimal form.
 */
#include "core/records/data_field.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/json_writer.hpp"

namespace vovudiza {

namespace {

// One row per DataCoding. A length of 0 belongs to codings that take no bytes here, or whose
// length the field itself gives (variable length, special function); decode_data_field handles
// those codings before it reads this column.
struct CodingRow {
    std::string_view name;
    std::uint8_t length;  // fixed data-field length in bytes
};

// Indexed by DataCoding.
constexpr std::array<CodingRow, 19> kCodings{{
    {"No data", 0},
    {"8-bit integer", 1},
    {"16-bit integer", 2},
    {"24-bit integer", 3},
    {"32-bit integer", 4},
    {"32-bit real", 4},
    {"48-bit integer", 6},
    {"64-bit integer", 8},
    {"Selection for readout", 0},
    {"2-digit BCD", 1},
    {"4-digit BCD", 2},
    {"6-digit BCD", 3},
    {"8-digit BCD", 4},
    {"Variable length", 0},
    {"12-digit BCD", 6},
    {"Special function", 0},
    {"Date (type G)", 2},
    {"Date and time (type F)", 4},
    {"Date and time (type I)", 6},
}};

// Coding names are written into JSON without escaping.
static_assert(std::all_of(kCodings.begin(), kCodings.end(),
                          [](const CodingRow& r) { return json::needs_no_escape(r.name); }));

// LVAR bytes 0xCA-0xCF, 0xDA-0xDF and 0xF7-0xFF match no form in decode_variable_length and end in
// an Unimplemented error with this text.
constexpr std::string_view kReservedLvarFeature = "Variable length parsing for reserved length values";

// BCD digits, least significant byte first (or last byte first when the meter sends
// high byte first). An 0xF in the most significant nibble flips the sign. At most
// 9 bytes (18 digits), so the value fits a signed 64-bit integer exactly. Nothing
// for any other digit above 9.
std::optional<std::int64_t> decode_bcd(ByteSpan field, bool high_byte_first, bool negative) {
    // Digits accumulate from the most significant one down. Example: bytes {0x34, 0x12}, low byte
    // first, read 0x12 and then 0x34, giving 1, 12, 123, 1234.
    std::uint64_t value = 0;
    const std::size_t n = field.size();
    for (std::size_t k = 0; k < n; ++k) {
        // k walks from the most significant byte down.
        const std::uint8_t byte = high_byte_first ? field[k] : field[n - 1 - k];
        const std::uint8_t high = byte >> 4;
        const std::uint8_t low = byte & 0x0F;
        // Only the high nibble of the first byte read may be 0xF; in any other place 0xF is an
        // invalid digit. When the caller already passed negative (LVAR 0xD0-0xD9), the flip makes
        // the value positive again.
        if (k == 0 && high == 0x0F) {
            negative = !negative;
        } else if (high > 9) {
            return std::nullopt;
        } else {
            value = value * 10 + high;
        }
        if (low > 9) return std::nullopt;
        value = value * 10 + low;
    }
    const auto magnitude = static_cast<std::int64_t>(value);
    return negative ? -magnitude : magnitude;
}

// Well-formed UTF-8 as Unicode defines it (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        // Lead bytes 0xC0 and 0xC1 would give only overlong two-byte forms. 0x80-0xBF are stray
        // continuation bytes, and 0xF5 and above lie beyond U+10FFFF, so all of these reach the
        // final else and fail.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            // Only the second byte's range is narrowed. For 0xE0 it must be at least 0xA0, which
            // rules out overlong forms; for 0xED it must be at most 0x9F, which rules out the
            // surrogates.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            // For 0xF0 the second byte must be at least 0x90, which rules out overlong four-byte
            // forms; for 0xF4 it must be at most 0x8F, which caps the value at U+10FFFF.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails. Writing the test as a subtraction keeps
        // it within range because i < n.
        if (n - i - 1 < extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            const std::uint8_t min = k == 1 ? lo : 0x80;
            const std::uint8_t max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Text travels last character first; bytes that are not UTF-8 are read as ISO 8859-1.
Text decode_text(ByteSpan field) {
    Text text;
    text.value.assign(field.rbegin(), field.rend());
    if (is_valid_utf8(text.value)) return text;
    // Each ISO 8859-1 byte is the code point of the same number, so bytes of 0x80 and above become
    // two UTF-8 bytes. Example: 0xE9 becomes 0xC3 0xA9. Two output bytes per input byte is the
    // most this can need.
    std::string latin1;
    latin1.reserve(field.size() * 2);
    for (auto it = field.rbegin(); it != field.rend(); ++it) {
        const std::uint8_t b = *it;
        if (b < 0x80) {
            latin1.push_back(static_cast<char>(b));
        } else {
            latin1.push_back(static_cast<char>(0xC0 | (b >> 6)));
            latin1.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    text.value = std::move(latin1);
    return text;
}

constexpr DatePart date_number(std::uint16_t n) { return {DatePart::State::Number, n}; }
constexpr DatePart date_every() { return {DatePart::State::Every, 0}; }

// A part equal to `every` is the coding's wildcard and reads as "Every"; any other value is kept
// as a number.
DatePart wildcard_if(std::uint8_t value, std::uint8_t every) {
    return value == every ? date_every() : date_number(value);
}

// Day, month and year of a type G pair (also the date half of types F and I).
Date decode_date_g(std::uint8_t b0, std::uint8_t b1) {
    Date d;
    // A day of 0 is the wildcard. Days 1-31 are kept as they are, without checking them against
    // the month.
    d.day = wildcard_if(b0 & 0x1F, 0);
    const std::uint8_t month = b1 & 0x0F;
    // Month 0 and months 13-15 are marked Invalid rather than rejected, so the record still
    // decodes.
    d.month = (month >= 1 && month <= 12) ? date_number(month) : DatePart{DatePart::State::Invalid, 0};
    // The seven year bits are split across the pair: bits 0-2 come from b0 bits 5-7 and bits 3-6
    // come from b1 bits 4-7. Example: b1 = 0x30 and b0 high bits 000 give (0x30 >> 1) & 0x78 = 24,
    // which is the year 2024.
    const auto year = static_cast<std::uint8_t>(((b1 >> 1) & 0x78) | (b0 >> 5));
    // Year 127 is the wildcard, so numeric years run from 2000 to 2126.
    d.year = year == 127 ? date_every() : date_number(static_cast<std::uint16_t>(2000 + year));
    return d;
}

// Byte 0 holds the minute in its low six bits and byte 1 the hour in its low five; 63 and 31 are
// their wildcards. Bytes 2-3 are a type G date.
DateTime decode_date_time_f(ByteSpan b) {
    const Date date = decode_date_g(b[2], b[3]);
    return {date.day, date.month, date.year, wildcard_if(b[1] & 0x1F, 31), wildcard_if(b[0] & 0x3F, 63)};
}

// Bytes 0, 1 and 2 give second, minute and hour, and bytes 3-4 the date. A sixth byte, when
// present, is consumed but not read here.
DateTimeWithSeconds decode_date_time_i(ByteSpan b) {
    const Date date = decode_date_g(b[3], b[4]);
    return {date.day,
            date.month,
            date.year,
            wildcard_if(b[2] & 0x1F, 31),
            wildcard_if(b[1] & 0x3F, 63),
            wildcard_if(b[0] & 0x3F, 63)};
}

// An invalid digit keeps the field's length, so the record loop goes on after it.
DecodedField decode_bcd_field(ByteSpan field, bool high_byte_first, bool negative, std::size_t length) {
    const auto bcd = decode_bcd(field, high_byte_first, negative);
    if (!bcd) return DecodedField{InvalidBcd{}, length};
    return DecodedField{Number{WideInteger::from_int64(*bcd)}, length};
}

std::expected<DecodedField, DataRecordError> decode_variable_length(ByteSpan bytes, bool high_byte_first) {
    if (bytes.empty()) return std::unexpected(DataRecordError::insufficient());
    const std::uint8_t lvar = bytes[0];
    enum class Form { Text, PositiveBcd, NegativeBcd, Binary } form;
    std::size_t n = 0;
    // Example: LVAR 0x05 is five bytes of text, 0xC3 is three bytes of positive BCD and 0xD3 three
    // of negative BCD.
    if (lvar <= 0xBF) {
        form = Form::Text;
        n = lvar;
    } else if (lvar >= 0xC0 && lvar <= 0xC9) {
        form = Form::PositiveBcd;
        n = lvar - 0xC0u;
    } else if (lvar >= 0xD0 && lvar <= 0xD9) {
        form = Form::NegativeBcd;
        n = lvar - 0xD0u;
    } else if (lvar >= 0xE0 && lvar <= 0xEF) {
        form = Form::Binary;
        n = lvar - 0xE0u;
    } else if (lvar >= 0xF0 && lvar <= 0xF4) {
        form = Form::Binary;
        // Binary lengths step by four bytes: 0xF0 gives 4 × 4 = 16 bytes and 0xF4 gives 32.
        n = 4u * (lvar - 0xECu);
    } else if (lvar == 0xF5) {
        form = Form::Binary;
        n = 48;
    } else if (lvar == 0xF6) {
        form = Form::Binary;
        n = 64;
    } else {
        return std::unexpected(
            DataRecordError::wrap({DataInformationError::Kind::Unimplemented, kReservedLvarFeature}));
    }
    // bytes is not empty here, so bytes.size() - 1 cannot wrap.
    if (bytes.size() - 1 < n) return std::unexpected(DataRecordError::insufficient());
    const ByteSpan field = bytes.subspan(1, n);
    switch (form) {
        // The consumed length counts the LVAR byte as well as the n field bytes.
        case Form::Text: return DecodedField{decode_text(field), n + 1};
        case Form::PositiveBcd: return decode_bcd_field(field, high_byte_first, false, n + 1);
        case Form::NegativeBcd: return decode_bcd_field(field, high_byte_first, true, n + 1);
        case Form::Binary: break;
    }
    // A binary field keeps only its first kMaxBytes bytes as the number; the consumed length is
    // still all n + 1 bytes.
    return DecodedField{Number{WideInteger::from_le_bytes(field)}, n + 1};
}

void append_date_part(std::string& out, const DatePart& part) {
    switch (part.state) {
        case DatePart::State::Number: append_decimal(out, part.number); break;
        case DatePart::State::Every: out.append("Every"); break;
        case DatePart::State::Invalid: out.append("Invalid"); break;
    }
}

void append_display_date(std::string& out, const DatePart& day, const DatePart& month, const DatePart& year) {
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    append_date_part(out, day);
    out.push_back('/');
    // The range check keeps the index within the twelve names. A month that is not a number is
    // written as "Every" or "Invalid".
    if (month.is_number() && month.number >= 1 && month.number <= 12) {
        out.append(kMonths[month.number - 1]);
    } else {
        append_date_part(out, month);
    }
    out.push_back('/');
    append_date_part(out, year);
}

// Type F has no seconds and shows ":00".
void append_display_date_time(std::string& out, const DatePart& day, const DatePart& month, const DatePart& year,
                              const DatePart& hour, const DatePart& minute, const DatePart* second) {
    append_display_date(out, day, month, year);
    out.push_back(' ');
    append_date_part(out, hour);
    out.push_back(':');
    append_date_part(out, minute);
    out.push_back(':');
    if (second != nullptr) {
        append_date_part(out, *second);
    } else {
        out.append("00");
    }
}

// Shortest round-trip digits in positional form, "NaN", "inf", "-inf". The digits come
// from the scientific form: the fixed form of a large integral double would write all
// of its exact digits (1e20 as a 32-bit real: 100000002004087734272, not ...730000).
void append_display_double(std::string& out, double value) {
    if (append_non_finite_text(out, value)) return;
    // Large enough for the longest scientific form of a double, sign and three-digit exponent
    // included.
    char buf[40];  // "-d.dddddddddddddddde-308"
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    char digits[20];
    std::size_t count = 0;
    for (char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }
    int exponent = 0;
    // The exponent's '+' is skipped because std::from_chars does not accept a leading plus sign.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // The value is 0.d1d2... x 10^(exponent + 1): `point` digits stand before the point.
    const int point = exponent + 1;
    // Example: 1.5e-3 gives digits "15" and point -2, which is written "0.0015". 1.234e2 gives
    // point 3, written "123.4". 2e20 gives "2" followed by 20 zeros.
    const auto n = static_cast<int>(count);
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, count);
    } else if (point >= n) {
        out.append(digits, count);
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits + point, count - static_cast<std::size_t>(point));
    }
}

}  // namespace

std::string_view data_coding_name(DataCoding coding) {
    // A coding value past the table's end is named as a special function.
    const auto i = static_cast<std::size_t>(coding);
    return i < kCodings.size() ? kCodings[i].name
                               : kCodings[static_cast<std::size_t>(DataCoding::SpecialFunction)].name;
}

WideInteger WideInteger::from_int64(std::int64_t value) {
    WideInteger w;
    const auto u = static_cast<std::uint64_t>(value);
    // Filling every limb with the sign first sign-extends the value; the low two limbs then get
    // its 64 bits. Example: -1 leaves all limbs at 0xFFFFFFFF.
    const std::uint32_t fill = value < 0 ? 0xFFFFFFFFu : 0;
    w.limbs_.fill(fill);
    w.limbs_[0] = static_cast<std::uint32_t>(u);
    w.limbs_[1] = static_cast<std::uint32_t>(u >> 32);
    return w;
}

WideInteger WideInteger::from_le_bytes(ByteSpan bytes) {
    WideInteger w;
    // Bytes past kMaxBytes are dropped. The sign comes from the top bit of the last byte that is
    // kept.
    const std::size_t n = std::min(bytes.size(), kMaxBytes);
    const std::uint8_t fill = (n != 0 && (bytes[n - 1] & 0x80) != 0) ? 0xFF : 0x00;
    if (n <= 8) {
        // Fixed-length integers: sign-extend 64 bits, then the limbs above.
        std::uint64_t value = fill == 0xFF ? ~std::uint64_t{0} : 0;
        for (std::size_t i = 0; i < n; ++i) {
            // For a negative value the word starts as all ones, and each received byte replaces
            // its own slot. Example: {0xFE} becomes 0xFF...FE, which is -2.
            value &= ~(std::uint64_t{0xFF} << (8 * i));
            value |= std::uint64_t{bytes[i]} << (8 * i);
        }
        w.limbs_[0] = static_cast<std::uint32_t>(value);
        w.limbs_[1] = static_cast<std::uint32_t>(value >> 32);
        const std::uint32_t extension = fill == 0xFF ? 0xFFFFFFFFu : 0u;
        for (std::size_t i = 2; i < kLimbs; ++i) w.limbs_[i] = extension;
        return w;
    }
    // Longer fields put byte i at bits 8 × (i % 4) of limb i / 4. Byte positions past n take the
    // sign fill.
    for (std::size_t i = 0; i < kMaxBytes; ++i) {
        const std::uint32_t b = i < n ? bytes[i] : fill;
        w.limbs_[i / 4] |= b << (8 * (i % 4));
    }
    return w;
}

std::int64_t WideInteger::low64() const {
    // The low 64 bits as two's complement. They equal the whole value only when fits_int64 holds.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(limbs_[0]) |
                                     (static_cast<std::uint64_t>(limbs_[1]) << 32));
}

bool WideInteger::fits_int64() const {
    // The value fits when every limb above the low two equals the sign extension of bit 63.
    const std::uint32_t extension = (limbs_[1] & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u;
    for (std::size_t i = 2; i < kLimbs; ++i) {
        if (limbs_[i] != extension) return false;
    }
    return true;
}

std::size_t WideInteger::magnitude_digits(std::array<char, kMaxDigits>& digits) const {
    std::array<std::uint32_t, kLimbs> mag = limbs_;
    if (negative()) {
        // Two's complement negation; the magnitude of -2^511 still fits 512 unsigned bits.
        std::uint64_t carry = 1;
        for (auto& limb : mag) {
            const std::uint64_t sum = static_cast<std::uint64_t>(~limb) + carry;
            limb = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }
    // top is the count of limbs still non-zero. Each pass divides the magnitude by 10^9 from the
    // top limb down, and its remainder yields up to nine digits, least significant first.
    std::size_t top = kLimbs;
    while (top != 0 && mag[top - 1] == 0) --top;
    std::size_t count = 0;  // digits written least significant first
    while (top != 0) {
        // Divide by 10^9 and emit nine digits of the remainder.
        std::uint64_t rem = 0;
        for (std::size_t i = top; i-- != 0;) {
            const std::uint64_t cur = (rem << 32) | mag[i];
            mag[i] = static_cast<std::uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        while (top != 0 && mag[top - 1] == 0) --top;
        // Middle chunks always give nine digits, keeping their inner zeros. The last chunk, where
        // the quotient has become zero, stops once its remainder runs out, so no leading zeros are
        // written.
        for (int k = 0; k < 9 && (top != 0 || rem != 0); ++k) {
            digits[count++] = static_cast<char>('0' + rem % 10);
            rem /= 10;
        }
    }
    // A zero magnitude never enters the loop and is written as "0". No sign is written here.
    if (count == 0) digits[count++] = '0';
    std::reverse(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

std::expected<DecodedField, DataRecordError> decode_data_field(DataCoding coding, ByteSpan bytes,
                                                               bool high_byte_first) {
    if (coding == DataCoding::VariableLength) return decode_variable_length(bytes, high_byte_first);
    // A special function takes all remaining bytes as its data.
    if (coding == DataCoding::SpecialFunction) return DecodedField{ManufacturerSpecificData{bytes}, bytes.size()};

    std::size_t length = kCodings[static_cast<std::size_t>(coding)].length;
    // Type I needs only its five meaningful bytes; the sixth is taken when present.
    if (coding == DataCoding::DateTimeI && bytes.size() == 5) length = 5;
    if (bytes.size() < length) return std::unexpected(DataRecordError::insufficient());
    const ByteSpan field = bytes.first(length);

    switch (coding) {
        case DataCoding::NoData:
        // These codings carry no bytes and consume none.
        case DataCoding::SelectionForReadout: return DecodedField{NoData{}, 0};
        case DataCoding::Integer8:
        case DataCoding::Integer16:
        case DataCoding::Integer24:
        case DataCoding::Integer32:
        case DataCoding::Integer48:
        case DataCoding::Integer64: return DecodedField{Number{WideInteger::from_le_bytes(field)}, length};
        case DataCoding::Real32: {
            // The four little-endian bytes are read as an IEEE float and widened to double, which
            // changes no value.
            const float f = std::bit_cast<float>(read_u32_le(field, 0));
            return DecodedField{Real{static_cast<double>(f)}, length};
        }
        case DataCoding::Bcd2:
        case DataCoding::Bcd4:
        case DataCoding::Bcd6:
        case DataCoding::Bcd8:
        case DataCoding::Bcd12: return decode_bcd_field(field, high_byte_first, false, length);
        case DataCoding::DateG: return DecodedField{decode_date_g(field[0], field[1]), length};
        case DataCoding::DateTimeF: return DecodedField{decode_date_time_f(field), length};
        case DataCoding::DateTimeI: return DecodedField{decode_date_time_i(field), length};
        case DataCoding::VariableLength:
        case DataCoding::SpecialFunction: break;
    }
    return DecodedField{NoData{}, 0};
}

void append_value_display_text(std::string& out, const DataValue& value) {
    struct Visitor {
        std::string& out;
        void operator()(const NoData&) const { out.append("No Data"); }
        // Integers are shown through their low 64 bits converted to double, in the same positional
        // form as reals.
        void operator()(const Number& n) const { append_display_double(out, static_cast<double>(n.value.low64())); }
        void operator()(const Real& r) const { append_display_double(out, r.value); }
        void operator()(const Text& t) const { out.append(t.value); }
        void operator()(const Date& d) const { append_display_date(out, d.day, d.month, d.year); }
        void operator()(const DateTime& d) const {
            append_display_date_time(out, d.day, d.month, d.year, d.hour, d.minute, nullptr);
        }
        void operator()(const DateTimeWithSeconds& d) const {
            append_display_date_time(out, d.day, d.month, d.year, d.hour, d.minute, &d.second);
        }
        void operator()(const InvalidBcd&) const { out.append(kInvalidBcdText); }
        void operator()(const ManufacturerSpecificData& m) const {
            out.append("Manufacturer Specific: [");
            for (std::size_t i = 0; i < m.bytes.size(); ++i) {
                if (i != 0) out.append(", ");
                append_decimal(out, m.bytes[i]);
            }
            out.push_back(']');
        }
    };
    std::visit(Visitor{out}, value);
}

// Returns true when it wrote text, so the caller writes nothing more for this value.
bool append_non_finite_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return true;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return true;
    }
    return false;
}

std::string value_display_text(const DataValue& value) {
    std::string out;
    append_value_display_text(out, value);
    return out;
}

}  // namespace vovudiza
