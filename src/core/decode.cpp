#include "core/decode.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "core/decoder_state.hpp"
#include "core/known_formats.hpp"
#include "core/records/compact_profile.hpp"

namespace vovudiza {

namespace {

void read_transport_header(ByteSpan user_data, DecodeSession& session, LinkLayer link = LinkLayer::Wired) {
    auto header = parse_transport_header(user_data, link);
    if (header) {
        session.transport = std::move(*header);
    } else {
        session.transport_error = header.error();
    }
}

constexpr std::string_view kNestedEncryption = "encrypted transport header inside an ELL payload";
constexpr std::string_view kAflInsideEll = "fragmented message inside an ELL payload";

ApplicationLayerError unimplemented_inside_ell(std::string_view feature) {
    ApplicationLayerError e;
    e.kind = ApplicationLayerError::Kind::Unimplemented;
    e.feature = feature;
    return e;
}

// The bytes the record decoder sees; none while the payload stays protected or failed its check.
std::optional<RecordInput> choose_record_input(DecodeSession& session) {
    if (session.withheld) return std::nullopt;
    if (session.compact) {
        if (session.compact->state != CompactState::Decoded) return std::nullopt;
        return RecordInput{session.compact->records, false};
    }
    const auto* header = session.transport ? &*session.transport : nullptr;
    // A compact frame's bytes are no records; read_header_compact_frame took them.
    if (ByteSpan unused; header != nullptr && compact_header_payload(*header, unused)) return std::nullopt;
    const SecurityOutcome& security = session.security;
    if (!security.records_readable()) return std::nullopt;
    if (header != nullptr) {
        if (const AflInfo* afl = afl_of(*header); afl != nullptr && afl->problem != AflInfo::Problem::None) {
            return std::nullopt;
        }
        if (const auto* ell = std::get_if<EllHeader>(header)) {
            // A decrypted ELL payload starts with its payload CRC.
            const ByteSpan bytes = security.decrypted() && security.decrypted_payload
                                       ? security.decrypted_payload->bytes().subspan(2)
                                       : ell->payload;
            auto input = ell_application_records(bytes);
            if (input) return *input;
            session.inner_error = input.error();
            return std::nullopt;
        }
    }
    if (security.decrypted() && security.decrypted_payload) {
        const ByteSpan bytes = security.decrypted_payload->bytes();
        if (header == nullptr) return RecordInput{bytes, false};
        if (const auto* long_header = std::get_if<LongHeader>(header)) {
            return RecordInput{bytes, long_header->msb_first};
        }
        if (std::holds_alternative<ApplicationReset>(*header) || std::holds_alternative<FixedHeader>(*header)) {
            return std::nullopt;
        }
        return RecordInput{bytes, false};
    }
    const bool as_received = !security.encrypted || security.state == DecryptionState::AlreadyDecrypted;
    if (!as_received || header == nullptr) return std::nullopt;
    return std::visit(
        [](const auto& h) -> std::optional<RecordInput> {
            using H = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<H, LongHeader> || std::is_same_v<H, ShortHeader> ||
                          std::is_same_v<H, NoHeader>) {
                return RecordInput{h.payload, false};
            } else {
                return std::nullopt;
            }
        },
        *header);
}

// A compact frame is read like CI 0x78 (no transport header, after any ELL I
// prefixes), from a copy with that CI in place of 0x79. Without a transport header
// the only identity is the link layer's.
void read_compact_frame(ByteSpan payload, DecodeSession& session) {
    const auto position = compact_frame_position(payload);
    if (!position || !session.transport_error) return;
    CompactOutcome outcome;
    outcome.rewritten_payload.assign(payload.begin(), payload.end());
    outcome.rewritten_payload[*position] = 0x78;
    auto header = parse_transport_header(outcome.rewritten_payload);
    if (!header) return;
    const auto* none = std::get_if<NoHeader>(&*header);
    if (none == nullptr) return;
    auto frame = parse_compact_frame(none->payload);
    if (!frame) return;
    outcome.frame = *frame;
    session.compact = std::move(outcome);
    // The views of the header point into the copy, which moved with its buffer intact.
    session.transport = std::move(*header);
    session.transport_error.reset();
}

// A compact frame inside a readable ELL payload, after its payload CRC: its CI 0x79 is
// read from the plaintext, which the session holds (decrypted) or the frame (cleartext).
void read_ell_compact_frame(DecodeSession& session) {
    const auto* ell = session.transport ? std::get_if<EllHeader>(&*session.transport) : nullptr;
    const SecurityOutcome& security = session.security;
    if (ell == nullptr || !security.records_readable()) return;
    const ByteSpan inner = security.decrypted() && security.decrypted_payload
                               ? security.decrypted_payload->bytes().subspan(2)
                               : ell->payload;
    if (inner.empty() || inner[0] != 0x79) return;
    auto frame = parse_compact_frame(inner.subspan(1));
    if (!frame) return;
    CompactOutcome outcome;
    outcome.frame = *frame;
    session.compact = std::move(outcome);
}

// A compact frame after a short or long header (CI 0x7B, 0x73 of a wireless frame), once
// its payload is readable: decrypted (or received decrypted) it starts with 2F 2F, which a
// cleartext one lacks; encryption pads it to whole blocks with 2F.
void read_header_compact_frame(DecodeSession& session) {
    ByteSpan payload;
    if (!session.transport || !compact_header_payload(*session.transport, payload)) return;
    const SecurityOutcome& security = session.security;
    if (!security.records_readable()) return;
    if (security.decrypted() && security.decrypted_payload) payload = security.decrypted_payload->bytes();
    if (security.encrypted && plaintext_looks_decrypted(payload)) payload = payload.subspan(2);
    auto frame = parse_compact_frame(payload);
    if (!frame) {
        ApplicationLayerError e;
        e.kind = ApplicationLayerError::Kind::InsufficientData;
        session.inner_error = e;
        return;
    }
    CompactOutcome outcome;
    outcome.frame = *frame;
    outcome.filler_allowed = security.encrypted;
    session.compact = std::move(outcome);
}

// The four identification bytes as received (first byte least significant) from the
// decoded BCD digits, or as they are when they were not BCD.
std::uint32_t identification_bytes(std::uint32_t number, bool is_bcd) {
    if (!is_bcd) return number;
    std::uint32_t raw = 0;
    for (int shift = 0; shift < 32; shift += 4) {
        raw |= (number % 10) << shift;
        number /= 10;
    }
    return raw;
}

// Where a bundled format's bytes sit in this telegram.
struct PayloadSite {
    PayloadPlace place;
    PayloadIdentity identity;
    std::uint8_t ci = 0;
    ByteSpan payload;
};

// The identity of a wireless link header as a payload format sees it: L C M M A A A A V T.
std::optional<PayloadIdentity> link_payload_identity(const DecodeSession& session, ByteSpan frame) {
    if (!session.link || frame.size() <= 10) return std::nullopt;
    return PayloadIdentity{static_cast<std::uint16_t>(session.link->manufacturer_raw & 0x7FFF), read_u32_le(frame, 4),
                           frame[8], frame[9]};
}

// A manufacturer CI right after the wireless link header: the bytes after the CI.
std::optional<PayloadSite> manufacturer_ci_site(const DecodeSession& session, ByteSpan frame) {
    const auto identity = link_payload_identity(session, frame);
    if (!identity || session.link->payload.empty()) return std::nullopt;
    const ByteSpan user_data = session.link->payload;
    const std::uint8_t ci = user_data[0];
    if (ci < kFirstManufacturerCi || ci > kLastManufacturerCi) return std::nullopt;
    return PayloadSite{PayloadPlace::ManufacturerCi, *identity, ci, user_data.subspan(1)};
}

// The identity a format behind the link header sees: a long transport header's, else the
// link header's.
std::optional<PayloadIdentity> application_identity(const DecodeSession& session, ByteSpan frame) {
    const auto* long_header = session.transport ? std::get_if<LongHeader>(&*session.transport) : nullptr;
    if (long_header != nullptr) {
        return PayloadIdentity{
            static_cast<std::uint16_t>(long_header->manufacturer_raw & 0x7FFF),
            identification_bytes(long_header->identification_number, long_header->identification_is_bcd),
            long_header->version, device_type_code(long_header->device_type)};
    }
    return link_payload_identity(session, frame);
}

// A 0F manufacturer-specific block after the standard records: the bytes after the 0F.
std::optional<PayloadSite> block_site(const DecodeSession& session, ByteSpan frame) {
    const CanonicalDocument& document = session.document;
    if (!document.raw.payload || document.raw.payload->empty()) return std::nullopt;
    const auto block = std::ranges::find_if(document.records, [](const DataRecord& r) { return r.dif == 0x0F; });
    if (block == document.records.end()) return std::nullopt;
    const auto identity = application_identity(session, frame);
    if (!identity) return std::nullopt;
    return PayloadSite{PayloadPlace::BlockAfter0F, *identity, document.raw.payload->front(), block->data};
}

// A variable-length record with the manufacturer VIF FF and VIFE 5F among the standard
// records: its data bytes after the length byte.
std::optional<PayloadSite> vendor_record_site(const DecodeSession& session, ByteSpan frame) {
    constexpr std::uint8_t kVariableLength = 0x0D;
    constexpr std::uint8_t kManufacturerVif = 0xFF;
    constexpr std::uint8_t kBlockVife = 0x5F;
    constexpr std::uint8_t kFirstNonByteLength = 0xC0;  // from here the length byte says BCD, reals, ...
    const CanonicalDocument& document = session.document;
    if (!document.raw.payload || document.raw.payload->empty()) return std::nullopt;
    const auto block = std::ranges::find_if(document.records, [&](const DataRecord& r) {
        return r.has_vib() && (r.dif & 0x0F) == kVariableLength && r.vif == kManufacturerVif && !r.vifes.empty() &&
               r.vifes[0] == kBlockVife && !r.data.empty() && r.data[0] < kFirstNonByteLength;
    });
    if (block == document.records.end()) return std::nullopt;
    const auto identity = application_identity(session, frame);
    if (!identity) return std::nullopt;
    const ByteSpan data = block->data.subspan(1, std::min<std::size_t>(block->data[0], block->data.size() - 1));
    return PayloadSite{PayloadPlace::VendorRecord, *identity, document.raw.payload->front(), data};
}

// The `source` of an identity that a bundled format's address rule gave.
constexpr std::string_view kPayloadIdentitySource = "application.manufacturer";

// The document's form of an identity a format's address rule gave.
MeterIdentity identity_from_payload(const PayloadIdentity& identity) {
    MeterIdentity out{kPayloadIdentitySource,
                      identity.id,
                      true,
                      decode_manufacturer_code(identity.manufacturer),
                      identity.version,
                      device_type_from_byte(identity.device_type),
                      std::nullopt};
    if (auto number = decode_identification_number(identity.id)) {
        out.id = *number;
    } else {
        out.id_is_bcd = false;
    }
    return out;
}

// A bundled format run on its site: its readings or why it did not fit.
struct PayloadRun {
    const PayloadFormat* format = nullptr;
    std::optional<MeterIdentity> own_identity;  // from the format's address rule
    PayloadResult result;
};

// Runs the format that matches the site, if any, with the key argument, else the key
// table's key for the meter: by its own identity where the format reorders the address.
std::optional<PayloadRun> run_payload_format(const PayloadSite& site, ByteSpan frame, const DecodeOptions& options,
                                             std::span<const MeterIdentity> identities) {
    const PayloadFormat* format = find_payload_format(site.identity, site.place, site.ci);
    if (format == nullptr) return std::nullopt;
    PayloadRun run{format, std::nullopt, std::unexpected(PayloadError::NotThisFormat)};
    if (format->address != nullptr) {
        if (auto identity = format->address(frame, site.identity)) run.own_identity = identity_from_payload(*identity);
    }
    const SecretKey* key = options.key;
    if (key == nullptr && options.keys != nullptr) {
        key = run.own_identity ? options.keys->find(std::span(&*run.own_identity, 1)) : options.keys->find(identities);
    }
    run.result = format->decode(PayloadInput{site.identity, frame, site.ci, site.payload, key, options.payloads});
    return run;
}

// The run's readings and diagnostic, or its warning, into the document.
void apply_payload_run(PayloadRun&& run, CanonicalDocument& document) {
    const std::string_view name = run.format->name;
    if (!run.result) {
        std::string message = "manufacturer-specific payload does not fit format ";
        message += name;
        message += ": ";
        message += payload_error_text(run.result.error());
        document.diagnostics.push_back(
            make_diagnostic(DiagnosticId::ApplicationManufacturerPayloadInvalid, std::move(message)));
        document.complete = false;
        return;
    }
    std::string message = "manufacturer-specific payload decoded as format ";
    message += name;
    document.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationManufacturerPayload, std::move(message)));
    document.manufacturer_payload = ManufacturerPayload{name, std::move(*run.result)};
    if (run.own_identity) {
        // The meter's own identity leads; the link layer's reading of the address follows it.
        auto& meter = document.meter;
        if (meter.identity) meter.alternate_identities.insert(meter.alternate_identities.begin(), *meter.identity);
        meter.identity = std::move(run.own_identity);
    }
}

