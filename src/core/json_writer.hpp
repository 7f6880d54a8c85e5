// Compact JSON primitives: every JSON text the module emits goes through these.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vovudiza::json {

// Whether any of the eight bytes at `p` is below 0x20, a quotation mark or a backslash.
inline bool word_needs_escape(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
    const std::uint64_t is_quote = (quote - kOnes) & ~quote;
    const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
    return ((below_space | is_quote | is_backslash) & kHighs) != 0;
}

// Quoted JSON string; non-ASCII UTF-8 is written raw, control characters escaped.
template <typename Out>
void append_string(Out& out, std::string_view text) {
    static constexpr char kHexLower[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Eight characters at a time while none of them needs an escape.
        while (i + 8 <= text.size() && !word_needs_escape(text.data() + i)) i += 8;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\t': out.append("\\t", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\r': out.append("\\r", 2); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHexLower[c >> 4], kHexLower[c & 0x0F]};
                out.append(esc, 6);
            }
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out.push_back('"');
}

// Shortest round-trip form of a finite double, always readable back as a float:
// positional for 1e-5 <= |v| < 1e16 (with at least one fractional digit), else
// exponent form "1e+16" / "1.5e-7". Non-finite values are written as null.
// Writes at most kDoubleTextMax characters at `out` and returns their count.
inline constexpr std::size_t kDoubleTextMax = 40;
std::size_t write_double(char* out, double value);

template <typename Out>
void append_double(Out& out, double value) {
    char text[kDoubleTextMax];
    out.append(text, write_double(text, value));
}

// Fixed texts written without escaping are checked with this at compile time.
constexpr bool needs_no_escape(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace vovudiza::json
