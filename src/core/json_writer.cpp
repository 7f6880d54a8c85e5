/*
 * Turns a double into the JSON number text that write_double promises. to_chars supplies the
 * shortest round-trip digits in scientific form. format_double splits them into a bare digit run
 * and a decimal exponent, then lays them out either positionally or in exponent form. CharArray is
 * the sink and writes straight into the caller's buffer.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vovudiza::json {

namespace {

// A fixed array with the few std::string members the formatter uses.
struct CharArray {
    // The caller's buffer; nothing is bounds-checked, so it must have room for the longest text,
    // which kDoubleTextMax covers.
    char* data;
    std::size_t size = 0;
    void push_back(char c) { data[size++] = c; }
    void append(const char* text, std::size_t n) {
        std::memcpy(data + size, text, n);
        size += n;
    }
    void append(std::size_t n, char c) {
        std::memset(data + size, c, n);
        size += n;
    }
};

void format_double(CharArray& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    // Zero is handled apart so that -0.0 keeps its sign and the text still has a fractional digit.
    if (value == 0.0) {
        if (std::signbit(value)) {
            out.append("-0.0", 4);
        } else {
            out.append("0.0", 3);
        }
        return;
    }
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
    char sci[32];
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
    const std::size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    char digits[24];
    std::size_t n_digits = 0;
    for (char c : mantissa) {
        if (c != '.') digits[n_digits++] = c;
    }
    int exponent = 0;
    // from_chars rejects a leading '+', so it is stepped over; a '-' is parsed with the number.
    // Example: "1.2345e+03" gives exponent 3.
    std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    if (negative) out.push_back('-');
    const double magnitude = std::fabs(value);
    // Example 1234.5: digits 12345 and exponent 3 give four integer digits, so "1234.5". 100 gives
    // digit 1 and exponent 2, padded to "100.0". 0.00012 gives exponent -4, so "0." then three
    // zeros then "12".
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        if (exponent >= 0) {
            const auto int_digits = static_cast<std::size_t>(exponent) + 1;
            if (n_digits <= int_digits) {
                out.append(digits, n_digits);
                out.append(int_digits - n_digits, '0');
                out.append(".0", 2);
            } else {
                out.append(digits, int_digits);
                out.push_back('.');
                out.append(digits + int_digits, n_digits - int_digits);
            }
        } else {
            out.append("0.", 2);
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, n_digits);
        }
        return;
    }
    // The exponent is written without zero padding: to_chars' "1.5e-07" comes out as "1.5e-7".
    out.push_back(digits[0]);
    if (n_digits > 1) {
        out.push_back('.');
        out.append(digits + 1, n_digits - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char exp_buf[8];
    const auto exp_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, std::abs(exponent)).ptr;
    out.append(exp_buf, static_cast<std::size_t>(exp_end - exp_buf));
}

}  // namespace

std::size_t write_double(char* out, double value) {
    CharArray text{out};
    format_double(text, value);
    return text.size;
}

}  // namespace vovudiza::json
