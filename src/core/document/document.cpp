/*
 * Turns the results of decoding one telegram into a CanonicalDocument. assemble_document works
 * through its inputs in a fixed order: id BCD warnings, transport and AFL problems, the security
 * outcome, the inner error, the compact frame, then the records. Each condition appends a
 * diagnostic and may set a shared `partial` flag, whose negation becomes `complete` at the end.
 * After that it fills the meter section from telegram_identities, the transport section from the
 * header variant, the manufacturer enrichment, the security section and the raw byte views.
 * Diagnostics appear in the order these steps run, so moving a step reorders the output.
 */
#include "core/document/document.hpp"

#include <type_traits>
#include <variant>

namespace vovudiza {

namespace {

// Texts for security outcomes whose rows carry no fixed message. Which one is used depends on the
// kind of check and on whether a key met an encrypted payload.
constexpr std::string_view kVerifiedByCrc = "payload decrypted and verified: the ELL payload CRC matched";
constexpr std::string_view kMacFailed =
    "the AFL MAC does not match: the key is wrong or the telegram was altered; no records are shown";
constexpr std::string_view kCrcFailedWithKey =
    "the ELL payload CRC does not match after decryption: the key is wrong or the telegram was altered; no records are "
    "shown";
constexpr std::string_view kCrcFailed =
    "the ELL payload CRC does not match: the telegram was altered; no records are shown";
constexpr std::string_view kAlreadyDecryptedFiller =
    "the payload announced as encrypted arrived as plaintext (it starts with 2F 2F) and is decoded as received";
constexpr std::string_view kAlreadyDecryptedCrc =
    "the payload announced as encrypted arrived as plaintext (its ELL payload CRC matches as received) and is decoded "
    "as received";
constexpr std::string_view kAflLengthMismatch = "the AFL length does not match the fields it announces";
constexpr std::string_view kAflReservedAuthentication = "the AFL authentication type is reserved";

// `afl_unreadable`: a fragment, or an AFL that cannot be read; a key cannot be used there
// yet, which says nothing about the frame being cleartext.
void add_security_diagnostics(const SecurityOutcome& security, CanonicalDocument& doc, bool& partial,
                              bool afl_unreadable) {
    // A failure is worded by what checked it: the AFL MAC if so, otherwise the ELL payload CRC.
    const bool by_mac = security.check == SecurityCheck::AflMac;
    switch (security.state) {
        // Only KeyMissing and AuthenticationFailed mark the document partial; every other state
        // leaves it complete.
        case DecryptionState::KeyMissing:
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityKeyMissing));
            partial = true;
            break;
        case DecryptionState::DecryptedUnverified:
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityDecryptedUnverified));
            // A warning that leaves the document complete: the records were still decoded,
            // and a payload without the filler is only a hint that the key was wrong.
            if (security.decrypted_payload && !plaintext_looks_decrypted(security.decrypted_payload->bytes())) {
                doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityKeyMismatch));
            }
            break;
        case DecryptionState::DecryptedVerified:
            doc.diagnostics.push_back(
                make_diagnostic(DiagnosticId::SecurityDecryptedVerified, std::string(kVerifiedByCrc)));
            break;
        case DecryptionState::DecryptedAuthenticated:
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityDecryptedAuthenticated));
            break;
        case DecryptionState::Authenticated:
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityAuthenticated));
            break;
        case DecryptionState::AuthenticationFailed: {
            // A CRC failure with a key supplied for an encrypted payload gets kCrcFailedWithKey,
            // which names the key as a possible cause. Without a key, or on a cleartext payload,
            // it gets kCrcFailed, which blames only alteration.
            const std::string_view message = by_mac                                        ? kMacFailed
                                             : security.key_supplied && security.encrypted ? kCrcFailedWithKey
                                                                                           : kCrcFailed;
            doc.diagnostics.push_back(
                make_diagnostic(DiagnosticId::SecurityAuthenticationFailed, std::string(message)));
            partial = true;
            break;
        }
        case DecryptionState::AlreadyDecrypted:
            // The text names the sign that showed the payload was plaintext: a matching ELL
            // payload CRC, otherwise the 2F 2F filler.
            doc.diagnostics.push_back(
                make_diagnostic(DiagnosticId::SecurityAlreadyDecrypted,
                                std::string(security.check == SecurityCheck::EllPayloadCrc ? kAlreadyDecryptedCrc
                                                                                           : kAlreadyDecryptedFiller)));
            break;
        case DecryptionState::NotApplicable:
            // With afl_unreadable set, nothing is reported here, so a key given for a fragment
            // produces no key_unused note.
            if (security.key_supplied && !afl_unreadable) {
                doc.diagnostics.push_back(make_diagnostic(DiagnosticId::SecurityKeyUnused));
            }
            break;
    }
}

