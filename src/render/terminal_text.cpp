/*
 * Copies text for terminal views, writing U+FFFD in place of each control character but the line
 * feed. ASCII bytes are tested one by one; a byte from 0x80 up starts a UTF-8 sequence decoded
 * with utf8proc, so C1 and bidirectional controls are caught as whole code points and replaced in
 * one piece.
 */
#include "render/terminal_text.hpp"

#include <utf8proc.h>

namespace vovudiza {

void append_terminal_safe(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (is_terminal_control(b) && b != '\n') {
                out.append(kReplacementCharacter);
            } else {
                out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
        const utf8proc_ssize_t length = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        // An invalid or truncated sequence copies just this byte and resumes at the next.
        if (length <= 0) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const auto size = static_cast<std::size_t>(length);
        if (is_terminal_control(static_cast<char32_t>(cp))) {
            out.append(kReplacementCharacter);
        } else {
            out.append(text.substr(i, size));
        }
        i += size;
    }
}

void append_repeated(std::string& out, std::string_view piece, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) out.append(piece);
}

}  // namespace vovudiza
