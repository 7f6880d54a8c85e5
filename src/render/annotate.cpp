// Byte annotation of wired and wireless frames. The link, transport and record parsers
// find the field boundaries; where they would stop at an error (a short header, a
// record that does not parse) the annotator still labels the bytes that are there.
#include "render/annotate.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "core/link/wired.hpp"
#include "core/link/wireless.hpp"
#include "core/records/data_record.hpp"
#include "core/security.hpp"
#include "core/transport.hpp"

namespace vovudiza {

namespace {

// Display and serialized names of one segment kind; the table below is indexed by the SegmentKind
// value.
struct KindNames {
    std::string_view display;
    std::string_view serialized;
};

// Entries follow the SegmentKind enumerator order, so entry i names the kind whose underlying
// value is i; a new kind needs its names inserted at the same position.
constexpr std::array<KindNames, 32> kKindNames{{
    {"Start Byte", "start_byte"},
    {"Length", "length"},
    {"C Field", "c_field"},
    {"A Field", "a_field"},
    {"Checksum", "checksum"},
    {"Stop Byte", "stop_byte"},
    {"CI Field", "ci_field"},
    {"Identification Number", "identification_number"},
    {"Manufacturer Code", "manufacturer_code"},
    {"Version", "version"},
    {"Device Type", "device_type"},
    {"Access Number", "access_number"},
    {"Status", "status"},
    {"Configuration Field", "configuration_field"},
    {"Encryption Config Byte", "encryption_config_byte"},
    {"DIF", "dif"},
    {"DIFE", "dife"},
    {"VIF", "vif"},
    {"VIFE", "vife"},
    {"Plaintext VIF", "plaintext_vif"},
    {"Data", "data_payload"},
    {"L Field", "l_field"},
    {"Manufacturer ID", "wireless_manufacturer_id"},
    {"CRC", "crc"},
    {"Extended Link Layer", "extended_link_layer"},
    {"Encrypted Payload", "encrypted_payload"},
    {"Manufacturer Specific", "manufacturer_specific"},
    {"Idle Filler", "idle_filler"},
    {"AFL Field", "afl_field"},
    {"Configuration Extension", "configuration_extension"},
    {"Payload CRC", "payload_crc"},
    {"Unknown", "unknown"},
}};
// Catches a table that is shorter or longer than the enum, as long as Unknown stays the last
// enumerator.
static_assert(static_cast<std::size_t>(SegmentKind::Unknown) + 1 == kKindNames.size());

// Upper bound on a decrypted payload that usable_plaintext accepts; a longer result is dropped and
// no decrypted copy is made.
constexpr std::size_t kMaxPlaintext = 256;
// A long wired frame is L + 6 bytes, so the copy's L field is its size less this.
constexpr std::size_t kWiredOverhead = 6;  // 68 L L 68 ... CS 16, less C and A

using Kind = SegmentKind;
using Layer = SegmentLayer;

// Appends one segment; the range is clipped to the bytes it describes.
class SegmentWriter {
public:
    // offset_ is added to every range, so segments carry positions in the whole frame while
    // callers count from the start of bytes_.
    SegmentWriter(Segments& out, std::uint64_t offset, ByteSpan bytes) : out_(out), offset_(offset), bytes_(bytes) {}

    // Example: with a 5-byte bytes_, add(3, 8, ...) stores [offset+3, offset+5), while add(6, 8,
    // ...) stores nothing because the clipped end 5 is not past the start. Empty or inverted
    // ranges are dropped the same way, so callers label fields without checking lengths first.
    void add(std::size_t start, std::size_t end, Kind kind, Layer layer, std::string detail,
             std::optional<std::uint64_t> group = std::nullopt) {
        end = std::min(end, bytes_.size());
        if (start >= end) return;
        out_.push_back(AnnotationSegment{offset_ + start, offset_ + end, kind, std::move(detail), group, layer});
    }

