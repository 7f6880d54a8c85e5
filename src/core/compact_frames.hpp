// Compact frames (CI 0x79): a meter sends its record headers once, in a full frame,
// and afterwards only a signature of those headers and the data fields. These are
// the pure steps; what was learned is kept by the caller (DecoderState).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/records/records.hpp"

namespace vovudiza {

inline constexpr std::uint8_t kCiCompactFrame = 0x79;
// A wireless payload has at most 255 bytes, a decrypted one at most 512: longer
// header runs cannot come from a real frame.
inline constexpr std::size_t kMaxFormatBytes = 512;

// The record headers of a full frame, one after the other, and their signature.
struct RecordFormat {
    std::uint16_t signature = 0;
    Bytes headers;  // each record's DIF, DIFEs, VIF, plain-text unit, VIFEs
};

// CRC-16 over the DIF, DIFE, VIF and VIFE bytes of each header (a plain-text unit
// is skipped); nothing when `headers` does not frame into whole record headers.
std::optional<std::uint16_t> format_signature(ByteSpan headers);

// The format of a decoded record list; nothing for an empty list or one too long.
std::optional<RecordFormat> format_of_records(const std::vector<DataRecord>& records);

// The body of a compact frame after its CI field.
struct CompactFrame {
    std::uint16_t signature = 0;
    std::uint16_t data_crc = 0;
    ByteSpan data;  // the data fields only
};
std::optional<CompactFrame> parse_compact_frame(ByteSpan body);

// Where CI 0x79 stands in a payload, after any ELL I prefixes; nothing when the
// payload is not a compact frame.
std::optional<std::size_t> compact_frame_position(ByteSpan payload);

enum class CompactState : std::uint8_t { Decoded, UnknownFormat, LengthMismatch, CrcMismatch };
std::string_view compact_state_text(CompactState state);

// What became of a compact frame; the session owns it, the document views it.
struct CompactOutcome {
    CompactFrame frame;
    CompactState state = CompactState::UnknownFormat;
    std::uint16_t computed_crc = 0;  // LengthMismatch, CrcMismatch: 0 / the CRC of the rebuilt records
    Bytes format;   // the remembered headers, when known
    Bytes records;  // the rebuilt records (headers and data), when Decoded
    Bytes rewritten_payload;  // the payload with CI 0x78 in place of 0x79, which frames the header
    bool filler_allowed = false;  // encrypted: 2F filler may follow the data, up to whole blocks
    bool known_format = false;    // decoded with a known format of the meter type, not a learned one

    // The diagnostic message of this outcome.
    std::string message() const;
};

// Puts each remembered header before its data field, as the full frame had them,
// and checks the data CRC over the result. `format` must frame (format_signature).
void rebuild_compact_records(const RecordFormat& format, CompactOutcome& outcome);

}  // namespace vovudiza
