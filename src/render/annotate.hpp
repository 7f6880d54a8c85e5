// Byte annotation: the frame's bytes as half-open ranges with a kind, a detail text,
// a layer and, for the parts of a data record, the record's ordinal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/security.hpp"

namespace vovudiza {

enum class SegmentLayer : std::uint8_t { Frame, AppHeader, RecordField };

enum class SegmentKind : std::uint8_t {
    StartByte,
    Length,
    CField,
    AField,
    Checksum,
    StopByte,
    CiField,
    IdentificationNumber,
    ManufacturerCode,
    Version,
    DeviceType,
    AccessNumber,
    Status,
    ConfigurationField,
    EncryptionConfigByte,
    Dif,
    Dife,
    Vif,
    Vife,
    PlaintextVif,
    Data,
    LField,
    WirelessManufacturerId,  // named in the model; no rule produces it
    Crc,
    ExtendedLinkLayer,
    EncryptedPayload,
    ManufacturerSpecific,
    IdleFiller,
    AflField,
    ConfigurationExtension,
    PayloadCrc,
    Unknown,
};

struct AnnotationSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    SegmentKind kind = SegmentKind::Unknown;
    std::string detail;
    std::optional<std::uint64_t> group;
    SegmentLayer layer = SegmentLayer::Frame;
};

using Segments = std::vector<AnnotationSegment>;

std::string_view segment_kind_display_name(SegmentKind kind);     // "Start Byte"
std::string_view segment_kind_serialized_name(SegmentKind kind);  // "start_byte"
std::string_view segment_layer_name(SegmentLayer layer);          // "frame"
std::string_view segment_layer_title(SegmentLayer layer);         // "Frame"

// The segments of one frame in byte order, or the link-layer error text when the bytes
// are neither a wired nor a wireless frame. Checksums and CRCs never make it fail.
// `plaintext_copy`: the frame is a decrypted copy, whose protected parts are read as plaintext.
std::expected<Segments, std::string> annotate_frame(ByteSpan frame, bool plaintext_copy = false);

// Appends the segments of an application layer (CI field onward) found at `offset`.
void annotate_application(Segments& segments, std::uint64_t offset, ByteSpan bytes, bool plaintext_copy = false);

// Appends the segments of a run of data records found at `offset`.
void annotate_records(Segments& segments, std::uint64_t offset, ByteSpan bytes);

// The frame with its encrypted payload replaced by the plaintext (length fields and
// checksum rewritten, no CRCs), or nothing when the key does not decrypt it or the
// plaintext fails its check (MAC, payload CRC, or the 2F 2F start where nothing else exists).
std::optional<Bytes> decrypted_frame_copy(ByteSpan frame, const SecretKey& key);

}  // namespace vovudiza
