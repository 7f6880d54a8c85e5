#include "render/terminal_text.hpp"

namespace vovudiza {

void append_terminal_safe(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (is_terminal_control(b) && b != '\n') {
                out.append(kReplacementCharacter);
            } else {
                out.push_back(static_cast<char>(b));
            }
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
            out.append(kReplacementCharacter);
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

void append_repeated(std::string& out, std::string_view piece, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) out.append(piece);
}

}  // namespace vovudiza
