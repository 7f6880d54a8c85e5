// Decode driver and document JSON on arbitrary frames.
//
// Byte 0 selects the options: bit 0 supplies a key (the next 16 bytes), bit 1
// switches enrichment on, bits 2-4 wrap the rest of the input so that mutations
// get past the link layer's checks:
//   0 (and 5-7)  the frame as given
//   1            wired long frame: 68 L L 68, the input (C, A, CI, ...), checksum, 16
//   2            wireless frame: L, the input (C, M, M, ID x4, version, type, CI, ...)
//   3            as 2 with format-A block CRCs inserted
//   4            as 2 as a single format-B block (L counts a trailing CRC)
//   5            an AFL with a MAC under the key in front of the input (transport header on)
//   6            ELL II/III with the payload CRC, in counter mode under the key
// With FUZZ_SHOW set in the environment the target prints what it decodes, which
// turns a saved input into a frame for a regression test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/decode.hpp"
#include "framing.hpp"
#include "json_check.hpp"
#include "render/document_json.hpp"

namespace {

using fuzzframing::wrap;
using vovudiza::Bytes;
using vovudiza::ByteSpan;

std::string decode_to_text(ByteSpan frame, const vovudiza::DecodeOptions& options, bool& ok) {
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
    vovudiza::TextBuffer buffer(16);  // small, so that growth is exercised
    vovudiza::append_document_json(buffer, session.document);
    text = buffer.release();
    fuzzcheck::require_json(text);
    return text;
}

void show(const vovudiza::DecodeOptions& options, ByteSpan frame) {
    std::string line = "key=";
    if (options.key) vovudiza::append_hex_upper(line, ByteSpan(options.key->data(), options.key->size()));
    line.append(options.include_enrichment ? " enrichment=on frame=" : " enrichment=off frame=");
    vovudiza::append_hex_upper(line, frame);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool show_frames = std::getenv("FUZZ_SHOW") != nullptr;
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    std::size_t at = 1;
    vovudiza::DecodeOptions options;
    options.include_enrichment = (selector & 0x02) != 0;
    std::optional<vovudiza::SecretKey> key;
    if (selector & 0x01) {
        if (size - at < vovudiza::SecretKey::kSize) return 0;
        key.emplace(std::span<const std::uint8_t, vovudiza::SecretKey::kSize>(data + at, vovudiza::SecretKey::kSize));
        options.key = &*key;
        at += vovudiza::SecretKey::kSize;
    }
    // The frame gets its own heap block so that ASan sees reads past its end.
    const Bytes frame = wrap(ByteSpan(data + at, size - at), (selector >> 2) & 0x07, options.key);
    if (show_frames) show(options, frame);

    bool ok_first = false;
    bool ok_second = false;
    const std::string first = decode_to_text(frame, options, ok_first);
    // Decoding is a pure function of its input: a second run must agree.
    const std::string second = decode_to_text(frame, options, ok_second);
    if (ok_first != ok_second || first != second) fuzzcheck::fail("two decodes of one frame differ", first, 0);
    return 0;
}
