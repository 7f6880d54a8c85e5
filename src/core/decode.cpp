#include "core/decode.hpp"

#include <algorithm>
#include <variant>

#include "core/decoder_state.hpp"

namespace vovudiza {

namespace {

void read_transport_header(ByteSpan user_data, DecodeSession& session) {
    auto header = parse_transport_header(user_data);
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
    if (session.compact) {
        if (session.compact->state != CompactState::Decoded) return std::nullopt;
        return RecordInput{session.compact->records, false};
    }
    const auto* header = session.transport ? &*session.transport : nullptr;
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
    if (auto stripped = strip_format_a_crc(frame)) {
        session.normalized = std::move(*stripped);
        normalized = session.normalized;
        inputs.format_a_crc_stripped = true;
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
    read_transport_header(link->payload, session);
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
    inputs.records = choose_record_input(session);
    inputs.inner_error = session.inner_error ? &*session.inner_error : nullptr;
    inputs.compact = session.compact ? &*session.compact : nullptr;
    session.document = assemble_document(std::move(inputs));
}

// What a Decoder remembers of a telegram once its document stands.
void remember(DecoderState& state, DecoderState::MeterMemory& memory, DecodeSession& session) {
    CanonicalDocument& document = session.document;
    // A compact frame that waits for its format is not remembered: its repeat, once
    // the format is known, is the first copy whose records can be read.
    const bool keep = !(session.compact && session.compact->state == CompactState::UnknownFormat);
    if (document.raw.payload && state.note_telegram(memory, *document.raw.payload, keep)) {
        document.diagnostics.push_back(make_diagnostic(DiagnosticId::ApplicationDuplicate));
    }
    // A full frame teaches its record headers, unless its records are suspect.
    if (!session.compact && document.complete && !has_diagnostic(document, DiagnosticId::SecurityKeyMismatch)) {
        if (auto format = format_of_records(document.records)) {
            DecoderState::learn_format(memory, std::move(*format));
        }
    }
}

}  // namespace

std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecodeSession& session) {
    auto inputs = read_frame(frame, options, session);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const auto identities = telegram_identities(inputs->link, session.transport ? &*session.transport : nullptr);
    auto opened = open_security(inputs->payload, choose_key(options, identities.span()), session);
    if (!opened) return opened;
    assemble(std::move(*inputs), session);
    return {};
}

std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecoderState& state,
                                           DecodeSession& session) {
    auto inputs = read_frame(frame, options, session);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    if (session.link) read_compact_frame(session.link->payload, session);
    const auto identities = telegram_identities(inputs->link, session.transport ? &*session.transport : nullptr);
    DecoderState::MeterMemory* memory = identities.empty() ? nullptr : &state.touch(meter_key_of(identities[0]));

    DecodeOptions with_table = options;
    with_table.keys = &state.keys();
    auto opened = open_security(inputs->payload, choose_key(with_table, identities.span()), session);
    if (!opened) return opened;

    if (!session.compact) read_ell_compact_frame(session);
    if (session.compact) {
        // Without a meter there is nothing learned to decode it with.
        const RecordFormat* format =
            memory != nullptr ? DecoderState::find_format(*memory, session.compact->frame.signature) : nullptr;
        if (format != nullptr) rebuild_compact_records(*format, *session.compact);
    }
    assemble(std::move(*inputs), session);
    if (memory != nullptr) remember(state, *memory, session);
    return {};
}

}  // namespace vovudiza
