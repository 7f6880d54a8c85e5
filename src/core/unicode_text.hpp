// Unicode helpers for message texts: whether a code point shows as itself, white-space
// trimming, and escaped literals. Text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vovudiza {

// False for the Unicode "other" and separator categories (Cc, Cf, Cs, Co, Cn,
// Zs, Zl, Zp) except the ASCII space; true for everything else, combining
// marks included.
bool is_printable(char32_t c);

// Without the characters of the Unicode White_Space property at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// The text as a double-quoted literal: \" \\ \0 \t \n \r escaped, other
// non-printable characters as \u{hex}, so that invisible characters show in a message.
// At most `max_characters` characters are quoted; a longer text gets "…" after the
// closing quote.
void append_escaped_literal(std::string& out, std::string_view text,
                            std::size_t max_characters = std::string_view::npos);

}  // namespace vovudiza