// Stage 1b (payload formats on): a manufacturer CI after the link header offered to its
// bundled format. When it decodes, its bytes are the manufacturer's, not a short transport
// header with records; one that does not fit reads as before, with a warning.
std::optional<PayloadRun> read_manufacturer_ci(const DocumentInputs& inputs, const DecodeOptions& options,
                                               std::span<const MeterIdentity> identities, DecodeSession& session) {
    if (options.payloads == nullptr) return std::nullopt;
    const auto site = manufacturer_ci_site(session, inputs.normalized_frame);
    if (!site) return std::nullopt;
    auto run = run_payload_format(*site, inputs.normalized_frame, options, identities);
    if (run && run->result) {
        session.transport.reset();
        session.transport_error.reset();
        session.compact.reset();
    }
    return run;
}

// Stage 3b (payload formats on): a clear application payload after a short or long
// transport header that a bundled format reads as a whole (fillers, then the maker's
// bytes). When it decodes, those bytes are not records; one that does not fit reads as
// before, with a warning.
std::optional<PayloadRun> read_whole_payload(const DocumentInputs& inputs, const DecodeOptions& options,
                                             std::span<const MeterIdentity> identities, DecodeSession& session) {
    if (options.payloads == nullptr || !session.transport || session.compact || !inputs.payload ||
        inputs.payload->empty()) {
        return std::nullopt;
    }
    if (!std::holds_alternative<ShortHeader>(*session.transport) &&
        !std::holds_alternative<LongHeader>(*session.transport)) {
        return std::nullopt;
    }
    const auto identity = application_identity(session, inputs.normalized_frame);
    const std::uint8_t ci = inputs.payload->front();
    if (!identity || find_payload_format(*identity, PayloadPlace::WholePayload, ci) == nullptr) return std::nullopt;
    const auto bytes = choose_record_input(session);
    if (!bytes) return std::nullopt;
    auto run = run_payload_format(PayloadSite{PayloadPlace::WholePayload, *identity, ci, bytes->bytes},
                                  inputs.normalized_frame, options, identities);
    if (run && run->result) session.payload_not_records = true;
    return run;
}