// Maps each compact outcome to its row. Only Decoded gives the info-level compact_frame; the other
// three are warnings.
DiagnosticId compact_diagnostic(CompactState state) {
    switch (state) {
        case CompactState::Decoded: return DiagnosticId::ApplicationCompactFrame;
        case CompactState::UnknownFormat: return DiagnosticId::ApplicationCompactFormatUnknown;
        case CompactState::LengthMismatch: return DiagnosticId::ApplicationCompactLengthMismatch;
        case CompactState::CrcMismatch: return DiagnosticId::ApplicationCompactCrcMismatch;
    }
    // Reached only for a value outside the enumerators; it falls back to the unknown-format
    // warning.
    return DiagnosticId::ApplicationCompactFormatUnknown;
}

// "invalid BCD digits in data field BD EB DD DD (an error value)"; at most 9 bytes.
std::string invalid_bcd_message(ByteSpan data) {
    std::string text = "invalid BCD digits in data field ";
    append_hex_spaced(text, data);
    text.append(" (an error value)");
    return text;
}

// Copies the link header's identity fields. The link carries no fixed medium/unit, so that field
// stays empty.
MeterIdentity link_identity(const WirelessLinkHeader& link) {
    return MeterIdentity{"link.wireless",
                         link.identification_number,
                         link.identification_is_bcd,
                         link.manufacturer,
                         link.version,
                         link.device_type,
                         std::nullopt};
}

// "identification number 2124589C is not BCD; shown as hexadecimal digits"
std::string id_not_bcd_message(std::uint32_t raw) {
    std::string text = "identification number ";
    append_identification_text(text, raw, false);
    text.append(" is not BCD; shown as hexadecimal digits");
    return text;
}

// Fills the transport section and the meter section from the header.
void apply_transport_header(const TransportHeader& header, CanonicalDocument& doc) {
    // Each header kind sets header_kind and the fields it carries, each tagged with the layer it
    // came from ("tpl.long", "ell", ...). Fields a kind lacks stay unset.
    auto& t = doc.transport;
    std::visit(
        [&](const auto& h) {
            using H = std::decay_t<decltype(h)>;
            // An application reset carries nothing beyond its kind.
            if constexpr (std::is_same_v<H, ApplicationReset>) {
                t.header_kind = "application_reset";
            } else if constexpr (std::is_same_v<H, LongHeader>) {
                t.header_kind = "long_tpl";
                t.access_number = AccessNumberEntry{"tpl.long", h.access_number};
                t.status = StatusEntry{"tpl.long", h.status};
                t.configuration = ConfigurationEntry{"tpl.long", h.configuration};
                t.configuration_extension = h.configuration_extension;
                t.afl = h.afl;
                // A long header behind an ELL lists two access numbers: the ELL's goes into
                // ell_access_number, which is shown first, and the TPL's stays in access_number.
                if (h.ell) {
                    t.ell = h.ell;
                    t.ell_access_number = AccessNumberEntry{"ell", h.ell->access_number};
                }
            } else if constexpr (std::is_same_v<H, FixedHeader>) {
                t.header_kind = "fixed";
                t.access_number = AccessNumberEntry{"application.fixed", h.access_number};
                t.status = StatusEntry{"application.fixed", h.status};
            } else if constexpr (std::is_same_v<H, NoHeader>) {
                t.afl = h.afl;
                // A NoHeader whose AFL has a problem is shown as "afl" even when an ELL is
                // present, and the ELL's access number is then not listed. Only with a sound or
                // absent AFL does the ELL give the kind and the access number. An AFL with no
                // problem and no ELL gives "none", but the AFL is still copied.
                if (h.afl && h.afl->problem != AflInfo::Problem::None) {
                    t.header_kind = "afl";
                    if (h.ell) t.ell = h.ell;
                } else if (h.ell) {
                    t.header_kind = "ell";
                    t.access_number = AccessNumberEntry{"ell", h.ell->access_number};
                    t.ell = h.ell;
                } else {
                    t.header_kind = "none";
                }
            } else if constexpr (std::is_same_v<H, ShortHeader>) {
                t.header_kind = "short_tpl";
                t.access_number = AccessNumberEntry{"tpl.short", h.access_number};
                t.status = StatusEntry{"tpl.short", h.status};
                t.configuration = ConfigurationEntry{"tpl.short", h.configuration};
                t.configuration_extension = h.configuration_extension;
                // ell and afl are copied as they stand, whether or not they hold a value.
                t.ell = h.ell;
                t.afl = h.afl;
            } else if constexpr (std::is_same_v<H, EllHeader>) {
                // A standalone ELL header always lists its own access number.
                t.header_kind = "ell";
                t.access_number = AccessNumberEntry{"ell", h.ell.access_number};
                t.ell = h.ell;
            }
        },
        header);
}

}  // namespace

