#include "core/hex_input.hpp"

#include <algorithm>
#include <cstdint>

#include "core/unicode_text.hpp"

namespace vovudiza {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

    bool compact = true;
    for (char c : trimmed) {
        if (hex_value(static_cast<unsigned char>(c)) < 0) {
            compact = false;
            break;
        }
    }
    Bytes bytes;
    if (compact) {
        if (trimmed.size() % 2 != 0) {
            return std::unexpected(ApiError::invalid_hex(
                trimmed.size() - 1, "compact hexadecimal input must contain an even number of digits"));
        }
        bytes.reserve(trimmed.size() / 2);
        for (std::size_t i = 0; i < trimmed.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>((hex_value(static_cast<unsigned char>(trimmed[i])) << 4) |
                                                      hex_value(static_cast<unsigned char>(trimmed[i + 1]))));
        }
        return bytes;
    }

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
        if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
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
            return std::unexpected(ApiError::invalid_hex(start, detail));
        }
        bytes.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    if (bytes.empty()) return std::unexpected(ApiError::empty_input());
    return bytes;
}

}  // namespace

std::expected<Bytes, ApiError> parse_hex_text(std::string_view text) { return parse_hex(text, TokenDisplay::Quoted); }

std::expected<Bytes, ApiError> parse_key_text(std::string_view text) { return parse_hex(text, TokenDisplay::Hidden); }

}  // namespace vovudiza
