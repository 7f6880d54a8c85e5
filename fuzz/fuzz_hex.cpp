// Hexadecimal text input on arbitrary bytes. The Python layer only hands over
// valid UTF-8, but the parser must stay memory safe on any bytes; for valid
// UTF-8 the error text must be valid UTF-8 too, as it becomes a Python str.
// Key text follows the same grammar, and its messages never quote a token.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/hex_input.hpp"
#include "json_check.hpp"

namespace {

void check_key_text(const std::string& text, const std::expected<vovudiza::Bytes, vovudiza::ApiError>& as_data) {
    const auto as_key = vovudiza::parse_key_text(text);
    if (as_key.has_value() != as_data.has_value()) fuzzcheck::fail("key text and data text disagree", text, 0);
    if (as_key) {
        if (*as_key != *as_data) fuzzcheck::fail("key text parsed to other bytes", text, 0);
        return;
    }
    if (as_key.error().code != as_data.error().code) fuzzcheck::fail("key text error has another code", text, 0);
    // The key message is the data message up to its quoted token, which it replaces.
    const std::string& message = as_data.error().message;
    const std::size_t quote = message.find(", found \"");
    std::string expected = message.substr(0, quote);
    if (quote != std::string::npos) expected.append(" (key text not shown)");
    if (as_key.error().message != expected) fuzzcheck::fail("key text message differs", as_key.error().message, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap copy of exactly `size` bytes: no terminator to lean on.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = fuzzcheck::valid_utf8(text);
    auto parsed = vovudiza::parse_hex_text(text);
    check_key_text(text, parsed);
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
