#include "core/decode.hpp"

#include <variant>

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

// The bytes the record decoder sees.
std::optional<RecordInput> choose_record_input(const DecodeSession& session) {
    const auto* header = session.transport ? &*session.transport : nullptr;
    if (session.security.decrypted && session.security.decrypted_payload) {
        const ByteSpan bytes = session.security.decrypted_payload->bytes();
        if (header == nullptr) return RecordInput{bytes, false};
        if (const auto* long_header = std::get_if<LongHeader>(header)) {
            return RecordInput{bytes, long_header->msb_first};
        }
        if (std::holds_alternative<ApplicationReset>(*header) || std::holds_alternative<FixedHeader>(*header)) {
            return std::nullopt;
        }
        return RecordInput{bytes, false};
    }
    if (session.security.encrypted || header == nullptr) return std::nullopt;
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

}  // namespace

std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecodeSession& session) {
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
    } else {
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
    }

    const AesKey* key = options.key ? &*options.key : nullptr;
    auto security = decrypt_payload(session.transport ? &*session.transport : nullptr,
                                    session.link ? &*session.link : nullptr, key);
    if (!security) return std::unexpected(ApiError::coded(security.error().code, std::move(security.error().message)));
    session.security = std::move(*security);

    inputs.transport = session.transport ? &*session.transport : nullptr;
    inputs.transport_error = session.transport_error ? &*session.transport_error : nullptr;
    inputs.security = &session.security;
    inputs.records = choose_record_input(session);
    session.document = assemble_document(std::move(inputs));
    return {};
}

}  // namespace vovudiza
