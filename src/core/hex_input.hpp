// Strict hexadecimal text → bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "core/bytes.hpp"

namespace vovudiza {

// Compact digit pairs, or one byte per token separated by white space, "-" or ":",
// each token optionally prefixed "0x"/"0X". Text is UTF-8.
std::expected<Bytes, ApiError> parse_hex_text(std::string_view text);

// The common case of parse_hex_text without an allocation once `out` has room: digit
// pairs and nothing else, read into `out`. False for any other text, which parse_hex_text
// then reads (or explains); `out` is then unspecified.
bool read_compact_hex(std::string_view text, Bytes& out);

// The same grammar for key text: a malformed token is reported by its position only,
// so that no part of a secret reaches a message.
std::expected<Bytes, ApiError> parse_key_text(std::string_view text);

}  // namespace vovudiza
