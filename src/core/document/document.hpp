// The canonical document: the one result of decoding a telegram.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/compact_frames.hpp"
#include "core/document/diagnostics.hpp"
#include "core/document/registry.hpp"
#include "core/link/wireless.hpp"
#include "core/manufacturer/payload.hpp"
#include "core/records/records.hpp"
#include "core/security.hpp"
#include "core/transport.hpp"

namespace vovudiza {

// `schema_version` of the document and of the views that carry one (CSV, annotation).
inline constexpr std::uint64_t kSchemaVersion = 3;

struct FrameSummary {
    std::string_view kind;  // "single_character", "short", "long", "control", "wireless"
    std::optional<std::string> function;
    std::optional<std::string> address;
    std::optional<std::string> control_field;
};

struct MeterIdentity {
    std::string_view source;  // "link.wireless", "tpl.long", "application.fixed"
    std::optional<std::uint32_t> id;
    bool id_is_bcd = true;  // false: `id` holds the bytes as received, shown in hexadecimal
    std::optional<ManufacturerCode> manufacturer_code;
    std::optional<std::uint8_t> version;
    std::optional<DeviceType> device_type;   // display name + code
    std::optional<std::uint16_t> fixed_medium_unit;  // fixed structure: "fixed type/unit 0x...."
};

struct MeterSection {
    std::optional<MeterIdentity> identity;
    std::vector<MeterIdentity> alternate_identities;
};

struct AccessNumberEntry {
    std::string_view source;
    std::uint8_t value = 0;
};

struct StatusEntry {
    std::string_view source;
    std::uint8_t raw = 0;
};

struct ConfigurationEntry {
    std::string_view source;
    std::uint16_t raw = 0;
};

struct TransportSection {
    std::optional<std::string_view> header_kind;
    // Listed first: the ELL I access number in front of a long header, which lists both.
    std::optional<AccessNumberEntry> ell_access_number;
    std::optional<AccessNumberEntry> access_number;
    std::optional<StatusEntry> status;
    std::optional<ConfigurationEntry> configuration;
    std::optional<std::uint8_t> configuration_extension;  // mode 7 behind an AFL
    std::optional<EllInfo> ell;
    std::optional<AflInfo> afl;
};

struct SecuritySection {
    bool encrypted = false;
    std::optional<std::uint8_t> mode_code;
    std::string_view decryption_state = "not_applicable";
    bool key_supplied = false;
    std::optional<ByteSpan> encrypted_payload;
    std::optional<ByteSpan> decrypted_payload;
};

struct RawSection {
    ByteSpan original_frame;
    ByteSpan normalized_frame;
    bool format_a_crc_stripped = false;
    std::optional<ByteSpan> payload;
};

// Set by a Decoder for a compact frame: its signature and what became of it.
struct CompactFrameSummary {
    std::uint16_t signature = 0;
    std::uint16_t data_crc = 0;
    std::string_view state;           // "decoded", "unknown_format", "length_mismatch", "crc_mismatch"
    std::optional<ByteSpan> format;   // the remembered record headers that were used
};

struct CanonicalDocument {
    bool complete = true;
    std::string_view protocol;
    FrameSummary frame;
    MeterSection meter;
    TransportSection transport;
    SecuritySection security;
    std::vector<DataRecord> records;
    std::optional<CompactFrameSummary> compact_frame;
    std::optional<ManufacturerPayload> manufacturer_payload;  // a Decoder ran a bundled format
    RawSection raw;
    std::vector<Diagnostic> diagnostics;
    const ManufacturerEntry* enrichment = nullptr;
};

// A manufacturer reading's kind shown as the record value kind of the same texts.
constexpr ValueKind reading_value_kind(ReadingKind kind) {
    switch (kind) {
        case ReadingKind::Number: return ValueKind::Decimal;
        case ReadingKind::Text: return ValueKind::Text;
        case ReadingKind::Date: return ValueKind::Date;
        case ReadingKind::DateTime: return ValueKind::DateTime;
    }
    return ValueKind::Text;
}

// The bytes the record decoder reads, and the byte-order flag of a long header.
struct RecordInput {
    ByteSpan bytes;
    bool msb_first = false;
};

struct DocumentInputs {
    std::string_view protocol;
    FrameSummary frame;
    ByteSpan original_frame;
    ByteSpan normalized_frame;
    bool format_a_crc_stripped = false;
    std::optional<ByteSpan> payload;
    const TransportHeader* transport = nullptr;
    const ApplicationLayerError* transport_error = nullptr;
    const ApplicationLayerError* inner_error = nullptr;  // the application layer inside an ELL payload
    const WirelessLinkHeader* link = nullptr;
    const SecurityOutcome* security = nullptr;
    std::optional<RecordInput> records;
    const CompactOutcome* compact = nullptr;  // a compact frame that a Decoder handled
    bool include_enrichment = true;
};

// The identities of a telegram, primary first: a long transport header's before the link's,
// a fixed structure's instead of the link's. The document shows them and keys are looked up
// by them, in this order.
InlineVec<MeterIdentity, 2> telegram_identities(const WirelessLinkHeader* link, const TransportHeader* transport);

// Never fails: every condition becomes a diagnostic. The document refers to the
// byte buffers of its inputs, which must outlive it.
CanonicalDocument assemble_document(DocumentInputs inputs);

}  // namespace vovudiza