    // A header byte; 0 when it lies beyond the bytes.
    std::uint8_t at(std::size_t i) const { return i < bytes_.size() ? bytes_[i] : 0; }
    // The clip limit used by add; callers pass it as an end to label everything that remains.
    std::size_t size() const { return bytes_.size(); }

private:
    // Segments are appended to the caller's vector, which must outlive the writer.
    Segments& out_;
    std::uint64_t offset_;
    ByteSpan bytes_;
};

// For example, prefix "DIF: " and byte 0x04 give "DIF: 0x04"; the digit case comes from
// append_hex_byte.
std::string text_with_byte(std::string_view prefix, std::uint8_t b) {
    std::string out(prefix);
    out.append("0x");
    append_hex_byte(out, b);
    return out;
}

// Decimal rendering used for lengths, counters, versions and access numbers.
std::string text_with_decimal(std::string_view prefix, std::uint64_t v) {
    std::string out(prefix);
    append_decimal(out, v);
    return out;
}

// "ID: 78563412": the bytes as transmitted, first byte first.
std::string text_with_hex_run(std::string_view prefix, const SegmentWriter& w, std::size_t from, std::size_t count) {
    // Reads through SegmentWriter::at, so bytes past the end print as 00 instead of failing; a run
    // of count bytes gives 2 * count digits.
    std::string out(prefix);
    for (std::size_t i = 0; i < count; ++i) append_hex_byte(out, w.at(from + i));
    return out;
}

// The record's parts in byte order. Offsets come from the parser's spans, so the
// VIFE chain and the plain-text unit land where the parser found them.
void annotate_record(SegmentWriter& w, ByteSpan bytes, std::size_t p, const ParsedRecord& parsed, std::uint64_t g) {
    // p is the record's start within bytes; DIF and DIFE positions are counted from it, while VIFE
    // and data positions come from the parser's spans.
    const DataRecord& r = parsed.record;
    // Meant for spans that point into bytes; the pointer difference is the span's index there.
    const auto offset_of = [&](ByteSpan part) { return static_cast<std::size_t>(part.data() - bytes.data()); };

    // g is the record ordinal from annotate_records; all parts of one record share it so the text
    // view can head them together.
    w.add(p, p + 1, Kind::Dif, Layer::RecordField, text_with_byte("DIF: ", r.dif), g);
    // The DIFEs directly follow the DIF, one byte each, so their run is [p+1, p+1+count).
    if (!r.difes.empty()) {
        w.add(p + 1, p + 1 + r.difes.size(), Kind::Dife, Layer::RecordField,
              text_with_decimal("DIFE: ", r.difes.size()) + " byte(s)", g);
    }
    if (r.has_vib()) {
        // The VIF sits after the DIF and its DIFE chain; a record at p = 10 with two DIFEs puts
        // the VIF at 13.
        const std::size_t vif_at = p + 1 + r.difes.size();
        w.add(vif_at, vif_at + 1, Kind::Vif, Layer::RecordField, text_with_byte("VIF: ", r.vif), g);
        // The VIF's top bit is the extension flag, so it is masked off before comparing with the
        // plain-text code.
        if ((r.vif & 0x7F) == kPlainTextVif) {
            // The record parser frames the length byte and text right after the VIF and
            // the VIFE chain after them.
            const ByteSpan chars = r.plain_text;
            // The record parser takes only ASCII characters for a plain-text unit.
            std::string detail = "Plaintext VIF: \"";
            detail.append(reinterpret_cast<const char*>(chars.data()), chars.size());
            detail.push_back('"');
            // The segment spans the length byte after the VIF plus the characters, hence the 2 in
            // the end: "kWh" with the VIF at 13 covers [14, 18).
            w.add(vif_at + 1, vif_at + 2 + chars.size(), Kind::PlaintextVif, Layer::RecordField, std::move(detail), g);
        }
        if (!r.vifes.empty()) {
            // Taken from the parser's span, because with a plain-text unit the VIFEs follow the
            // text rather than the VIF.
            const std::size_t vifes_at = offset_of(r.vifes);
            w.add(vifes_at, vifes_at + r.vifes.size(), Kind::Vife, Layer::RecordField,
                  text_with_decimal("VIFE: ", r.vifes.size()) + " byte(s)", g);
        }
    }
    if (!r.data.empty()) {
        const std::size_t data_at = offset_of(r.data);
        // The detail is the decoded value text, not the raw bytes.
        w.add(data_at, data_at + r.data.size(), Kind::Data, Layer::RecordField, value_display_text(r.value), g);
    }
}

void annotate_wired(Segments& out, ByteSpan frame, const WiredFrame& wired, bool plaintext_copy) {
    // Wired frames are annotated from input offset 0, so the writer adds nothing to positions.
    SegmentWriter w(out, 0, frame);
    // A single-character frame is one byte, and only that byte is labelled.
    if (wired.kind == WiredFrameKind::SingleCharacter) {
        w.add(0, 1, Kind::StartByte, Layer::Frame, text_with_byte("Single Character: ", frame[0]));
        return;
    }
    std::string c_text = "C Field: ";
    // The C and A texts keep only their prefix when the parser decoded no function or address.
    if (wired.function) wired.function->append_text(c_text);
    std::string a_text = "Address: ";
    if (wired.address) wired.address->append_text(a_text);

    // Short frame: five bytes at fixed positions, start, C, A, checksum and stop.
    if (wired.kind == WiredFrameKind::Short) {
        w.add(0, 1, Kind::StartByte, Layer::Frame, "Start: 0x10");
        w.add(1, 2, Kind::CField, Layer::Frame, std::move(c_text));
        w.add(2, 3, Kind::AField, Layer::Frame, std::move(a_text));
        w.add(3, 4, Kind::Checksum, Layer::Frame, text_with_byte("Checksum: ", w.at(3)));
        w.add(4, 5, Kind::StopByte, Layer::Frame, "Stop: 0x16");
        return;
    }

    const bool control = wired.kind == WiredFrameKind::Control;
    if (control) c_text.append(" (Control)");
    // n is the payload length after C and A; checksum and stop byte follow at 6+n and 7+n.
    // Example: n = 3 puts the payload at [6, 9), the checksum at 9 and the stop byte at 10.
    const std::size_t n = wired.payload.size();
    w.add(0, 1, Kind::StartByte, Layer::Frame, "Start: 0x68");
    // Both length bytes form one segment; its detail shows the first of them.
    w.add(1, 3, Kind::Length, Layer::Frame, text_with_decimal("Length: ", w.at(1)) + " (repeated)");
    w.add(3, 4, Kind::StartByte, Layer::Frame, "Start: 0x68 (repeated)");
    w.add(4, 5, Kind::CField, Layer::Frame, std::move(c_text));
    w.add(5, 6, Kind::AField, Layer::Frame, std::move(a_text));
    if (control) {
        // Control frames are not descended into, so their data becomes one Unknown segment.
        w.add(6, 6 + n, Kind::Unknown, Layer::AppHeader, "Control frame data");
    } else {
        // Application segments are appended between the A field and checksum entries, which keeps
        // the output in byte order.
        annotate_application(out, 6, wired.payload, plaintext_copy);
    }
    w.add(6 + n, 7 + n, Kind::Checksum, Layer::Frame, text_with_byte("Checksum: ", w.at(6 + n)));
    w.add(7 + n, 8 + n, Kind::StopByte, Layer::Frame, "Stop: 0x16");
}

std::expected<void, WirelessFrameError> annotate_wireless(Segments& out, ByteSpan frame, bool plaintext_copy) {
    // The link parse supplies only the payload length and the error; the header fields below are
    // read straight from the frame bytes.
    auto link = parse_wireless_frame(frame);
    if (!link) return std::unexpected(link.error());
    SegmentWriter w(out, 0, frame);
    w.add(0, 1, Kind::LField, Layer::Frame, text_with_decimal("L Field: ", w.at(0)));
    w.add(1, 2, Kind::CField, Layer::Frame, text_with_byte("C Field: ", w.at(1)));
    // Manufacturer and ID are printed in transmitted byte order, not as little-endian numbers.
    w.add(2, 4, Kind::ManufacturerCode, Layer::Frame, text_with_hex_run("Manufacturer: 0x", w, 2, 2));
    w.add(4, 8, Kind::IdentificationNumber, Layer::Frame, text_with_hex_run("ID: ", w, 4, 4));
    w.add(8, 9, Kind::Version, Layer::Frame, text_with_decimal("Version: ", w.at(8)));
    w.add(9, 10, Kind::DeviceType, Layer::Frame, text_with_byte("Device Type: ", w.at(9)));
    // The link parse leaves a trailing CRC out of the payload.
    const std::size_t app_end = kWirelessLinkHeaderSize + link->payload.size();
    // An empty link payload leaves no application layer to annotate.
    if (app_end > kWirelessLinkHeaderSize) {
        annotate_application(out, kWirelessLinkHeaderSize,
                             frame.subspan(kWirelessLinkHeaderSize, app_end - kWirelessLinkHeaderSize), plaintext_copy);
    }
    // Whatever follows the payload becomes one CRC segment, with its first two bytes in the
    // detail.
    if (app_end < frame.size()) {
        w.add(app_end, frame.size(), Kind::Crc, Layer::Frame, text_with_hex_run("CRC: 0x", w, app_end, 2));
    }
    return {};
}

// Segments of the CRC-free copy, moved to input offsets, with a CRC segment for every
// removed pair; a segment that straddles a pair is split around it.
Segments map_format_a(const Segments& inner, ByteSpan frame, std::size_t copy_size,
                      const std::vector<std::size_t>& crcs) {
    // input_offset[i] will hold the frame position of copy byte i.
    std::vector<std::size_t> input_offset;
    input_offset.reserve(copy_size);
    std::size_t next_crc = 0;
    // Bytes outside the CRC pairs are collected in order until the copy's length is reached.
    for (std::size_t i = 0; i < frame.size() && input_offset.size() < copy_size; ++i) {
        if (next_crc < crcs.size() && i == crcs[next_crc]) {
            ++i;  // the pair's second byte; the loop skips the first
            ++next_crc;
            continue;
        }
        input_offset.push_back(i);
    }
    // Trimmed to the mapped count, so the indexing below never goes past the map even when the
    // frame is shorter than the copy claims.
    copy_size = input_offset.size();

    Segments out;
    out.reserve(inner.size() + 2 * crcs.size());
    // c is the next CRC pair not yet emitted; it only moves forward, which keeps the output in
    // byte order as long as inner is.
    std::size_t c = 0;
    // Emits pair c as a two-byte CRC segment at its frame position and advances c.
    const auto add_crc = [&] {
        const std::size_t at = crcs[c++];
        std::string detail = "CRC: 0x";
        append_hex_byte(detail, frame[at]);
        append_hex_byte(detail, frame[at + 1]);
        out.push_back(AnnotationSegment{at, at + 2, Kind::Crc, std::move(detail), std::nullopt, Layer::Frame});
    };
    for (const AnnotationSegment& s : inner) {
        // Segments starting beyond the mapped copy are dropped.
        if (s.start >= copy_size || s.start >= s.end) continue;
        AnnotationSegment piece = s;
        piece.start = input_offset[s.start];
        // The exclusive end maps to the frame position of copy byte s.end, which lies after any
        // CRC pair in between; a segment reaching the copy's end stops one past its last byte's
        // position.
        piece.end = s.end < copy_size ? input_offset[s.end] : input_offset[copy_size - 1] + 1;
        while (c < crcs.size() && crcs[c] <= piece.start) add_crc();
        // Worked example: with crcs {10}, copy byte 10 maps to frame position 12; an inner segment
        // [8, 12) becomes [8, 14) and is cut into [8, 10), the CRC [10, 12) and [12, 14).
        while (c < crcs.size() && crcs[c] < piece.end) {
            const std::uint64_t crc_at = crcs[c];
            if (piece.start < crc_at) {
                AnnotationSegment head = piece;
                head.end = crc_at;
                out.push_back(std::move(head));
            }
            add_crc();
            piece.start = crc_at + 2;
        }
        if (piece.start < piece.end) out.push_back(std::move(piece));
    }
    while (c < crcs.size()) add_crc();
    return out;
}

// Security mode 0 leaves the records readable; anything else hides them, up to the announced
// blocks where the decoder counts them (mode 5, mode 7 behind an AFL): bytes after those are cleartext.
void annotate_tpl_payload(Segments& out, std::uint64_t offset, ByteSpan rest, std::uint16_t configuration,
                          bool after_afl, bool plaintext_copy) {
    // The mode comes from the configuration field; mode 0 means the records are not encrypted.
    const std::uint8_t mode = security_mode_bits(configuration);
    // A decrypted copy already holds plaintext, so its records are read whatever the mode says.
    if (mode == 0 || plaintext_copy) {
        annotate_records(out, offset, rest);
        return;
    }
    std::size_t encrypted = rest.size();
    // Announced encrypted length, 16 bytes per block; whole is the largest multiple of 16 that
    // fits in rest.
    const std::size_t announced = 16 * std::size_t{encrypted_block_count(configuration)};
    const std::size_t whole = rest.size() - rest.size() % 16;
    // The announced count is used only for mode 5, or mode 7 behind an AFL, and only when it fits
    // in whole blocks; otherwise all of rest counts as encrypted. Example: 40 bytes, mode 5, two
    // blocks announced gives [0, 32) encrypted and [32, 40) read as records; three blocks (48 >
    // 32) leaves all 40 encrypted.
    if ((mode == 5 || (mode == 7 && after_afl)) && announced != 0 && announced <= whole) encrypted = announced;
    SegmentWriter w(out, offset, rest);
    // The writer clips the range, so an empty rest yields no segment.
    w.add(0, encrypted, Kind::EncryptedPayload, Layer::RecordField, "Encrypted variable data");
    if (encrypted < rest.size()) annotate_records(out, offset + encrypted, rest.subspan(encrypted));
}

// The AFL fields; the bytes it spans, or nothing when the layer cannot be read further.
std::optional<std::size_t> annotate_afl(SegmentWriter& w, ByteSpan bytes) {
    // The CI byte is labelled even when nothing else of the layer is present.
    w.add(0, 1, Kind::CiField, Layer::AppHeader, "CI: 0x90 (AFL)");
    if (bytes.size() < 2) return std::nullopt;
    // The AFL length byte counts the bytes after itself, so the layer ends at 2 + length.
    const std::size_t end = 2 + std::size_t{bytes[1]};
    w.add(1, 2, Kind::Length, Layer::AppHeader, text_with_decimal("AFL Length: ", bytes[1]));
    const auto parsed = parse_afl_fields(bytes);
    const AflInfo* afl = parsed ? &*parsed : nullptr;
    // When the fields do not parse, or the length byte disagrees with them, the announced range is
    // labelled as a whole and descent stops.
    if (afl == nullptr || afl->problem == AflInfo::Problem::LengthMismatch) {
        w.add(2, std::min(end, bytes.size()), Kind::AflField, Layer::AppHeader, "AFL fields");
        return std::nullopt;
    }
    std::size_t at = 2;
    // A two-byte field printed second byte first, i.e. as a little-endian value.
    w.add(at, at + 2, Kind::AflField, Layer::AppHeader,
          text_with_hex_run("Fragmentation Control: 0x", w, at + 1, 1) + text_with_hex_run("", w, at, 1));
    at += 2;
    // The optional fields follow in this fixed order; at advances by each present field's size so
    // the next one lands after it.
    if (afl->message_control) {
        std::string text = text_with_byte("Message Control: ", *afl->message_control);
        text.append(" (");
        append_afl_authentication_text(text, afl->authentication_type());
        text.push_back(')');
        w.add(at, at + 1, Kind::AflField, Layer::AppHeader, std::move(text));
        at += 1;
    }
    if (afl->key_information) {
        w.add(at, at + 2, Kind::AflField, Layer::AppHeader,
              text_with_hex_run("Key Information: 0x", w, at + 1, 1) + text_with_hex_run("", w, at, 1));
        at += 2;
    }
    if (afl->message_counter) {
        w.add(at, at + 4, Kind::AflField, Layer::AppHeader,
              text_with_decimal("Message Counter: ", *afl->message_counter));
        at += 4;
    }
    if (afl->message_length) {
        w.add(at, at + 2, Kind::AflField, Layer::AppHeader,
              text_with_decimal("Message Length: ", *afl->message_length));
        at += 2;
    }
    if (!afl->mac.empty()) {
        w.add(at, at + afl->mac.size(), Kind::AflField, Layer::AppHeader,
              text_with_hex_run("MAC: ", w, at, afl->mac.size()));
    }
    // Any other problem still shows the fields, then labels the bytes after the announced length
    // and returns nothing, so annotate_application reads no inner layer.
    if (afl->problem != AflInfo::Problem::None) {
        w.add(end, bytes.size(), Kind::Unknown, Layer::AppHeader,
              afl->problem == AflInfo::Problem::Fragmented ? "Fragment of a longer message" : "AFL payload");
        return std::nullopt;
    }
    // The caller continues at this offset with the inner CI field.
    return end;
}

// The session number and payload CRC of ELL II and III; true when the bytes after the
// CRC are readable (cleartext, or a decrypted copy).
bool annotate_ell_session(SegmentWriter& w, std::size_t at, bool plaintext_copy) {
    // Four session bytes, read as zero where the input is shorter; session_encryption classifies
    // them.
    const std::array<std::uint8_t, 4> session{w.at(at), w.at(at + 1), w.at(at + 2), w.at(at + 3)};
    const std::uint8_t encryption = session_encryption(session);
    std::string text = text_with_hex_run("Session Number: ", w, at, 4);
    text.append(encryption == 0 ? " (no encryption)" : encryption == 1 ? " (AES-CTR)" : " (reserved encryption)");
    w.add(at, at + 4, Kind::ExtendedLinkLayer, Layer::AppHeader, std::move(text));
    // Encrypted and not a decrypted copy: the payload CRC and all that follows form one segment,
    // and the caller stops there.
    if (encryption != 0 && !plaintext_copy) {
        w.add(at + 4, w.size(), Kind::EncryptedPayload, Layer::RecordField,
              "Encrypted payload CRC and application layer");
        return false;
    }
    // The payload CRC is the two bytes after the session number, printed as a little-endian value.
    w.add(at + 4, at + 6, Kind::PayloadCrc, Layer::AppHeader,
          text_with_hex_run("Payload CRC: 0x", w, at + 5, 1) + text_with_hex_run("", w, at + 4, 1));
    return true;
}

}  // namespace

std::string_view segment_kind_display_name(SegmentKind kind) {
    // Relies on the static_assert above: every enumerator up to Unknown indexes the table.
    return kKindNames[static_cast<std::size_t>(kind)].display;
}

std::string_view segment_kind_serialized_name(SegmentKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)].serialized;
}

