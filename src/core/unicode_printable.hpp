// Whether a code point shows as itself in a message, or must be written as an escape.
#pragma once

namespace vovudiza {

// False for the Unicode "other" and separator categories (Cc, Cf, Cs, Co, Cn,
// Zs, Zl, Zp) except the ASCII space; true for everything else, combining
// marks included.
bool is_printable(char32_t c);

}  // namespace vovudiza
