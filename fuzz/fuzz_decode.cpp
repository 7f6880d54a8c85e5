// Decode driver and document JSON on arbitrary frames.
// Byte 0 selects the options: bit 0 supplies a key (the next 16 bytes), bit 1
// switches enrichment on. The rest of the input is the frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/decode.hpp"
#include "json_check.hpp"

namespace {

std::string decode_to_text(vovudiza::ByteSpan frame, const vovudiza::DecodeOptions& options, bool& ok) {
    vovudiza::DecodeSession session;
    auto decoded = vovudiza::decode_frame(frame, options, session);
    std::string text;
    ok = decoded.has_value();
    if (!decoded) {
        if (decoded.error().code.empty()) fuzzcheck::fail("error without a code", decoded.error().message, 0);
        text.append(decoded.error().code).append(" ").append(decoded.error().message);
        fuzzcheck::require_utf8(text);
        return text;
    }
    vovudiza::append_document_json(text, session.document);
    fuzzcheck::require_json(text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    std::size_t at = 1;
    vovudiza::DecodeOptions options;
    options.include_enrichment = (selector & 0x02) != 0;
    if (selector & 0x01) {
        if (size - at < 16) return 0;
        auto& key = options.key.emplace();
        for (std::size_t i = 0; i < 16; ++i) key[i] = data[at + i];
        at += 16;
    }
    // The frame gets its own heap block so that ASan sees reads past its end.
    const vovudiza::Bytes frame(data + at, data + size);

    bool ok_first = false;
    bool ok_second = false;
    const std::string first = decode_to_text(frame, options, ok_first);
    // Decoding is a pure function of its input: a second run must agree.
    const std::string second = decode_to_text(frame, options, ok_second);
    if (ok_first != ok_second || first != second) fuzzcheck::fail("two decodes of one frame differ", first, 0);
    return 0;
}