// The switch covers every SegmentLayer enumerator; the trailing return is reached only by values
// outside them.
std::string_view segment_layer_name(SegmentLayer layer) {
    switch (layer) {
        case SegmentLayer::Frame: return "frame";
        case SegmentLayer::AppHeader: return "app_header";
        case SegmentLayer::RecordField: return "record_field";
    }
    return "frame";
}

std::string_view segment_layer_title(SegmentLayer layer) {
    switch (layer) {
        case SegmentLayer::Frame: return "Frame";
        case SegmentLayer::AppHeader: return "Application Header";
        case SegmentLayer::RecordField: return "Data Records";
    }
    return "Frame";
}

void annotate_records(Segments& out, std::uint64_t offset, ByteSpan bytes) {
    // Record ordinals start at 0 on each call, so they are unique only within one run of records.
    SegmentWriter w(out, offset, bytes);
    std::size_t p = 0;
    std::uint64_t g = 0;
    while (p < bytes.size()) {
        const std::uint8_t d = bytes[p];
        // A DIF whose low nibble is 0xF is a special function byte and starts no normal record.
        if ((d & 0x0F) != 0x0F) {
            auto parsed = parse_record(bytes.subspan(p), false);
            // A zero length would leave p in place and loop forever, so it is handled like a parse
            // failure: everything from p on becomes one Unknown segment.
            if (!parsed || parsed->length == 0) {
                w.add(p, bytes.size(), Kind::Unknown, Layer::RecordField, "Unparseable data record bytes");
                return;
            }
            annotate_record(w, bytes, p, *parsed, g);
            ++g;
            p += parsed->length;
        } else if (d == 0x0F || d == 0x1F) {
            // 0x0F and 0x1F both end the records; the rest of the bytes form one segment that
            // carries the next ordinal.
            std::string detail(d == 0x0F ? "Manufacturer Specific" : "More Records Follow");
            detail.append(": 0x");
            append_hex_byte(detail, d);
            detail.append(" (");
            append_decimal(detail, bytes.size() - p);
            detail.append(" bytes)");
            w.add(p, bytes.size(), Kind::ManufacturerSpecific, Layer::RecordField, std::move(detail), g);
            return;
        } else if (d == 0x2F) {
            // Filler bytes are passed one at a time and take no ordinal.
            w.add(p, p + 1, Kind::IdleFiller, Layer::RecordField, "Idle Filler: 0x2F");
            ++p;
        } else {
            // Any other special function byte covers just itself, and reading resumes after it.
            w.add(p, p + 1, Kind::Unknown, Layer::RecordField, text_with_byte("Special DIF: ", d));
            ++p;
        }
    }
}

