// Compact JSON primitives: every JSON text the module emits goes through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vovudiza::json {

// Quoted JSON string; non-ASCII UTF-8 is written raw, control characters escaped.
void append_string(std::string& out, std::string_view text);

// Shortest round-trip form of a finite double, always readable back as a float:
// positional for 1e-5 <= |v| < 1e16 (with at least one fractional digit), else
// exponent form "1e+16" / "1.5e-7". Non-finite values are written as null.
void append_double(std::string& out, double value);

// Fixed texts written without escaping are checked with this at compile time.
constexpr bool needs_no_escape(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Appends `"key":` (the key is trusted ASCII without characters needing escapes).
inline void append_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":", 2);
}

}  // namespace vovudiza::json
