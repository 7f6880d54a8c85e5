// Every diagnostic a document can carry, one row each: (code, severity, layer, message).
// Diagnostics are made only through make_diagnostic, so a code's severity, layer and
// fixed text are written here once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vovudiza {

enum class DiagnosticId : std::uint8_t {
    LinkIdNotBcd,
    ApplicationIdNotBcd,
    ApplicationPartial,
    ApplicationRecordPartial,
    ApplicationValueInvalid,
    SecurityKeyMissing,
    SecurityDecryptedUnverified,
    SecurityKeyMismatch,
    SecurityKeyUnused,
    ApplicationFragmented,
    ApplicationAflInvalid,
    SecurityDecryptedVerified,
    SecurityAuthenticationFailed,
    SecurityAlreadyDecrypted,
    ApplicationCompactFrame,
    ApplicationCompactFormatUnknown,
    ApplicationCompactLengthMismatch,
    ApplicationCompactCrcMismatch,
    ApplicationDuplicate,
    SecurityDecryptedAuthenticated,
    SecurityAuthenticated,
    SecurityDowngraded,
    SecurityReplayed,
    ApplicationCompactFormatConflict,
    ApplicationManufacturerPayload,
    ApplicationManufacturerPayloadInvalid,
    ApplicationFragmentsJoined,
    ApplicationFragmentsDropped,
    ApplicationCompactProfileInvalid,
};

struct DiagnosticRow {
    DiagnosticId id;
    std::string_view code;      // "<layer>.<name>"
    std::string_view severity;  // "info" or "warning"
    std::string_view layer;
    std::string_view message;   // empty: the cause (a decoder error) gives the text
};

namespace diagnostics_detail {

// One row per DiagnosticId, in its order.
inline constexpr std::array<DiagnosticRow, 29> kDiagnostics{{
    {DiagnosticId::LinkIdNotBcd, "link.id_not_bcd", "warning", "link", {}},
    {DiagnosticId::ApplicationIdNotBcd, "application.id_not_bcd", "warning", "application", {}},
    {DiagnosticId::ApplicationPartial, "application.partial", "warning", "application", {}},
    {DiagnosticId::ApplicationRecordPartial, "application.record_partial", "warning", "application", {}},
    {DiagnosticId::ApplicationValueInvalid, "application.value_invalid", "warning", "application", {}},
    {DiagnosticId::SecurityKeyMissing, "security.key_missing", "warning", "security",
     "payload is encrypted; header metadata is available but records require a key"},
    {DiagnosticId::SecurityDecryptedUnverified, "security.decrypted_unverified", "info", "security",
     "AES-CBC payload was transformed but cannot be authenticated"},
    {DiagnosticId::SecurityKeyMismatch, "security.key_mismatch", "warning", "security",
     "decrypted payload does not start with 2F 2F; the key is probably wrong"},
    {DiagnosticId::SecurityKeyUnused, "security.key_unused", "info", "security",
     "a key was supplied for a cleartext frame and was not used"},
    // The security layers of real meters: the AFL, its MAC, the ELL payload CRC.
    {DiagnosticId::ApplicationFragmented, "application.fragmented", "warning", "application",
     "the message is fragmented across telegrams and cannot be decoded from one"},
    {DiagnosticId::ApplicationAflInvalid, "application.afl_invalid", "warning", "application", {}},
    {DiagnosticId::SecurityDecryptedVerified, "security.decrypted_verified", "info", "security", {}},
    {DiagnosticId::SecurityAuthenticationFailed, "security.authentication_failed", "warning", "security", {}},
    {DiagnosticId::SecurityAlreadyDecrypted, "security.already_decrypted", "info", "security", {}},
    // Only a Decoder gives these: a compact frame and what became of it, and a repeat.
    {DiagnosticId::ApplicationCompactFrame, "application.compact_frame", "info", "application", {}},
    {DiagnosticId::ApplicationCompactFormatUnknown, "application.compact_format_unknown", "warning", "application", {}},
    {DiagnosticId::ApplicationCompactLengthMismatch,
     "application.compact_length_mismatch",
     "warning",
     "application",
     {}},
    {DiagnosticId::ApplicationCompactCrcMismatch, "application.compact_crc_mismatch", "warning", "application", {}},
    {DiagnosticId::ApplicationDuplicate, "application.duplicate", "info", "application",
     "duplicate of an earlier telegram of this meter (the same application data within its last telegrams)"},
    // What a check proved: a MAC authenticates the message, a payload CRC confirms the key.
    {DiagnosticId::SecurityDecryptedAuthenticated, "security.decrypted_authenticated", "info", "security",
     "payload decrypted and authenticated: the AFL MAC matched"},
    {DiagnosticId::SecurityAuthenticated, "security.authenticated", "info", "security",
     "cleartext payload authenticated: the AFL MAC matched"},
    // Only a Decoder gives these: what a meter's earlier telegrams make of this one.
    {DiagnosticId::SecurityDowngraded, "security.downgraded", "warning", "security", {}},
    {DiagnosticId::SecurityReplayed, "security.replayed", "warning", "security", {}},
    {DiagnosticId::ApplicationCompactFormatConflict,
     "application.compact_format_conflict",
     "warning",
     "application",
     {}},
    // Only a Decoder gives these: a manufacturer-specific payload of a bundled format.
    {DiagnosticId::ApplicationManufacturerPayload, "application.manufacturer_payload", "info", "application", {}},
    {DiagnosticId::ApplicationManufacturerPayloadInvalid,
     "application.manufacturer_payload_invalid",
     "warning",
     "application",
     {}},
    // A Decoder joins the fragments of a message.
    {DiagnosticId::ApplicationFragmentsJoined, "application.fragments_joined", "info", "application", {}},
    {DiagnosticId::ApplicationFragmentsDropped, "application.fragments_dropped", "warning", "application", {}},
    // A Decoder expands compact profiles; this one stays a single record.
    {DiagnosticId::ApplicationCompactProfileInvalid,
     "application.compact_profile_invalid",
     "warning",
     "application",
     {}},
}};

consteval bool rows_well_formed() {
    for (std::size_t i = 0; i < kDiagnostics.size(); ++i) {
        const DiagnosticRow& row = kDiagnostics[i];
        if (static_cast<std::size_t>(row.id) != i) return false;
        if (row.severity != "info" && row.severity != "warning") return false;
        // The code names its layer.
        if (!row.code.starts_with(row.layer) || row.code.size() <= row.layer.size() + 1 ||
            row.code[row.layer.size()] != '.') {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (kDiagnostics[j].code == row.code) return false;
        }
    }
    return true;
}
static_assert(rows_well_formed());

}  // namespace diagnostics_detail

constexpr const DiagnosticRow& diagnostic_row(DiagnosticId id) {
    return diagnostics_detail::kDiagnostics[static_cast<std::size_t>(id)];
}

struct Diagnostic {
    std::string_view severity;
    std::string_view code;
    std::string_view layer;
    std::string message;
    std::optional<std::uint64_t> offset_start;
};

// A diagnostic with its row's fixed message.
Diagnostic make_diagnostic(DiagnosticId id);
// A diagnostic whose message comes from its cause, optionally at an offset.
Diagnostic make_diagnostic(DiagnosticId id, std::string message, std::optional<std::uint64_t> offset_start = {});

}  // namespace vovudiza