void annotate_application(Segments& out, std::uint64_t offset, ByteSpan bytes, bool plaintext_copy) {
    // ELL I and the AFL wrap another application layer; a loop, so nested prefixes cannot recurse.
    bool after_afl = false;
    for (;;) {
        if (bytes.empty()) return;
        // A new writer each pass, because offset and bytes move forward after each prefix.
        SegmentWriter w(out, offset, bytes);
        const std::uint8_t ci = bytes[0];
        // Labels all remaining bytes as one Unknown segment when a header is cut short.
        const auto incomplete = [&](std::string_view what) {
            w.add(0, bytes.size(), Kind::Unknown, Layer::AppHeader, std::string(what));
        };
        // Mode 7 behind an AFL: the configuration extension byte follows the configuration.
        const auto extension_size = [&](std::size_t configuration_at) -> std::size_t {
            // Adds the extension byte only behind an AFL, when the low five bits of the
            // configuration's second byte are 7 and a byte exists after the configuration; the
            // returned count moves the payload start past it.
            if (!after_afl || (w.at(configuration_at + 1) & 0x1F) != 7 || bytes.size() <= configuration_at + 2)
                return 0;
            const std::uint8_t e = w.at(configuration_at + 2);
            std::string text = text_with_byte("Configuration Extension: ", e);
            text.append(" (key derivation ");
            append_decimal(text, (e >> 4) & 0x03);
            text.append(", key id ");
            append_decimal(text, e & 0x0F);
            text.push_back(')');
            w.add(configuration_at + 2, configuration_at + 3, Kind::ConfigurationExtension, Layer::AppHeader,
                  std::move(text));
            return 1;
        };

        // Long header: CI, four ID bytes, two manufacturer bytes, version, device type, access
        // number, status, then the configuration at 11 and 12.
        if (ci == kCiLong || ci == kCiLongMsbFirst) {
            if (bytes.size() < kLongHeaderSize) return incomplete("Incomplete long TPL header");
            std::string ci_text = text_with_byte("CI: ", ci);
            ci_text.append(ci == kCiLong ? " (Variable Data, Long TPL)" : " (Variable Data, Long TPL, LSB)");
            w.add(0, 1, Kind::CiField, Layer::AppHeader, std::move(ci_text));
            w.add(1, 5, Kind::IdentificationNumber, Layer::AppHeader, text_with_hex_run("ID: ", w, 1, 4));
            w.add(5, 7, Kind::ManufacturerCode, Layer::AppHeader, text_with_hex_run("Manufacturer: 0x", w, 5, 2));
            w.add(7, 8, Kind::Version, Layer::AppHeader, text_with_decimal("Version: ", w.at(7)));
            w.add(8, 9, Kind::DeviceType, Layer::AppHeader, text_with_byte("Device Type: ", w.at(8)));
            w.add(9, 10, Kind::AccessNumber, Layer::AppHeader, text_with_decimal("Access Number: ", w.at(9)));
            w.add(10, 11, Kind::Status, Layer::AppHeader, text_with_byte("Status: ", w.at(10)));
            w.add(11, 13, Kind::ConfigurationField, Layer::AppHeader, text_with_hex_run("Configuration: 0x", w, 11, 2));
            const std::size_t start = kLongHeaderSize + extension_size(11);
            // Assembled little-endian: 0x10 at 11 and 0x05 at 12 give 0x0510.
            const auto configuration = static_cast<std::uint16_t>(w.at(11) | (w.at(12) << 8));
            annotate_tpl_payload(out, offset + start, bytes.subspan(start), configuration, after_afl, plaintext_copy);
            return;
        }
        // Without a TPL header the records start right after the CI byte and are read as
        // plaintext.
        if (ci == kCiNone) {
            w.add(0, 1, Kind::CiField, Layer::AppHeader, "CI: 0x78 (Application Layer, no TPL header)");
            annotate_records(out, offset + 1, bytes.subspan(1));
            return;
        }
        if (is_short_ci(ci)) {
            // b is where access number, status and configuration begin; it depends on the CI
            // because one variant carries an extra byte before them.
            const std::size_t b = short_header_fields_at(ci);
            if (bytes.size() < b + kShortHeaderFieldsSize) return incomplete("Incomplete short TPL header");
            w.add(0, 1, Kind::CiField, Layer::AppHeader, text_with_byte("CI: ", ci) + " (Short TPL)");
            // That variant's extra byte at index 1 is labelled on its own.
            if (ci == kCiShortSkipByte) {
                w.add(1, 2, Kind::EncryptionConfigByte, Layer::AppHeader,
                      text_with_byte("Encryption config: ", w.at(1)));
            }
            w.add(b, b + 1, Kind::AccessNumber, Layer::AppHeader, text_with_decimal("Access Number: ", w.at(b)));
            w.add(b + 1, b + 2, Kind::Status, Layer::AppHeader, text_with_byte("Status: ", w.at(b + 1)));
            w.add(b + 2, b + 4, Kind::ConfigurationField, Layer::AppHeader,
                  text_with_hex_run("Configuration: 0x", w, b + 2, 2));
            const std::size_t start = b + 4 + extension_size(b + 2);
            const auto configuration = static_cast<std::uint16_t>(w.at(b + 2) | (w.at(b + 3) << 8));
            annotate_tpl_payload(out, offset + start, bytes.subspan(start), configuration, after_afl, plaintext_copy);
            return;
        }
        if (ci == kCiEllI) {
            if (bytes.size() < kEllIPrefixSize) return incomplete("Incomplete ELL I header");
            w.add(0, 1, Kind::CiField, Layer::AppHeader, "CI: 0x8C (ELL I)");
            w.add(1, kEllIPrefixSize, Kind::ExtendedLinkLayer, Layer::AppHeader, "ELL I: CC + Access Number");
            offset += kEllIPrefixSize;
            bytes = bytes.subspan(kEllIPrefixSize);
            continue;
        }
        if (ci == kCiAfl && !after_afl) {
            // annotate_afl labels what it can; an empty result means no inner layer can be located
            // and annotation ends.
            const auto end = annotate_afl(w, bytes);
            if (!end) return;
            after_afl = true;
            offset += *end;
            bytes = bytes.subspan(*end);
            continue;
        }
        if (ci == kCiEllII || ci == kCiEllIII) {
            const bool three = ci == kCiEllIII;
            const std::size_t size = three ? kEllIIISize : kEllIISize;
            if (bytes.size() < size)
                return incomplete(three ? "Incomplete ELL III header" : "Incomplete ELL II header");
            w.add(0, 1, Kind::CiField, Layer::AppHeader, three ? "CI: 0x8E (ELL III)" : "CI: 0x8D (ELL II)");
            // The last six header bytes are the four-byte session number and the two-byte payload
            // CRC.
            const std::size_t session_at = size - 6;
            w.add(1, session_at, Kind::ExtendedLinkLayer, Layer::AppHeader,
                  three ? "ELL III: CC + ACC + MFR[2] + ADDR[6]" : "ELL II: CC + ACC");
            if (!annotate_ell_session(w, session_at, plaintext_copy)) return;
            // The payload after the CRC starts with its own CI field.
            offset += size;
            bytes = bytes.subspan(size);
            // From here on an inner TPL is judged by its own security mode rather than as part of
            // a decrypted copy.
            plaintext_copy = false;
            continue;
        }
        // Any other CI, including an AFL met behind an AFL, labels the rest as unknown.
        w.add(0, bytes.size(), Kind::Unknown, Layer::AppHeader, text_with_byte("Unknown CI: ", ci));
        return;
    }
}

