// Text for the views drawn on terminals (the table and the annotated text): a
// telegram's text must not carry control characters there, or it could move the
// cursor or send escape sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vovudiza {

inline constexpr std::string_view kReplacementCharacter = "\uFFFD";

// C0 controls, DEL and C1 controls; the views keep the line feed as a line break. The
// bidirectional controls and marks count too: they reorder what a terminal shows.
constexpr bool is_terminal_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The text with every control character but the line feed shown as U+FFFD; bytes that
// are not UTF-8 pass as they are.
void append_terminal_safe(std::string& out, std::string_view text);

// `piece` (a box-drawing character, say) `count` times.
void append_repeated(std::string& out, std::string_view piece, std::uint64_t count);

}  // namespace vovudiza