// Stage 4b: the readings of a manufacturer CI's format or of a whole payload's, else of a
// 0F block or a 0D FF 5F record among the standard records. A key for a meter whose
// manufacturer CI format matched is the format's, never a transport layer's, so
// `key_supplied` says whether the call gave one.
void add_manufacturer_payload(std::optional<PayloadRun>&& manufacturer_ci, std::optional<PayloadRun>&& whole_payload,
                              const DecodeOptions& options, DecodeSession& session) {
    CanonicalDocument& document = session.document;
    if (manufacturer_ci) {
        document.security.key_supplied = options.key != nullptr;
        apply_payload_run(std::move(*manufacturer_ci), document);
        return;
    }
    if (whole_payload) {
        apply_payload_run(std::move(*whole_payload), document);
        return;
    }
    if (options.payloads == nullptr) return;
    const ByteSpan frame = document.raw.normalized_frame;
    const std::span<const MeterIdentity> primary =
        document.meter.identity ? std::span(&*document.meter.identity, 1) : std::span<const MeterIdentity>();
    for (const auto& site : {block_site(session, frame), vendor_record_site(session, frame)}) {
        if (!site) continue;
        if (auto run = run_payload_format(*site, frame, options, primary)) {
            apply_payload_run(std::move(*run), document);
            return;
        }
    }
}