std::expected<Segments, std::string> annotate_frame(ByteSpan frame, bool plaintext_copy) {
    Segments segments;
    // The wired reading is tried first and kept only when wired_reading_stands accepts it for
    // these bytes.
    if (auto wired = parse_wired_frame(frame); wired_reading_stands(wired, frame)) {
        annotate_wired(segments, frame, *wired, plaintext_copy);
        return segments;
    }
    std::vector<std::size_t> crcs;
    // A frame whose block CRCs can be stripped is annotated on the stripped copy and mapped back;
    // crcs receives the frame positions of the removed pairs.
    if (auto copy = strip_block_crcs(frame, &crcs)) {
        Segments inner;
        if (auto ok = annotate_wireless(inner, *copy, plaintext_copy); !ok)
            return std::unexpected(ok.error().diagnostic());
        // The copy's L field is rewritten to its own length; the detail shows the received byte.
        if (!inner.empty() && inner.front().kind == Kind::LField) {
            // Restores the received L value in the detail.
            inner.front().detail = text_with_decimal("L Field: ", frame[0]);
        }
        // Moves copy positions to frame positions and inserts a segment for each removed CRC pair.
        return map_format_a(inner, frame, copy->size(), crcs);
    }
    // Neither wired nor stripped: annotated as is, and on failure the error text is the
    // invalid-start-byte message rather than the wireless parse error.
    if (!annotate_wireless(segments, frame, plaintext_copy)) {
        return std::unexpected(FrameError{FrameError::Kind::InvalidStartByte}.message());
    }
    return segments;
}

