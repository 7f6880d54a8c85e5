// Compact frames against a decoder state that learned fuzzed record formats.
// Input: a length byte n, then n bytes of record headers with their data (taught
// as a full frame, CI 0x78), then the data fields of compact frames that name the
// learned signature, a wrong one, and the right data CRC.
#include <cstddef>
#include <cstdint>

#include "core/compact_frames.hpp"
#include "core/decode.hpp"
#include "core/decoder_state.hpp"
#include "json_check.hpp"
#include "render/document_json.hpp"

namespace {

using vovudiza::Bytes;
using vovudiza::ByteSpan;

// A wireless frame of one meter: L, C, manufacturer KAM, id 76348799, version, device type.
Bytes wireless(ByteSpan payload) {
    Bytes frame{0x00, 0x44, 0x2D, 0x2C, 0x99, 0x87, 0x34, 0x76, 0x1B, 0x16};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame[0] = static_cast<std::uint8_t>(frame.size() - 1);
    return frame;
}

// Decodes the frame around `payload`; false when the link layer read it as another
// frame: when its last two bytes happen to be the CRC of the rest, it is a format B
// frame with a shorter payload, as the link rules say.
bool decode(vovudiza::DecoderState& state, ByteSpan payload, vovudiza::DecodeSession& session) {
    const Bytes frame = wireless(payload);
    auto decoded = vovudiza::decode_frame(frame, vovudiza::DecodeOptions{}, state, session);
    if (!decoded) fuzzcheck::fail("a well-framed telegram failed", decoded.error().message, 0);
    vovudiza::TextBuffer text(vovudiza::document_text_capacity(frame.size()));
    vovudiza::append_document_json(text, session.document);
    fuzzcheck::require_json(text.view());
    const auto& read = session.document.raw.payload;
    return read && read->size() == payload.size();
}

Bytes compact_payload(std::uint16_t signature, std::uint16_t crc, ByteSpan data) {
    Bytes payload{vovudiza::kCiCompactFrame, static_cast<std::uint8_t>(signature),
                  static_cast<std::uint8_t>(signature >> 8), static_cast<std::uint8_t>(crc),
                  static_cast<std::uint8_t>(crc >> 8)};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 240) return 0;
    const ByteSpan input(data, size);
    const std::size_t n = std::min<std::size_t>(input[0], size - 1);
    const ByteSpan full_records = input.subspan(1, n);
    const ByteSpan compact_data = input.subspan(1 + n);

    // Without the known formats, which would decode some of the "unknown" signatures below.
    vovudiza::DecoderState state({2, 4, false}, {1, 2});
    {
        Bytes payload{0x78};
        payload.insert(payload.end(), full_records.begin(), full_records.end());
        vovudiza::DecodeSession session;
        decode(state, payload, session);  // read as another frame, it teaches other headers
    }
    // Every learned signature is the CRC of its headers, as loading checks.
    std::uint16_t signature = 0;
    for (const auto& learned : state.formats()) {
        if (vovudiza::format_signature(learned.format.headers) != learned.format.signature) {
            fuzzcheck::fail("learned signature does not match its headers", {}, 0);
        }
        signature = learned.format.signature;
    }

    vovudiza::DecodeSession first;
    if (decode(state, compact_payload(signature, 0, compact_data), first)) {
        if (!first.compact) fuzzcheck::fail("a compact frame was not read as one", {}, 0);
        if (first.compact->state == vovudiza::CompactState::CrcMismatch) {
            // Again with the CRC that the rebuilt records have: now they must decode.
            vovudiza::DecodeSession second;
            if (decode(state, compact_payload(signature, first.compact->computed_crc, compact_data), second) &&
                (!second.compact || second.compact->state != vovudiza::CompactState::Decoded)) {
                fuzzcheck::fail("the rebuilt records' own CRC was refused", {}, 0);
            }
        }
    }
    vovudiza::DecodeSession unknown;
    if (decode(state, compact_payload(static_cast<std::uint16_t>(signature ^ 0x5A5A), 0, compact_data), unknown) &&
        !unknown.document.records.empty()) {
        fuzzcheck::fail("records from an unknown format", {}, 0);
    }

    // The same data as the parts of a fragmented message (AFL fragment ids from 1, a counter,
    // the last part without "more fragments"), joined by the state: held, joined or dropped.
    const std::size_t parts = 1 + size % 3;
    const std::size_t step = compact_data.size() / parts + 1;
    for (std::size_t at = 0, id = 1; at < compact_data.size() || id == 1; at += step, ++id) {
        const bool last = at + step >= compact_data.size();
        Bytes fragment{
            0x90, 0x06, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(last ? 0x08 : 0x48), 0x07, 0x00,
            0x00, 0x00};
        const ByteSpan part = compact_data.subspan(std::min(at, compact_data.size()));
        fragment.insert(fragment.end(), part.begin(),
                        part.begin() + static_cast<std::ptrdiff_t>(std::min(step, part.size())));
        vovudiza::DecodeSession session;
        decode(state, fragment, session);
        if (last) break;
    }
    return 0;
}