bool has_diagnostic(const CanonicalDocument& document, DiagnosticId id) {
    const std::string_view code = diagnostic_row(id).code;
    return std::ranges::any_of(document.diagnostics, [&](const Diagnostic& d) { return d.code == code; });
}

}  // namespace

std::expected<RecordInput, ApplicationLayerError> ell_application_records(ByteSpan bytes) {
    auto inner = parse_transport_header(bytes);
    if (!inner) return std::unexpected(inner.error());
    const TransportHeader& header = *inner;
    if (const AflInfo* afl = afl_of(header); afl != nullptr && afl->problem != AflInfo::Problem::None) {
        return std::unexpected(unimplemented_inside_ell(kAflInsideEll));
    }
    if (const auto* none = std::get_if<NoHeader>(&header)) return RecordInput{none->payload, false};
    if (const auto* sh = std::get_if<ShortHeader>(&header);
        sh != nullptr && security_mode_bits(sh->configuration) == 0) {
        return RecordInput{sh->payload, false};
    }
    if (const auto* lh = std::get_if<LongHeader>(&header);
        lh != nullptr && security_mode_bits(lh->configuration) == 0) {
        return RecordInput{lh->payload, false};
    }
    return std::unexpected(unimplemented_inside_ell(kNestedEncryption));
}

