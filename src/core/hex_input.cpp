#include "core/hex_input.hpp"

#include <algorithm>
#include <cstdint>

#include "core/unicode_printable.hpp"

namespace vovudiza {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 sequence at `at`; invalid bytes come back as themselves with
// length 1 (the Python layer only hands over valid UTF-8).
char32_t decode_utf8(std::string_view s, std::size_t at, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    auto cont = [&](std::size_t i) -> int {
        if (at + i >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[at + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
        cp = b0 & 0x07;
    } else {
        length = 1;
        return b0;
    }
    for (int i = 1; i <= need; ++i) {
        const int c = cont(static_cast<std::size_t>(i));
        if (c < 0) {
            length = 1;
            return b0;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    length = static_cast<std::size_t>(need) + 1;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_separator(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == ':';
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_utf8(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last UTF-8 sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t len = 0;
        const char32_t c = decode_utf8(text, start, len);
        if (start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The token as a quoted literal: \" \\ \0 \t \n \r escaped, other control or non-printable
// characters as \u{hex}, so that invisible characters show in the message. At most
// `max_characters` characters are quoted; a longer token gets "…" after the closing quote.
void append_quoted_literal(std::string& out, std::string_view token,
                           std::size_t max_characters = std::string_view::npos) {
    static constexpr char kHexLower[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < token.size()) {
        if (characters++ == max_characters) {
            out.append("\"\u2026");
            return;
        }
        std::size_t len = 0;
        const char32_t c = decode_utf8(token, at, len);
        const bool non_printable = !is_printable(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == 0) {
            out.append("\\0");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (non_printable) {
            out.append("\\u{");
            char buf[8];
            int n = 0;
            char32_t v = c;
            do {
                buf[n++] = kHexLower[v & 0xF];
                v >>= 4;
            } while (v != 0);
            while (n != 0) out.push_back(buf[--n]);
            out.push_back('}');
        } else {
            out.append(token.substr(at, len));
        }
        at += len;
    }
    out.push_back('"');
}

enum class TokenDisplay : bool { Quoted, Hidden };

// A bad token is quoted only this far: the message stays short whatever the input.
constexpr std::size_t kMaxQuotedCharacters = 32;

std::expected<Bytes, ApiError> parse_hex(std::string_view text, TokenDisplay display) {
    const std::string_view trimmed = trim_white_space(text);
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
                append_quoted_literal(detail, token, kMaxQuotedCharacters);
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

std::string_view trim_unicode_white_space(std::string_view text) { return trim_white_space(text); }

void append_escaped_literal(std::string& out, std::string_view text) { append_quoted_literal(out, text); }

}  // namespace vovudiza
