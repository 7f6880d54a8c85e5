/*
 * A format signature is a CRC-16 over the record headers with their plain-text unit bytes left
 * out. A full frame's decoded records yield a RecordFormat, and a compact frame body splits into
 * signature, data CRC and data fields. rebuild_compact_records places each remembered header
 * before its data field and re-parses each record to find how many data bytes it owns. It then
 * checks the data CRC over the rebuilt bytes and leaves the result in CompactOutcome, which
 * message() turns into text. Formats learned between frames are kept by the caller.
 */
#include "core/compact_frames.hpp"

#include <array>

#include "core/link/wireless.hpp"
#include "core/records/data_record.hpp"
#include "core/transport.hpp"

namespace vovudiza {

namespace {

// Two little-endian 16-bit fields, the signature first, then the data CRC.
constexpr std::size_t kCompactHeaderSize = 4;  // signature and data CRC

// Most significant digit first: 0x1A2B gives "1A2B".
void append_hex_u16_text(std::string& out, std::uint16_t value) {
    out.push_back(kHexUpper[value >> 12]);
    out.push_back(kHexUpper[(value >> 8) & 0x0F]);
    out.push_back(kHexUpper[(value >> 4) & 0x0F]);
    out.push_back(kHexUpper[value & 0x0F]);
}

}  // namespace

std::optional<std::uint16_t> format_signature(ByteSpan headers) {
    // Both bounds return nothing; since n never exceeds headers.size(), the 512-byte array below
    // cannot overflow.
    if (headers.empty() || headers.size() > kMaxFormatBytes) return std::nullopt;
    // The signed bytes are gathered first; the CRC runs over them in one go.
    std::array<std::uint8_t, kMaxFormatBytes> signed_bytes{};
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        // Any header that does not frame voids the whole signature.
        auto framing = frame_record_header(headers.subspan(pos));
        if (!framing) return std::nullopt;
        const ByteSpan header = headers.subspan(pos, framing->length);
        for (std::size_t i = 0; i < header.size(); ++i) {
            // Bytes inside the plain-text unit span are skipped, so the unit text does not change
            // the signature.
            if (framing->text_length != 0 && i >= framing->text_start &&
                i < framing->text_start + framing->text_length) {
                continue;
            }
            signed_bytes[n++] = header[i];
        }
        pos += framing->length;
    }
    return frame_crc16(ByteSpan(signed_bytes.data(), n));
}

std::optional<RecordFormat> format_of_records(const std::vector<DataRecord>& records) {
    if (records.empty()) return std::nullopt;
    std::size_t total = 0;
    for (const DataRecord& record : records) total += record.header.size();
    // The same limit as format_signature, checked before any copying.
    if (total > kMaxFormatBytes) return std::nullopt;
    RecordFormat format;
    format.headers.reserve(total);
    for (const DataRecord& record : records) {
        format.headers.insert(format.headers.end(), record.header.begin(), record.header.end());
    }
    auto signature = format_signature(format.headers);
    if (!signature) return std::nullopt;
    format.signature = *signature;
    return format;
}

std::optional<CompactFrame> parse_compact_frame(ByteSpan body) {
    if (body.size() < kCompactHeaderSize) return std::nullopt;
    // Data is a view into body, valid only as long as body's storage is.
    return CompactFrame{read_u16_le(body, 0), read_u16_le(body, 2), body.subspan(kCompactHeaderSize)};
}

std::optional<std::size_t> compact_frame_position(ByteSpan payload) {
    std::size_t pos = 0;
    while (pos < payload.size() && payload[pos] == kCiEllI) pos += kEllIPrefixSize;
    if (pos < payload.size() && payload[pos] == kCiCompactFrame) return pos;
    return std::nullopt;
}