namespace {

// Stage 1: the link layer (wired or wireless) and the transport header behind it.
std::expected<DocumentInputs, ApiError> read_frame(ByteSpan frame, const DecodeOptions& options,
                                                   DecodeSession& session) {
    if (frame.empty()) return std::unexpected(ApiError::empty_input());

    DocumentInputs inputs;
    inputs.original_frame = frame;
    inputs.normalized_frame = frame;
    inputs.include_enrichment = options.include_enrichment;

    auto wired = parse_wired_frame(frame);
    if (wired_reading_stands(wired, frame)) {
        inputs.protocol = "wired";
        inputs.frame.kind = wired_frame_kind_text(wired->kind);
        if (wired->function) wired->function->append_text(inputs.frame.function.emplace());
        if (wired->address) wired->address->append_text(inputs.frame.address.emplace());
        if (wired->kind == WiredFrameKind::Long || wired->kind == WiredFrameKind::Control) {
            inputs.payload = wired->payload;
        }
        if (wired->kind == WiredFrameKind::Long) read_transport_header(wired->payload, session);
        return inputs;
    }
    // Empty when an E5 start gave way to the wireless grammar, which then accepts the frame.
    const std::string wired_text = wired ? std::string() : wired.error().message();
    ByteSpan normalized = frame;
    bool format_a = false;
    if (auto stripped = strip_block_crcs(frame, nullptr, &format_a)) {
        session.normalized = std::move(*stripped);
        normalized = session.normalized;
        inputs.format_a_crc_stripped = format_a;
    }
    auto link = parse_wireless_frame(normalized);
    if (!link) return std::unexpected(ApiError::invalid_frame(wired_text, link.error().diagnostic()));
    session.link = *link;
    inputs.protocol = "wireless";
    inputs.normalized_frame = normalized;
    inputs.frame.kind = "wireless";
    if (link->function) link->function->append_text(inputs.frame.function.emplace());
    auto& control = inputs.frame.control_field.emplace();
    append_hex_byte(control, link->c_field);
    inputs.payload = link->payload;
    inputs.link = &*session.link;
    read_transport_header(link->payload, session, LinkLayer::Wireless);
    return inputs;
}

// Stage 2: the key for this telegram. A key argument wins; else the key table's key for
// the meter (or its default key). Either is applied the same way: the security stage
// decides whether the telegram needs it.
struct KeyChoice {
    const SecretKey* key = nullptr;
    bool from_table = false;
};

KeyChoice choose_key(const DecodeOptions& options, std::span<const MeterIdentity> identities) {
    if (options.key != nullptr) return {options.key, false};
    if (options.keys == nullptr) return {};
    const SecretKey* key = options.keys->find(identities);
    return {key, key != nullptr};
}

// Stage 3: the security layer. A key from a table counts as supplied only where it was
// used (a protected payload, or an AFL MAC it checked), so that a cleartext telegram reads
// as it would without the table.
std::expected<void, ApiError> open_security(const std::optional<ByteSpan>& payload, KeyChoice key,
                                            DecodeSession& session) {
    // An AFL whose transport header could not be read still has its MAC checked.
    std::optional<AflInfo> lone_afl;
    if (!session.transport && session.transport_error && payload) lone_afl = locate_afl(*payload);
    auto security = decrypt_payload(session.transport ? &*session.transport : nullptr,
                                    session.link ? &*session.link : nullptr, key.key, lone_afl ? &*lone_afl : nullptr);
    if (!security) return std::unexpected(ApiError::coded(security.error().code, std::move(security.error().message)));
    session.security = std::move(*security);
    if (key.from_table && !session.security.encrypted && session.security.check != SecurityCheck::AflMac) {
        session.security.key_supplied = false;
    }
    session.table_key = key.from_table && session.security.key_supplied ? key.key : nullptr;
    return {};
}

// Stage 4: the document.
void assemble(DocumentInputs&& inputs, DecodeSession& session) {
    inputs.transport = session.transport ? &*session.transport : nullptr;
    inputs.transport_error = session.transport_error ? &*session.transport_error : nullptr;
    inputs.security = &session.security;
    if (!session.payload_not_records) inputs.records = choose_record_input(session);
    inputs.inner_error = session.inner_error ? &*session.inner_error : nullptr;
    inputs.compact = session.compact ? &*session.compact : nullptr;
    session.document = assemble_document(std::move(inputs));
}

// What the telegram's security proved, for the Decoder's policy.
TelegramTrust trust_of(const DecodeSession& session) {
    const SecurityOutcome& security = session.security;
    TelegramTrust trust;
    trust.level = security.trust();
    trust.shows_records = security.records_readable();
    if (!session.transport) return trust;
    if (const AflInfo* afl = afl_of(*session.transport); afl != nullptr && security.authenticated()) {
        trust.message_counter = afl->message_counter;
        trust.checked = afl->authenticated;
    }
    // The session number drives the keystream: a checked payload proves it too.
    if (const auto* ell = std::get_if<EllHeader>(&*session.transport);
        ell != nullptr && ell->ell.session_number && trust.level != TrustLevel::None) {
        const auto& n = *ell->ell.session_number;
        trust.session_number = (static_cast<std::uint32_t>(n[0]) | static_cast<std::uint32_t>(n[1]) << 8 |
                                static_cast<std::uint32_t>(n[2]) << 16 | static_cast<std::uint32_t>(n[3]) << 24) &
                               0x1FFFFFFF;
        if (trust.checked.empty()) trust.checked = ell->protected_bytes;
    }
    return trust;
}

// A fragment of a longer message: held by the link layer's meter until the message is
// whole, when the joined message stands in for the transport header of this telegram.
std::optional<FragmentNote> join_fragments(DecoderState& state, DecodeSession& session) {
    const AflInfo* afl = session.transport ? afl_of(*session.transport) : nullptr;
    if (!session.link || afl == nullptr || afl->problem != AflInfo::Problem::Fragmented) return std::nullopt;
    const auto link = telegram_identities(&*session.link, nullptr);
    if (link.empty()) return std::nullopt;
    FragmentNote note = offer_fragment(state.touch(meter_key_of(link[0])).fragments, session.link->payload);
    if (note.result == FragmentResult::Joined) {
        session.joined = std::move(note.joined);
        session.transport.reset();
        session.transport_error.reset();
        read_transport_header(session.joined, session, LinkLayer::Wireless);
    }
    return note;
}

// What a Decoder remembers of a telegram once its document stands.
void remember(DecoderState& state, DecoderState::MeterMemory& memory, DecodeSession& session, bool may_teach) {
    CanonicalDocument& document = session.document;
    // A compact frame that waits for its format is not remembered: its repeat, once
    // the format is known, is the first copy whose records can be read.
    const bool keep = !(session.compact && session.compact->state == CompactState::UnknownFormat);
    if (document.raw.payload && state.note_telegram(memory, *document.raw.payload, keep)) {
        document.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationDuplicate));
    }
    // A full frame teaches its record headers, unless its records are suspect.
    if (may_teach && !session.compact && document.complete &&
        !has_diagnostic(document, DiagnosticId::SecurityKeyMismatch)) {
        if (auto format = format_of_records(document.records)) {
            const std::uint16_t signature = format->signature;
            if (DecoderState::learn_format(memory, std::move(*format), session.security.trust()) == Learning::Refused) {
                std::string message = "the record headers of this frame give format signature ";
                append_hex_u16(message, signature);
                message.append(
                    ", which an equally or more trusted frame of this meter taught with other headers; "
                    "the earlier format is kept");
                document.diagnostics.push_back(
                    make_diagnostic(DiagnosticId::ApplicationCompactFormatConflict, std::move(message)));
            }
        }
    }
}

}  // namespace