// Returns at most two identities. A long TPL with a link gives [tpl.long, link.wireless]. A fixed
// header gives only [application.fixed], with the link dropped and manufacturer, version and
// device type empty. Any other header, or none, gives just the link's identity, or nothing when
// link is null.
InlineVec<MeterIdentity, 2> telegram_identities(const WirelessLinkHeader* link, const TransportHeader* transport) {
    InlineVec<MeterIdentity, 2> identities;
    if (const auto* long_header = transport ? std::get_if<LongHeader>(transport) : nullptr) {
        identities.push_back(MeterIdentity{"tpl.long", long_header->identification_number,
                                           long_header->identification_is_bcd, long_header->manufacturer,
                                           long_header->version, long_header->device_type, std::nullopt});
        if (link) identities.push_back(link_identity(*link));
    } else if (const auto* fixed = transport ? std::get_if<FixedHeader>(transport) : nullptr) {
        // The fixed structure replaces a link identity, which is listed nowhere.
        identities.push_back(MeterIdentity{"application.fixed", fixed->identification_number, true, std::nullopt,
                                           std::nullopt, std::nullopt, fixed->medium_unit});
    } else if (link) {
        identities.push_back(link_identity(*link));
    }
    return identities;
}

CanonicalDocument assemble_document(DocumentInputs in) {
    CanonicalDocument doc;
    doc.protocol = in.protocol;
    doc.frame = std::move(in.frame);
    // Collects every condition that loses information; `complete` is set from it once, at the end.
    bool partial = false;

    // The meter's id is shown as it prints it; nothing is lost, so the state stays complete.
    if (in.link && !in.link->identification_is_bcd) {
        doc.diagnostics.push_back(
            make_diagnostic(DiagnosticId::LinkIdNotBcd, id_not_bcd_message(in.link->identification_number)));
    }

    // Only the long header's own id is checked here; a fixed header's identity is always marked
    // BCD.
    if (const auto* long_header = in.transport ? std::get_if<LongHeader>(in.transport) : nullptr;
        long_header != nullptr && !long_header->identification_is_bcd) {
        doc.diagnostics.push_back(
            make_diagnostic(DiagnosticId::ApplicationIdNotBcd, id_not_bcd_message(long_header->identification_number)));
    }

    // The error's own message becomes the text, since the application.partial row has none.
    if (in.transport_error) {
        doc.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationPartial, in.transport_error->message()));
        partial = true;
    }

    // A fragmented AFL gets the fixed-text fragmented warning. Any other problem becomes
    // afl_invalid, worded as a length mismatch or otherwise as a reserved authentication type.
    // Both cases mark the document partial.
    if (const AflInfo* afl = in.transport ? afl_of(*in.transport) : nullptr;
        afl != nullptr && afl->problem != AflInfo::Problem::None) {
        if (afl->problem == AflInfo::Problem::Fragmented) {
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationFragmented));
        } else {
            doc.diagnostics.push_back(make_diagnostic(
                DiagnosticId::ApplicationAflInvalid,
                std::string(afl->problem == AflInfo::Problem::LengthMismatch ? kAflLengthMismatch
                                                                             : kAflReservedAuthentication)));
        }
        partial = true;
    }

    // A missing security outcome is treated as a default-constructed one, so the security
    // diagnostics and the security section are filled the same way in both cases.
    const SecurityOutcome no_security{};
    const SecurityOutcome& security = in.security ? *in.security : no_security;
    const AflInfo* header_afl = in.transport ? afl_of(*in.transport) : nullptr;
    // The AFL counts as unreadable when the parsed header reports a problem, or when transport
    // decoding failed but an AFL can still be located in the payload. In either case a supplied
    // key gives no key_unused note.
    const bool afl_unreadable = (header_afl != nullptr && header_afl->problem != AflInfo::Problem::None) ||
                                (in.transport_error != nullptr && in.payload && locate_afl(*in.payload));
    add_security_diagnostics(security, doc, partial, afl_unreadable);
    // An error inside an ELL payload is reported separately from transport_error, using the same
    // partial row.
    if (in.inner_error) {
        doc.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationPartial, in.inner_error->message()));
        partial = true;
    }

    // The compact summary keeps the frame's signature and CRC in every state, and the format bytes
    // only when a format was found. Any state but Decoded marks the document partial.
    if (in.compact) {
        const CompactOutcome& compact = *in.compact;
        auto& summary = doc.compact_frame.emplace();
        summary.signature = compact.frame.signature;
        summary.data_crc = compact.frame.data_crc;
        summary.state = compact_state_text(compact.state);
        if (!compact.format.empty()) summary.format = ByteSpan(compact.format);
        doc.diagnostics.push_back(make_diagnostic(compact_diagnostic(compact.state), compact.message()));
        if (compact.state != CompactState::Decoded) partial = true;
    }

    if (in.records) {
        // Records are decoded here from the raw bytes, in the long header's byte order. Each
        // record holding an InvalidBcd value gets its own warning at the record's start offset;
        // for example, data BD EB DD DD gives "invalid BCD digits in data field BD EB DD DD (an
        // error value)".
        RecordList list = decode_records(in.records->bytes, in.records->msb_first);
        doc.records = std::move(list.records);
        for (const DataRecord& record : doc.records) {
            if (!std::holds_alternative<InvalidBcd>(record.value)) continue;
            doc.diagnostics.push_back(
                make_diagnostic(DiagnosticId::ApplicationValueInvalid, invalid_bcd_message(record.data), record.start));
            partial = true;
        }
        // The records already in the list stay in the document; the failure adds one warning at
        // the failing offset.
        if (list.failure) {
            doc.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationRecordPartial,
                                                      list.failure->error.message(), list.failure->offset));
            partial = true;
        }
    }

    // The first identity is the primary and the rest become alternates. For example, a long-header
    // telegram shows tpl.long with link.wireless as its alternate.
    const InlineVec<MeterIdentity, 2> identities = telegram_identities(in.link, in.transport);
    if (!identities.empty()) {
        doc.meter.identity = identities[0];
        doc.meter.alternate_identities.assign(identities.begin() + 1, identities.end());
    }
    // Runs after the identities but writes only the transport section.
    if (in.transport) apply_transport_header(*in.transport, doc);

    // Enrichment needs the identity set above and looks up only the primary identity's
    // manufacturer.
    if (in.include_enrichment && doc.meter.identity && doc.meter.identity->manufacturer_code) {
        doc.enrichment = lookup_manufacturer(doc.meter.identity->manufacturer_code->text());
    }

    auto& s = doc.security;
    s.encrypted = security.encrypted;
    s.mode_code = security.mode;
    s.decryption_state = decryption_state_text(security.state);
    s.key_supplied = security.key_supplied;
    // The encrypted payload is shown only for an encrypted telegram. The decrypted payload is
    // shown only when the outcome counts as decrypted and carries plaintext.
    if (security.encrypted && in.payload) s.encrypted_payload = *in.payload;
    if (security.decrypted() && security.decrypted_payload) s.decrypted_payload = security.decrypted_payload->bytes();

    // `complete` is false as soon as any step above set partial.
    doc.complete = !partial;
    // The raw section only holds views into the input buffers.
    doc.raw = RawSection{in.original_frame, in.normalized_frame, in.format_a_crc_stripped, in.payload};
    return doc;
}

}  // namespace vovudiza
