#include "core/document/document.hpp"

#include <type_traits>
#include <variant>

#include "core/json_writer.hpp"

namespace vovudiza {

namespace {

constexpr std::string_view kKeyMissing = "payload is encrypted; header metadata is available but records require a key";
constexpr std::string_view kDecryptedUnverified = "AES-CBC payload was transformed but cannot be authenticated";
constexpr std::string_view kKeyMismatch = "decrypted payload does not start with 2F 2F; the key is probably wrong";
constexpr std::string_view kKeyUnused = "a key was supplied for a cleartext frame and was not used";

MeterIdentity link_identity(const WirelessLinkHeader& link) {
    return MeterIdentity{"link.wireless", link.identification_number, link.manufacturer, link.version,
                         link.device_type, std::nullopt};
}

// Fills the transport section and the meter section from the header.
void apply_transport_header(const TransportHeader& header, CanonicalDocument& doc) {
    auto& t = doc.transport;
    std::visit(
        [&](const auto& h) {
            using H = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<H, ApplicationReset>) {
                t.header_kind = "application_reset";
            } else if constexpr (std::is_same_v<H, LongHeader>) {
                t.header_kind = "long_tpl";
                t.access_number = AccessNumberEntry{"tpl.long", h.access_number};
                t.status = StatusEntry{"tpl.long", h.status};
                t.configuration = ConfigurationEntry{"tpl.long", h.configuration};
                if (doc.meter.identity) doc.meter.alternate_identities.push_back(*doc.meter.identity);
                doc.meter.identity = MeterIdentity{"tpl.long", h.identification_number, h.manufacturer,
                                                   h.version, h.device_type, std::nullopt};
            } else if constexpr (std::is_same_v<H, FixedHeader>) {
                t.header_kind = "fixed";
                t.access_number = AccessNumberEntry{"application.fixed", h.access_number};
                t.status = StatusEntry{"application.fixed", h.status};
                // The fixed structure replaces a link identity, which is listed nowhere.
                doc.meter.identity = MeterIdentity{"application.fixed", h.identification_number, std::nullopt,
                                                   std::nullopt, std::nullopt, h.medium_unit};
            } else if constexpr (std::is_same_v<H, NoHeader>) {
                if (h.ell) {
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
                t.ell = h.ell;
            } else if constexpr (std::is_same_v<H, EllHeader>) {
                t.header_kind = "ell";
                t.access_number = AccessNumberEntry{"ell", h.ell.access_number};
                t.ell = h.ell;
            }
        },
        header);
}

void append_identity(std::string& out, const MeterIdentity& identity) {
    out.append("{\"source\":");
    json::append_string(out, identity.source);
    if (identity.id) {
        out.append(",\"id\":\"");
        append_identification_text(out, *identity.id);
        out.push_back('"');
    }
    if (identity.manufacturer_code) {
        out.append(",\"manufacturer_code\":\"").append(identity.manufacturer_code->text()).push_back('"');
    }
    if (identity.version) {
        out.append(",\"version\":");
        append_decimal(out, *identity.version);
    }
    if (identity.device_type) {
        // Device-type and status texts are fixed table texts without characters
        // that need escapes, so they are written straight between quotes.
        out.append(",\"device_type\":\"");
        append_device_type_text(out, *identity.device_type);
        out.push_back('"');
        out.append(",\"device_type_code\":");
        append_decimal(out, device_type_code(*identity.device_type));
    } else if (identity.fixed_medium_unit) {
        out.append(",\"device_type\":\"fixed type/unit 0x");
        append_hex_u16(out, *identity.fixed_medium_unit);
        out.push_back('"');
    }
    out.push_back('}');
}

void append_hex_member(std::string& out, std::string_view key, ByteSpan bytes) {
    out.push_back(',');
    json::append_key(out, key);
    out.push_back('"');
    append_hex_upper(out, bytes);
    out.push_back('"');
}

void append_ell(std::string& out, const EllInfo& ell) {
    out.append("{\"communication_control\":\"");
    append_hex_byte(out, ell.communication_control);
    out.append("\",\"access_number\":");
    append_decimal(out, ell.access_number);
    if (ell.receiver_manufacturer) {
        out.append(",\"receiver_manufacturer\":\"");
        append_hex_u16(out, *ell.receiver_manufacturer);
        out.push_back('"');
    }
    if (ell.receiver_address) append_hex_member(out, "receiver_address", *ell.receiver_address);
    if (ell.session_number) append_hex_member(out, "session_number", *ell.session_number);
    if (ell.payload_crc) {
        out.append(",\"payload_crc\":\"");
        append_hex_u16(out, *ell.payload_crc);
        out.push_back('"');
    }
    out.push_back('}');
}

void append_transport(std::string& out, const TransportSection& t) {
    out.push_back('{');
    bool first = true;
    auto key = [&](std::string_view name) {
        if (!first) out.push_back(',');
        first = false;
        json::append_key(out, name);
    };
    if (t.header_kind) {
        key("header_kind");
        json::append_string(out, *t.header_kind);
    }
    if (t.access_number) {
        key("access_numbers");
        out.append("[{\"source\":");
        json::append_string(out, t.access_number->source);
        out.append(",\"value\":");
        append_decimal(out, t.access_number->value);
        out.append("}]");
    }
    if (t.status) {
        key("statuses");
        out.append("[{\"source\":");
        json::append_string(out, t.status->source);
        out.append(",\"raw\":\"");
        append_hex_byte(out, t.status->raw);
        out.append("\",\"display\":\"");
        append_status_text(out, t.status->raw);
        out.append("\"}]");
    }
    if (t.configuration) {
        key("configuration");
        out.append("{\"source\":");
        json::append_string(out, t.configuration->source);
        out.append(",\"raw\":\"");
        append_hex_u16(out, t.configuration->raw);
        out.append("\"}");
    }
    if (t.ell) {
        key("ell");
        append_ell(out, *t.ell);
    }
    out.push_back('}');
}

}  // namespace

CanonicalDocument assemble_document(DocumentInputs in) {
    CanonicalDocument doc;
    doc.protocol = in.protocol;
    doc.frame = std::move(in.frame);
    bool partial = false;

    if (in.transport_error) {
        doc.diagnostics.push_back({"warning", "application.partial", "application", in.transport_error->message(), {}});
        partial = true;
    }

    const SecurityOutcome no_security{};
    const SecurityOutcome& security = in.security ? *in.security : no_security;
    if (security.encrypted && !security.decrypted) {
        doc.diagnostics.push_back({"warning", "security.key_missing", "security", std::string(kKeyMissing), {}});
        partial = true;
    } else if (security.decrypted) {
        doc.diagnostics.push_back(
            {"info", "security.decrypted_unverified", "security", std::string(kDecryptedUnverified), {}});
        // A warning that leaves the document complete: the records were still decoded,
        // and a payload without the filler is only a hint that the key was wrong.
        if (security.decrypted_payload && !plaintext_looks_decrypted(security.decrypted_payload->bytes())) {
            doc.diagnostics.push_back({"warning", "security.key_mismatch", "security", std::string(kKeyMismatch), {}});
        }
    } else if (security.key_supplied) {
        doc.diagnostics.push_back({"info", "security.key_unused", "security", std::string(kKeyUnused), {}});
    }

    if (in.records) {
        RecordList list = decode_records(in.records->bytes, in.records->msb_first);
        doc.records = std::move(list.records);
        if (list.failure) {
            doc.diagnostics.push_back({"warning", "application.record_partial", "application",
                                       list.failure->error.message(), list.failure->offset});
            partial = true;
        }
    }

    if (in.link) doc.meter.identity = link_identity(*in.link);
    if (in.transport) apply_transport_header(*in.transport, doc);

    if (in.include_enrichment && doc.meter.identity && doc.meter.identity->manufacturer_code) {
        doc.enrichment = lookup_manufacturer(doc.meter.identity->manufacturer_code->text());
    }

    auto& s = doc.security;
    s.encrypted = security.encrypted;
    s.mode_code = security.mode;
    s.decryption_state = security.decrypted ? "decrypted_unverified" : security.encrypted ? "key_missing" : "not_applicable";
    s.key_supplied = security.key_supplied;
    if (security.encrypted && in.payload) s.encrypted_payload = *in.payload;
    if (security.decrypted && security.decrypted_payload) s.decrypted_payload = security.decrypted_payload->bytes();

    doc.complete = !partial;
    doc.raw = RawSection{in.original_frame, in.normalized_frame, in.format_a_crc_stripped, in.payload};
    return doc;
}

void append_document_json(std::string& out, const CanonicalDocument& doc) {
    out.append("{\"schema_version\":3,\"decode_state\":");
    out.append(doc.complete ? "\"complete\"" : "\"partial\"");
    out.append(",\"protocol\":");
    json::append_string(out, doc.protocol);

    out.append(",\"frame\":{\"kind\":");
    json::append_string(out, doc.frame.kind);
    if (doc.frame.function) {
        out.append(",\"function\":");
        json::append_string(out, *doc.frame.function);
    }
    if (doc.frame.address) {
        out.append(",\"address\":");
        json::append_string(out, *doc.frame.address);
    }
    if (doc.frame.control_field) {
        out.append(",\"control_field\":");
        json::append_string(out, *doc.frame.control_field);
    }

    out.append("},\"meter\":{");
    if (doc.meter.identity) {
        out.append("\"identity\":");
        append_identity(out, *doc.meter.identity);
        if (!doc.meter.alternate_identities.empty()) {
            out.append(",\"alternate_identities\":[");
            for (std::size_t i = 0; i < doc.meter.alternate_identities.size(); ++i) {
                if (i != 0) out.push_back(',');
                append_identity(out, doc.meter.alternate_identities[i]);
            }
            out.push_back(']');
        }
    }

    out.append("},\"transport\":");
    append_transport(out, doc.transport);

    const auto& s = doc.security;
    out.append(",\"security\":{\"payload_protection\":");
    out.append(s.encrypted ? "\"encrypted\"" : "\"cleartext\"");
    if (s.mode_code) {
        std::string mode;
        append_security_mode_text(mode, *s.mode_code);
        out.append(",\"mode\":");
        json::append_string(out, mode);
        out.append(",\"mode_code\":");
        append_decimal(out, *s.mode_code);
    }
    out.append(",\"decryption_state\":");
    json::append_string(out, s.decryption_state);
    out.append(",\"key_supplied\":");
    out.append(s.key_supplied ? "true" : "false");
    if (s.encrypted_payload) append_hex_member(out, "encrypted_payload_hex", *s.encrypted_payload);
    if (s.decrypted_payload) append_hex_member(out, "decrypted_payload_hex", *s.decrypted_payload);

    out.append("},\"records\":");
    append_record_elements_json(out, doc.records);

    out.append(",\"raw\":{\"original_frame_hex\":\"");
    append_hex_upper(out, doc.raw.original_frame);
    out.append("\",\"normalized_frame_hex\":\"");
    append_hex_upper(out, doc.raw.normalized_frame);
    out.append("\",\"byte_length\":");
    append_decimal(out, doc.raw.original_frame.size());
    out.append(",\"format_a_crc_stripped\":");
    out.append(doc.raw.format_a_crc_stripped ? "true" : "false");
    if (doc.raw.payload) append_hex_member(out, "payload_hex", *doc.raw.payload);

    out.append("},\"diagnostics\":[");
    for (std::size_t i = 0; i < doc.diagnostics.size(); ++i) {
        const auto& d = doc.diagnostics[i];
        if (i != 0) out.push_back(',');
        out.append("{\"severity\":");
        json::append_string(out, d.severity);
        out.append(",\"code\":");
        json::append_string(out, d.code);
        out.append(",\"layer\":");
        json::append_string(out, d.layer);
        out.append(",\"message\":");
        json::append_string(out, d.message);
        if (d.offset_start) {
            out.append(",\"offset_start\":");
            append_decimal(out, *d.offset_start);
        }
        out.push_back('}');
    }
    out.push_back(']');

    if (doc.enrichment) {
        const auto& e = *doc.enrichment;
        out.append(",\"enrichment\":{\"source\":\"bundled_manufacturer_registry\",\"manufacturer_code\":");
        json::append_string(out, e.code);
        out.append(",\"manufacturer_name\":");
        json::append_string(out, e.name);
        out.append(",\"manufacturer_website\":");
        json::append_string(out, e.website);
        out.append(",\"manufacturer_description\":");
        json::append_string(out, e.description);
        out.push_back('}');
    }
    out.push_back('}');
}

}  // namespace vovudiza