std::string_view compact_state_text(CompactState state) {
    switch (state) {
        case CompactState::Decoded: return "decoded";
        case CompactState::UnknownFormat: return "unknown_format";
        case CompactState::LengthMismatch: return "length_mismatch";
        case CompactState::CrcMismatch: return "crc_mismatch";
    }
    // Reached only for a value outside the enum's named states.
    return "unknown_format";
}

std::string CompactOutcome::message() const {
    std::string text;
    switch (state) {
        case CompactState::Decoded:
            text = "records decoded from a compact frame with format signature ";
            append_hex_u16_text(text, frame.signature);
            text.append(known_format ? ", using the known record headers of this meter type; data CRC "
                                     : ", using the record headers of an earlier full frame of this meter; data CRC ");
            append_hex_u16_text(text, frame.data_crc);
            text.append(" verified");
            break;
        case CompactState::UnknownFormat:
            text = "compact frame with unknown format signature ";
            append_hex_u16_text(text, frame.signature);
            text.append(": a full frame of this meter is needed before its compact frames can be decoded");
            break;
        case CompactState::LengthMismatch:
            text = "compact frame data does not fit the record headers of format signature ";
            append_hex_u16_text(text, frame.signature);
            text.append("; no records shown");
            break;
        case CompactState::CrcMismatch:
            text = "compact frame data CRC mismatch: the frame gives ";
            append_hex_u16_text(text, frame.data_crc);
            text.append(", the rebuilt records give ");
            append_hex_u16_text(text, computed_crc);
            text.append("; no records shown");
            break;
    }
    return text;
}

void rebuild_compact_records(const RecordFormat& format, CompactOutcome& outcome) {
    const ByteSpan data = outcome.frame.data;
    const ByteSpan headers = format.headers;
    // The headers are copied into the outcome before any check, so they are present even on a
    // mismatch.
    outcome.format = format.headers;
    Bytes& out = outcome.records;
    out.clear();
    // The rebuilt records can never be longer than all headers plus all data.
    out.reserve(headers.size() + data.size());
    std::size_t header_pos = 0;
    std::size_t data_pos = 0;
    DataRecord scratch;
    while (header_pos < headers.size()) {
        auto framing = frame_record_header(headers.subspan(header_pos));
        if (!framing) break;
        const ByteSpan header = headers.subspan(header_pos, framing->length);
        header_pos += framing->length;
        // The record is framed with every data byte that is left behind it; its
        // decoded length says how many of them are its own.
        const std::size_t start = out.size();
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(data_pos), data.end());
        scratch = DataRecord{};
        auto length = parse_record_into(ByteSpan(out).subspan(start), false, scratch);
        // A failed parse, or one shorter than the header itself, means the data does not fit this
        // header, so nothing partial is kept.
        if (!length || *length < header.size()) {
            out.clear();
            outcome.state = CompactState::LengthMismatch;
            return;
        }
        // The record owns the parsed length minus its header: a 2-byte header parsed to 6 bytes
        // takes 4 data bytes, and the resize drops the rest of the data copy.
        data_pos += *length - header.size();
        out.resize(start + *length);
    }
    // Encryption pads the data with 2F filler to whole blocks.
    if (outcome.filler_allowed && header_pos == headers.size()) {
        while (data_pos < data.size() && data[data_pos] == 0x2F) ++data_pos;
    }
    // Headers left unframed, or data left over that is not filler, e.g. three trailing bytes, mean
    // the format does not fit.
    if (header_pos != headers.size() || data_pos != data.size()) {
        out.clear();
        outcome.state = CompactState::LengthMismatch;
        return;
    }
    // The CRC runs over the rebuilt headers and data, not over the data as received.
    outcome.computed_crc = frame_crc16(out);
    if (outcome.computed_crc != outcome.frame.data_crc) {
        out.clear();
        outcome.state = CompactState::CrcMismatch;
        return;
    }
    // Reached only when every header was placed, every data byte used and the CRCs agree.
    outcome.state = CompactState::Decoded;
}

}  // namespace vovudiza
