// Hexadecimal text input on arbitrary bytes. The Python layer only hands over
// valid UTF-8, but the parser must stay memory safe on any bytes; for valid
// UTF-8 the error text must be valid UTF-8 too, as it becomes a Python str.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/hex_input.hpp"
#include "json_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap copy of exactly `size` bytes: no terminator to lean on.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = fuzzcheck::valid_utf8(text);
    auto parsed = vovudiza::parse_hex_text(text);
    if (!parsed) {
        if (parsed.error().code.empty()) fuzzcheck::fail("error without a code", parsed.error().message, 0);
        if (utf8) fuzzcheck::require_utf8(parsed.error().message);
        return 0;
    }
    const vovudiza::Bytes& bytes = *parsed;
    if (bytes.empty()) fuzzcheck::fail("parsed to no bytes without an error", text, 0);
    if (bytes.size() > size / 2) fuzzcheck::fail("more bytes than digit pairs", text, 0);

    // What the parser accepted, written back in both accepted forms, reads the same.
    const std::string compact = vovudiza::hex_upper(bytes);
    std::string spaced;
    vovudiza::append_hex_spaced(spaced, bytes);
    for (const std::string& again : {compact, spaced}) {
        auto reparsed = vovudiza::parse_hex_text(again);
        if (!reparsed || *reparsed != bytes) fuzzcheck::fail("hex round trip differs", again, 0);
    }
    return 0;
}
