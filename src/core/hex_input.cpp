/*
 * Turns hexadecimal text into bytes through a 256-entry digit table. parse_hex trims Unicode white
 * space, then takes a fast path when every character is a digit; otherwise it splits the text on
 * separators into two-digit tokens. parse_hex_text and parse_key_text differ only in whether a bad
 * token is quoted in the error. read_compact_hex uses decode_pairs directly, without trimming.
 */
#include "core/hex_input.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/unicode_text.hpp"

namespace vovudiza {

namespace {

// A digit's value, or 0xF0 for any other character: the high bits of an or-ed run
// then tell whether every character was a digit, without a branch per character.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        if (c >= '0' && c <= '9') {
            table[c] = static_cast<std::uint8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
        } else {
            table[c] = 0xF0;
        }
    }
    return table;
}();

// Returns -1 for a non-digit, so callers test for < 0.
int hex_value(unsigned char c) { return kHexDigits[c] < 16 ? kHexDigits[c] : -1; }

// Empty text has no bad bits and counts as all digits; parse_hex rules out empty text first.
bool all_hex_digits(std::string_view text) {
    unsigned bad = 0;
    for (char c : text) bad |= kHexDigits[static_cast<unsigned char>(c)];
    return (bad & 0xF0) == 0;
}

// Digit pairs into bytes; `out` holds text.size() / 2 bytes. False when a character is no digit.
bool decode_pairs(std::string_view text, std::uint8_t* out) {
    unsigned bad = 0;
    const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
    // An odd last character is never read; the caller checks the length.
    for (std::size_t i = 0, n = text.size() / 2; i < n; ++i) {
        const unsigned hi = kHexDigits[digits[2 * i]];
        const unsigned lo = kHexDigits[digits[2 * i + 1]];
        bad |= hi | lo;
        // A bad digit still writes a byte, which the false result makes meaningless; masking lo
        // keeps its flag bits out of the low nibble.
        out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
    }
    return (bad & 0xF0) == 0;
}

bool is_separator(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == ':';
}

enum class TokenDisplay : bool { Quoted, Hidden };

// A bad token is quoted only this far: the message stays short whatever the input.
constexpr std::size_t kMaxQuotedCharacters = 32;

std::expected<Bytes, ApiError> parse_hex(std::string_view text, TokenDisplay display) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.empty()) return std::unexpected(ApiError::empty_input());

    Bytes bytes;
    if (all_hex_digits(trimmed)) {
        // The position is relative to the trimmed text: "ABC" reports offset 2, the unpaired
        // digit.
        if (trimmed.size() % 2 != 0) {
            return std::unexpected(ApiError::invalid_hex(
                trimmed.size() - 1, "compact hexadecimal input must contain an even number of digits"));
        }
        bytes.resize(trimmed.size() / 2);
        // The result is ignored because all_hex_digits has already accepted every character.
        decode_pairs(trimmed, bytes.data());
        return bytes;
    }

    // Estimates one byte per "XX " group: "AA BB CC" (8 characters) reserves 3.
    bytes.reserve(trimmed.size() / 3 + 1);
    std::size_t at = 0;
    while (at < trimmed.size()) {
        if (is_separator(static_cast<unsigned char>(trimmed[at]))) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < trimmed.size() && !is_separator(static_cast<unsigned char>(trimmed[at]))) ++at;
        const std::string_view token = trimmed.substr(start, at - start);
        std::string_view digits = token;
        // The prefix is stripped before the length test, so "0x" alone or "0xABC" fails as
        // incomplete.
        if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
        // Exactly two digits per token: "A" and "ABC" both fail with hi set to -1.
        const int hi = digits.size() == 2 ? hex_value(static_cast<unsigned char>(digits[0])) : -1;
        const int lo = digits.size() == 2 ? hex_value(static_cast<unsigned char>(digits[1])) : -1;
        if (hi < 0 || lo < 0) {
            std::string detail = "expected a complete byte token";
            if (display == TokenDisplay::Quoted) {
                detail.append(", found ");
                append_escaped_literal(detail, token, kMaxQuotedCharacters);
            } else {
                detail.append(" (key text not shown)");
            }
            std::fill(bytes.begin(), bytes.end(), 0);  // the part read so far may be key material
            // start is the token's offset within the trimmed text.
            return std::unexpected(ApiError::invalid_hex(start, detail));
        }
        bytes.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    // Reached when the trimmed text holds only separators, such as "--" or "::".
    if (bytes.empty()) return std::unexpected(ApiError::empty_input());
    return bytes;
}

}  // namespace

bool read_compact_hex(std::string_view text, Bytes& out) {
    // No trimming here: any white space or an odd length returns false and leaves parse_hex_text
    // to read or explain the text.
    if (text.empty() || text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    return decode_pairs(text, out.data());
}

std::expected<Bytes, ApiError> parse_hex_text(std::string_view text) { return parse_hex(text, TokenDisplay::Quoted); }

std::expected<Bytes, ApiError> parse_key_text(std::string_view text) { return parse_hex(text, TokenDisplay::Hidden); }

}  // namespace vovudiza