namespace {

// The plaintext is kept only after a passed check: the MAC or payload CRC, else (nothing to
// check) when it looks like records; CBC with a wrong key gives noise.
std::optional<ByteSpan> usable_plaintext(const std::expected<SecurityOutcome, SecurityFailure>& outcome) {
    // Nothing is kept without a decrypted payload, or when it is empty or longer than
    // kMaxPlaintext.
    if (!outcome || !outcome->decrypted() || !outcome->decrypted_payload) return std::nullopt;
    const ByteSpan plain = outcome->decrypted_payload->bytes();
    if (plain.empty() || plain.size() > kMaxPlaintext) return std::nullopt;
    const bool checked = outcome->state == DecryptionState::DecryptedVerified ||
                         outcome->state == DecryptionState::DecryptedAuthenticated;
    // A plaintext that no MAC or CRC checked must pass plaintext_looks_decrypted instead.
    if (!checked && !plaintext_looks_decrypted(plain)) return std::nullopt;
    return plain;
}

std::optional<Bytes> decrypted_wired_copy(ByteSpan frame, const SecretKey& key) {
    auto wired = parse_wired_frame(frame);
    // Only long and control frames carry a payload to decrypt.
    if (!wired || (wired->kind != WiredFrameKind::Long && wired->kind != WiredFrameKind::Control)) return std::nullopt;
    auto header = parse_transport_header(wired->payload);
    if (!header) return std::nullopt;
    // Wired frames have no wireless link header, so none is passed.
    const auto outcome = decrypt_payload(&*header, nullptr, &key);
    const auto plain = usable_plaintext(outcome);
    const std::size_t n = wired->payload.size();
    // The plaintext replaces the tail of the payload and must fit in it.
    if (!plain || plain->size() > n) return std::nullopt;

    // The wired parse took exactly 68 L L 68 C A payload CS 16, so the copy is L + 6 bytes.
    Bytes copy(frame.begin(), frame.end());
    // Written at the end of the payload, keeping the leading header bytes: with n = 20 and 16
    // plaintext bytes it fills frame positions [10, 26).
    std::copy(plain->begin(), plain->end(), copy.begin() + static_cast<std::ptrdiff_t>(6 + n - plain->size()));
    // Both L bytes are recomputed from the copy's size.
    copy[1] = copy[2] = static_cast<std::uint8_t>(copy.size() - kWiredOverhead);
    std::uint8_t sum = 0;
    // The checksum is the byte sum, modulo 256, of C, A and the payload, positions 4 through size
    // - 3, stored just before the stop byte.
    for (std::size_t i = 4; i + 2 < copy.size(); ++i) sum = static_cast<std::uint8_t>(sum + copy[i]);
    copy[copy.size() - 2] = sum;
    return copy;
}

std::optional<Bytes> decrypted_wireless_copy(ByteSpan frame, const SecretKey& key) {
    // Frames with block CRCs are decrypted from their stripped form; others are used as they are.
    const std::optional<Bytes> stripped = strip_block_crcs(frame);
    const ByteSpan normalized = stripped ? ByteSpan(*stripped) : frame;
    auto link = parse_wireless_frame(normalized);
    if (!link) return std::nullopt;
    auto header = parse_transport_header(link->payload);
    if (!header) return std::nullopt;
    // Unlike the wired path, the link parse is passed along with the transport header.
    const auto outcome = decrypt_payload(&*header, &*link, &key);
    const auto plain = usable_plaintext(outcome);
    if (!plain || plain->size() > link->payload.size()) return std::nullopt;

    // The encrypted bytes end where the link payload ends: a trailing CRC stays out of
    // the replacement and out of the copy, which carries no CRCs.
    const std::size_t payload_end = kWirelessLinkHeaderSize + link->payload.size();
    // The copy ends at the payload end, which drops any trailing CRC.
    Bytes copy(normalized.begin(), normalized.begin() + static_cast<std::ptrdiff_t>(payload_end));
    // The plaintext overwrites the last bytes of the copy, i.e. the tail of the link payload.
    std::copy(plain->begin(), plain->end(), copy.end() - static_cast<std::ptrdiff_t>(plain->size()));
    // L counts the bytes after itself; it is rewritten only when that count fits in one byte.
    if (copy.size() - 1 < 256) copy[0] = static_cast<std::uint8_t>(copy.size() - 1);
    return copy;
}

}  // namespace

std::optional<Bytes> decrypted_frame_copy(ByteSpan frame, const SecretKey& key) {
    // The wired reading wins; wireless decryption is tried only when the wired path yields
    // nothing.
    if (auto copy = decrypted_wired_copy(frame, key)) return copy;
    return decrypted_wireless_copy(frame, key);
}

}  // namespace vovudiza
