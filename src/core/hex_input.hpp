// Strict hexadecimal text → bytes.
#pragma once

#include <expected>
#include <string_view>

#include "core/api_error.hpp"
#include "core/bytes.hpp"

namespace vovudiza {

// Compact digit pairs, or one byte per token separated by white space, "-" or ":",
// each token optionally prefixed "0x"/"0X". Text is UTF-8.
std::expected<Bytes, ApiError> parse_hex_text(std::string_view text);

}  // namespace vovudiza