std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecodeSession& session) {
    auto inputs = read_frame(frame, options, session);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const auto identities = telegram_identities(inputs->link, session.transport ? &*session.transport : nullptr);
    auto manufacturer_ci = read_manufacturer_ci(*inputs, options, identities.span(), session);
    const KeyChoice key = manufacturer_ci ? KeyChoice{} : choose_key(options, identities.span());
    auto opened = open_security(inputs->payload, key, session);
    if (!opened) return opened;
    read_header_compact_frame(session);
    auto whole_payload =
        manufacturer_ci ? std::nullopt : read_whole_payload(*inputs, options, identities.span(), session);
    assemble(std::move(*inputs), session);
    add_manufacturer_payload(std::move(manufacturer_ci), std::move(whole_payload), options, session);
    return {};
}

std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecoderState& state,
                                           DecodeSession& session) {
    auto inputs = read_frame(frame, options, session);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const std::optional<FragmentNote> fragments = join_fragments(state, session);
    if (session.link) read_compact_frame(session.link->payload, session);
    const auto identities = telegram_identities(inputs->link, session.transport ? &*session.transport : nullptr);
    DecoderState::MeterMemory* memory = identities.empty() ? nullptr : &state.touch(meter_key_of(identities[0]));

    DecodeOptions with_table = options;
    with_table.keys = &state.keys();
    auto manufacturer_ci = read_manufacturer_ci(*inputs, with_table, identities.span(), session);
    const KeyChoice key = manufacturer_ci ? KeyChoice{} : choose_key(with_table, identities.span());
    auto opened = open_security(inputs->payload, key, session);
    if (!opened) return opened;

    // A meter that proved more before is expected to keep doing so.
    const TelegramTrust trust = trust_of(session);
    std::string why;
    const Suspicion suspicion = memory != nullptr ? state.judge(*memory, trust, why) : Suspicion::None;
    session.withheld = suspicion != Suspicion::None && key.key != nullptr && state.limits().withhold_suspect;

    if (!session.compact) read_header_compact_frame(session);
    if (!session.compact) read_ell_compact_frame(session);
    if (session.compact && !session.withheld) {
        // Without a meter there is nothing learned to decode it with; learned formats win.
        const std::uint16_t signature = session.compact->frame.signature;
        const RecordFormat* format =
            memory != nullptr ? DecoderState::find_format(*memory, signature, session.security.trust()) : nullptr;
        std::optional<RecordFormat> known;
        // Known formats only where the meter taught none with this signature, trusted or not.
        const bool learned_any =
            memory != nullptr && DecoderState::find_format(*memory, signature, TrustLevel::None) != nullptr;
        if (format == nullptr && !learned_any && state.limits().known_formats) {
            for (const MeterIdentity& identity : identities.span()) {
                known = known_format(meter_key_of(identity), signature);
                if (known) break;
            }
            if (known) {
                format = &*known;
                session.compact->known_format = true;
            }
        }
        if (format != nullptr) rebuild_compact_records(*format, *session.compact);
    }
    auto whole_payload =
        manufacturer_ci ? std::nullopt : read_whole_payload(*inputs, with_table, identities.span(), session);
    assemble(std::move(*inputs), session);
    if (fragments && fragments->result != FragmentResult::Held && fragments->result != FragmentResult::Unreadable) {
        const bool joined = fragments->result == FragmentResult::Joined;
        session.document.diagnostics.push_back(make_diagnostic(
            joined ? DiagnosticId::ApplicationFragmentsJoined : DiagnosticId::ApplicationFragmentsDropped,
            fragments->message()));
    }
    add_manufacturer_payload(std::move(manufacturer_ci), std::move(whole_payload), with_table, session);
    if (suspicion != Suspicion::None) {
        if (session.withheld) {
            why.append("; no records are shown");
            session.document.complete = false;
        }
        session.document.diagnostics.push_back(make_diagnostic(
            suspicion == Suspicion::Downgraded ? DiagnosticId::SecurityDowngraded : DiagnosticId::SecurityReplayed,
            std::move(why)));
    }
    if (memory != nullptr) {
        if (suspicion == Suspicion::None) state.note_trust(*memory, trust);
        remember(state, *memory, session, suspicion == Suspicion::None);
    }
    // After remember: a full frame teaches the record headers as the meter sent them.
    std::vector<std::string> problems;
    expand_compact_profiles(session.document.records, session.profile_dates, problems);
    for (std::string& problem : problems) {
        session.document.diagnostics.push_back(
            make_diagnostic(DiagnosticId::ApplicationCompactProfileInvalid, std::move(problem)));
    }
    return {};
}

}  // namespace vovudiza
