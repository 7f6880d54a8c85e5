// One typed walk of the canonical document and of a record element over a sink
// (see document_sink.hpp for the interface). Compact JSON, indented JSON and YAML
// events are sinks of this walk, so member order and values are written once.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/document/document.hpp"
#include "core/identity.hpp"
#include "core/records/value_texts.hpp"
#include "core/security.hpp"
#include "render/document_sink.hpp"
#include "render/document_texts.hpp"

namespace vovudiza {

namespace walk_detail {

// The table is indexed by month number minus one. write_calendar looks up only months 1 to 12, so
// other month numbers are written as integers.
inline constexpr std::array<std::string_view, 12> kMonthNames{"January",   "February", "March",    "April",
                                                              "May",       "June",     "July",     "August",
                                                              "September", "October",  "November", "December"};
// This is checked at compile time so that these names can go through trusted_text, which adds
// quotes but no escapes.
static_assert(std::all_of(kMonthNames.begin(), kMonthNames.end(), json::needs_no_escape));

// Collects decimal digits least significant first in a local array, left-pads with zeros up to
// width, then emits the digits in reverse. For example, 7 with width 2 gives "07", and 2024 with
// width 2 stays "2024" because nothing is cut. Eight slots hold the at most five digits of a
// uint16.
template <typename Out>
void append_padded(Out& out, std::uint16_t value, std::size_t width) {
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0);
    if (n < width) out.append(width - n, '0');
    while (n != 0) out.push_back(digits[--n]);
}

// The parts of a date value; absent parts are null.
struct CalendarView {
    const DatePart* day = nullptr;
    const DatePart* month = nullptr;
    const DatePart* year = nullptr;
    // A Date leaves hour, minute and second null. A DateTime leaves only second null.
    const DatePart* hour = nullptr;
    const DatePart* minute = nullptr;
    const DatePart* second = nullptr;
};

// ISO 8601 text when every part is a number, else an object of the parts.
template <ValueSink Sink>
void write_calendar(Sink& sink, const CalendarView& v) {
    // A wildcard second is read as second zero; every other part must be a number.
    const std::array<const DatePart*, 5> must_be_numbers{v.day, v.month, v.year, v.hour, v.minute};
    // Null parts count as numbers here, so a Date can take the text form. That form then reads
    // year, month and day without null checks, and it reads minute whenever hour is set, so
    // callers must supply those parts.
    const bool text_form = std::all_of(must_be_numbers.begin(), must_be_numbers.end(),
                                       [](const DatePart* p) { return p == nullptr || p->is_number(); });
    if (text_form) {
        // For example, day 5, month 3, year 2024, hour 9, minute 30 and a wildcard second give
        // 2024-03-05T09:30:00. A Date gives only 2024-03-05.
        sink.fill_text([&](auto& out) {
            append_padded(out, v.year->number, 4);
            out.push_back('-');
            append_padded(out, v.month->number, 2);
            out.push_back('-');
            append_padded(out, v.day->number, 2);
            if (v.hour != nullptr) {
                out.push_back('T');
                append_padded(out, v.hour->number, 2);
                out.push_back(':');
                append_padded(out, v.minute->number, 2);
                out.push_back(':');
                // The second is left out of the all-numbers test above, so an invalid second also
                // prints as 00 rather than forcing the object form.
                append_padded(out, (v.second != nullptr && v.second->is_number()) ? v.second->number : 0, 2);
            }
        });
        return;
    }
    // is_month marks the one member whose numbers 1 to 12 are written as names instead of
    // integers.
    struct Field {
        std::string_view key;
        const DatePart* part;
        bool is_month;
    };
    // Object members in ascending name order.
    const std::array<Field, 6> fields{{{"day", v.day, false},
                                       {"hour", v.hour, false},
                                       {"minute", v.minute, false},
                                       {"month", v.month, true},
                                       {"second", v.second, false},
                                       {"year", v.year, false}}};
    // In the object form only the present parts appear. For example, month Every with the other
    // parts numeric gives "month":"every", "day":5 and so on, in the order listed above.
    sink.begin_object();
    for (const Field& field : fields) {
        if (field.part == nullptr) continue;
        sink.key(field.key);
        const DatePart& part = *field.part;
        switch (part.state) {
            case DatePart::State::Number:
                // The range test keeps the kMonthNames index in bounds. A month of 0 or 13 is
                // written as an integer.
                if (field.is_month && part.number >= 1 && part.number <= 12) {
                    sink.trusted_text(kMonthNames[part.number - 1]);
                } else {
                    sink.integer(part.number);
                }
                break;
            case DatePart::State::Every: sink.trusted_text("every"); break;
            case DatePart::State::Invalid: sink.trusted_text("invalid"); break;
        }
    }
    sink.end_object();
}

// The `value` member's value; only for kinds that have one (value_kind_has_value).
template <ValueSink Sink>
void write_value_content(Sink& sink, const DataRecord& record) {
    // The exponent and additive from the value information scale both Number and Real values.
    const ValueInformation& info = record.value_information;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // A Number is written as quoted decimal text built from value, exponent and additive.
            // It never passes through a double, so its digits stay exact.
            if constexpr (std::is_same_v<V, Number>) {
                // Digits, '-' and '.' only.
                sink.fill_text([&](auto& out) { append_decimal_text(out, v.value, info.exponent, info.additive); });
            } else if constexpr (std::is_same_v<V, Real>) {
                // Infinity and NaN cannot be JSON numbers, so non_finite_value_name gives a word
                // for them. An empty name means the scaled value is finite and can go to real().
                const double scaled = scaled_real(v.value, info.exponent, info.additive);
                if (const std::string_view name = non_finite_value_name(scaled); !name.empty()) {
                    sink.trusted_text(name);
                } else {
                    sink.real(scaled);
                }
            } else if constexpr (std::is_same_v<V, Text>) {
                // Text values come from the meter itself, so they go through text(), which escapes
                // them.
                sink.text(v.value);
            } else if constexpr (std::is_same_v<V, Date>) {
                write_calendar(sink, {&v.day, &v.month, &v.year});
            } else if constexpr (std::is_same_v<V, DateTime>) {
                write_calendar(sink, {&v.day, &v.month, &v.year, &v.hour, &v.minute});
            } else if constexpr (std::is_same_v<V, DateTimeWithSeconds>) {
                write_calendar(sink, {&v.day, &v.month, &v.year, &v.hour, &v.minute, &v.second});
            } else {
                // A new alternative in the value variant fails to build here until it is handled
                // or listed. These three kinds carry no value member.
                static_assert(std::is_same_v<V, NoData> || std::is_same_v<V, ManufacturerSpecificData> ||
                              std::is_same_v<V, InvalidBcd>);
            }
        },
        record.value);
}

template <DocumentSink Sink>
void write_value(Sink& sink, const DataRecord& record) {
    // kind is always written. value is written only when value_kind_has_value allows it, which
    // keeps write_value_content to the alternatives it handles.
    const ValueKind kind = value_kind(record.value);
    sink.begin_object();
    sink.key(member<"kind">);
    sink.trusted_text(value_kind_name(kind));
    if (value_kind_has_value(kind)) {
        sink.key(member<"value">);
        write_value_content(sink, record);
    }
    sink.end_object();
}

template <DocumentSink Sink>
void write_identity(Sink& sink, const MeterIdentity& identity) {
    sink.begin_object();
    sink.key(member<"source">);
    sink.trusted_text(identity.source);
    if (identity.id) {
        sink.key(member<"id">);
        sink.fill_text([&](auto& out) { append_identification_text(out, *identity.id, identity.id_is_bcd); });
    }
    if (identity.manufacturer_code) {
        // Three letters A to Z.
        sink.key(member<"manufacturer_code">);
        sink.trusted_text(identity.manufacturer_code->text());
    }
    if (identity.version) {
        sink.key(member<"version">);
        sink.integer(*identity.version);
    }
    if (identity.device_type || identity.fixed_medium_unit) {
        // Device-type texts come from a fixed table without characters to escape.
        sink.key(member<"device_type">);
        // This goes through a std::string because append_identity_device_type takes only that. It
        // writes the device-type text or else the fixed type/unit hex, matching the condition
        // above.
        sink.fill_text_through_string([&](std::string& out) { append_identity_device_type(out, identity); });
        // Only a real device type has a numeric code. An identity with only a fixed medium/unit
        // gets device_type but no device_type_code.
        if (identity.device_type) {
            sink.key(member<"device_type_code">);
            sink.integer(device_type_code(*identity.device_type));
        }
    }
    sink.end_object();
}

template <DocumentSink Sink>
void write_hex(Sink& sink, std::string_view key, ByteSpan bytes) {
    sink.key(key);
    // The bytes are written as uppercase hex inside quotes under the given key.
    sink.fill_text([&](auto& out) { append_hex_upper(out, bytes); });
}

template <DocumentSink Sink>
void write_hex_u16(Sink& sink, std::string_view key, std::uint16_t value) {
    sink.key(key);
    sink.fill_text([&](auto& out) { append_hex_u16(out, value); });
}

template <DocumentSink Sink>
void write_ell(Sink& sink, const EllInfo& ell) {
    sink.begin_object();
    sink.key(member<"communication_control">);
    // The control byte goes out as hex text and the access number as an integer. The four optional
    // ELL members follow only when set.
    sink.fill_text([&](auto& out) { append_hex_byte(out, ell.communication_control); });
    sink.key(member<"access_number">);
    sink.integer(ell.access_number);
    if (ell.receiver_manufacturer) write_hex_u16(sink, "receiver_manufacturer", *ell.receiver_manufacturer);
    if (ell.receiver_address) write_hex(sink, "receiver_address", *ell.receiver_address);
    if (ell.session_number) write_hex(sink, "session_number", *ell.session_number);
    if (ell.payload_crc) write_hex_u16(sink, "payload_crc", *ell.payload_crc);
    sink.end_object();
}

template <DocumentSink Sink>
void write_afl(Sink& sink, const AflInfo& afl) {
    sink.begin_object();
    sink.key(member<"fragment_id">);
    // fragment_id, more_fragments and authentication_type come from AflInfo accessors and are
    // always written.
    sink.integer(afl.fragment_id());
    sink.key(member<"more_fragments">);
    sink.boolean(afl.more_fragments());
    sink.key(member<"authentication_type">);
    // Fixed words and numbers.
    sink.fill_text_through_string(
        [&](std::string& out) { append_afl_authentication_text(out, afl.authentication_type()); });
    if (afl.key_information) write_hex_u16(sink, "key_information", *afl.key_information);
    if (afl.message_counter) {
        sink.key(member<"message_counter">);
        sink.integer(*afl.message_counter);
    }
    if (afl.message_length) {
        sink.key(member<"message_length">);
        sink.integer(*afl.message_length);
    }
    // An empty MAC is left out instead of being written as an empty string.
    if (!afl.mac.empty()) write_hex(sink, "mac_hex", afl.mac);
    sink.end_object();
}

template <DocumentSink Sink>
void write_transport(Sink& sink, const TransportSection& t) {
    sink.begin_object();
    if (t.header_kind) {
        sink.key(member<"header_kind">);
        sink.trusted_text(*t.header_kind);
    }
    // The array exists only when the main access number is set. It then lists the ELL access
    // number first, if one is set, so it has one or two objects.
    if (t.access_number) {
        sink.key(member<"access_numbers">);
        sink.begin_array();
        for (const auto* entry : {&t.ell_access_number, &t.access_number}) {
            // This skips the ELL entry when it is absent. The main entry is known to be set at
            // this point.
            if (!*entry) continue;
            sink.begin_object();
            sink.key(member<"source">);
            sink.trusted_text((*entry)->source);
            sink.key(member<"value">);
            sink.integer((*entry)->value);
            sink.end_object();
        }
        sink.end_array();
    }
    // When present, statuses is always a one-element array holding the source, the raw byte as hex
    // and the flag text.
    if (t.status) {
        sink.key(member<"statuses">);
        sink.begin_array();
        sink.begin_object();
        sink.key(member<"source">);
        sink.trusted_text(t.status->source);
        sink.key(member<"raw">);
        sink.fill_text([&](auto& out) { append_hex_byte(out, t.status->raw); });
        sink.key(member<"display">);
        // Status flag texts come from a fixed table.
        sink.fill_text_through_string([&](std::string& out) { append_status_text(out, t.status->raw); });
        sink.end_object();
        sink.end_array();
    }
    if (t.configuration) {
        sink.key(member<"configuration">);
        sink.begin_object();
        sink.key(member<"source">);
        sink.trusted_text(t.configuration->source);
        write_hex_u16(sink, "raw", t.configuration->raw);
        if (t.configuration_extension) {
            const std::uint8_t extension = *t.configuration_extension;
            sink.key(member<"extension">);
            sink.fill_text([&](auto& out) { append_hex_byte(out, extension); });
            sink.key(member<"key_derivation">);
            // The extension byte is split into bits 4–5 for key_derivation and bits 0–3 for
            // key_id. For example, 0x25 gives key_derivation 2 and key_id 5, and bits 6–7 are
            // dropped.
            sink.integer((extension >> 4) & 0x03);
            sink.key(member<"key_id">);
            sink.integer(extension & 0x0F);
        }
        sink.end_object();
    }
    if (t.ell) {
        sink.key(member<"ell">);
        write_ell(sink, *t.ell);
    }
    if (t.afl) {
        sink.key(member<"afl">);
        write_afl(sink, *t.afl);
    }
    sink.end_object();
}

template <DocumentSink Sink>
void write_frame(Sink& sink, const FrameSummary& frame) {
    sink.begin_object();
    sink.key(member<"kind">);
    sink.trusted_text(frame.kind);
    // Link texts are fixed words, numbers and hex digits.
    if (frame.function) {
        sink.key(member<"function">);
        sink.trusted_text(*frame.function);
    }
    if (frame.address) {
        sink.key(member<"address">);
        sink.trusted_text(*frame.address);
    }
    if (frame.control_field) {
        sink.key(member<"control_field">);
        sink.trusted_text(*frame.control_field);
    }
    sink.end_object();
}

template <DocumentSink Sink>
void write_meter(Sink& sink, const MeterSection& meter) {
    sink.begin_object();
    // Without a primary identity the meter object is written empty, and any alternate identities
    // are not written either.
    if (meter.identity) {
        sink.key(member<"identity">);
        write_identity(sink, *meter.identity);
        if (!meter.alternate_identities.empty()) {
            sink.key(member<"alternate_identities">);
            sink.begin_array();
            for (const auto& identity : meter.alternate_identities) write_identity(sink, identity);
            sink.end_array();
        }
    }
    sink.end_object();
}

template <DocumentSink Sink>
void write_security(Sink& sink, const SecuritySection& s) {
    sink.begin_object();
    sink.key(member<"payload_protection">);
    sink.trusted_text(payload_protection_text(s));
    // mode and mode_code appear together, and only when mode_code is set.
    if (s.mode_code) {
        sink.key(member<"mode">);
        // Mode texts come from a fixed table.
        sink.fill_text_through_string([&](std::string& out) { append_security_mode_text(out, *s.mode_code); });
        sink.key(member<"mode_code">);
        sink.integer(*s.mode_code);
    }
    // decryption_state and key_supplied are always written. The two payload hex members follow
    // only when set.
    sink.key(member<"decryption_state">);
    sink.trusted_text(s.decryption_state);
    sink.key(member<"key_supplied">);
    sink.boolean(s.key_supplied);
    if (s.encrypted_payload) write_hex(sink, "encrypted_payload_hex", *s.encrypted_payload);
    if (s.decrypted_payload) write_hex(sink, "decrypted_payload_hex", *s.decrypted_payload);
    sink.end_object();
}

template <DocumentSink Sink>
void write_compact_frame(Sink& sink, const CompactFrameSummary& c) {
    sink.begin_object();
    // The signature and data CRC are written as 16-bit hex text, state as a word, and the format
    // bytes only when present.
    write_hex_u16(sink, "format_signature", c.signature);
    write_hex_u16(sink, "data_crc", c.data_crc);
    sink.key(member<"state">);
    sink.trusted_text(c.state);
    if (c.format) write_hex(sink, "format_hex", *c.format);
    sink.end_object();
}

template <DocumentSink Sink>
void write_manufacturer_payload(Sink& sink, const ManufacturerPayload& payload) {
    sink.begin_object();
    sink.key(member<"format">);
    // Format names are fixed table texts.
    sink.trusted_text(payload.format);
    sink.key(member<"readings">);
    sink.begin_object();
    // Readings form an object keyed by reading name, in list order. Each value is written as
    // escaped text whatever its kind, and the kind goes in its own member.
    for (const Reading& reading : payload.readings) {
        // Reading names are lower snake case from the decoders' own tables.
        sink.key(reading.name);
        sink.begin_object();
        sink.key(member<"kind">);
        sink.trusted_text(value_kind_name(reading_value_kind(reading.kind)));
        sink.key(member<"value">);
        sink.text(reading.value);
        sink.end_object();
    }
    sink.end_object();
    // The first call closes readings and the second closes the payload object.
    sink.end_object();
}

template <DocumentSink Sink>
void write_raw(Sink& sink, const RawSection& raw) {
    sink.begin_object();
    write_hex(sink, "original_frame_hex", raw.original_frame);
    write_hex(sink, "normalized_frame_hex", raw.normalized_frame);
    sink.key(member<"byte_length">);
    // byte_length counts the original frame, not the normalized one.
    sink.integer(raw.original_frame.size());
    sink.key(member<"format_a_crc_stripped">);
    sink.boolean(raw.format_a_crc_stripped);
    if (raw.payload) write_hex(sink, "payload_hex", *raw.payload);
    sink.end_object();
}

template <DocumentSink Sink>
void write_diagnostics(Sink& sink, const std::vector<Diagnostic>& diagnostics) {
    sink.begin_array();
    for (const auto& d : diagnostics) {
        sink.begin_object();
        sink.key(member<"severity">);
        sink.trusted_text(d.severity);
        sink.key(member<"code">);
        sink.trusted_text(d.code);
        sink.key(member<"layer">);
        sink.trusted_text(d.layer);
        sink.key(member<"message">);
        sink.text(d.message);
        // offset_start is written only when the diagnostic carries an offset.
        if (d.offset_start) {
            sink.key(member<"offset_start">);
            sink.integer(*d.offset_start);
        }
        sink.end_object();
    }
    sink.end_array();
}

template <DocumentSink Sink>
void write_enrichment(Sink& sink, const ManufacturerEntry& e) {
    sink.begin_object();
    sink.key(member<"source">);
    // source is a fixed word. The four entry fields are written as trusted text, with quotes but
    // without escaping.
    sink.trusted_text("bundled_manufacturer_registry");
    sink.key(member<"manufacturer_code">);
    sink.trusted_text(e.code);
    sink.key(member<"manufacturer_name">);
    sink.trusted_text(e.name);
    sink.key(member<"manufacturer_website">);
    sink.trusted_text(e.website);
    sink.key(member<"manufacturer_description">);
    sink.trusted_text(e.description);
    sink.end_object();
}

}  // namespace walk_detail

// One record element; `index` is its position in the record list.
template <DocumentSink Sink>
void write_record_element(Sink& sink, const DataRecord& record, std::size_t index) {
    // Members are written in a fixed order. quantities, value, data_coding, header_hex and
    // data_hex are always present, and unit is written only when the record has one.
    sink.begin_object();
    sink.key(member<"index">);
    sink.integer(index);
    sink.key(member<"function">);
    sink.trusted_text(record.function_text());
    sink.key(member<"storage_number">);
    sink.integer(record.storage_number);
    sink.key(member<"tariff">);
    sink.integer(record.tariff);
    sink.key(member<"subunit">);
    sink.integer(record.subunit);
    // Quantity and unit texts come from fixed tables without characters to escape.
    sink.key(member<"quantities">);
    sink.begin_array();
    // Without a VIB the quantities array is still written, but empty.
    if (record.has_vib()) {
        for (ValueLabel label : record.value_information.labels) {
            sink.trusted_text(quantity_text_view(label));
        }
    }
    sink.end_array();
    sink.key(member<"value">);
    walk_detail::write_value(sink, record);
    // A plain-text unit wins over coded units. A record with neither gets no unit member.
    if (has_plain_text_unit(record)) {
        // The meter's own characters: escaped like any text.
        std::string unit;
        // The unit is built in a local string first so that text() can escape the meter's
        // characters.
        append_record_unit(unit, record);
        sink.key(member<"unit">);
        sink.text(unit);
    } else if (record.has_vib() && !record.value_information.units.empty()) {
        sink.key(member<"unit">);
        sink.fill_text([&](auto& out) { append_unit_text(out, record.value_information.units.span()); });
    }
    sink.key(member<"data_coding">);
    sink.trusted_text(record.data_coding_text());
    sink.key(member<"header_hex">);
    // header_hex and data_hex are written as spaced hex text of the record's bytes.
    sink.fill_text([&](auto& out) { append_hex_spaced(out, record.header); });
    sink.key(member<"data_hex">);
    sink.fill_text([&](auto& out) { append_hex_spaced(out, record.data); });
    sink.end_object();
}

template <DocumentSink Sink>
void write_record_elements(Sink& sink, const std::vector<DataRecord>& records) {
    sink.begin_array();
    // index is the position in records, so the first element gets 0.
    for (std::size_t i = 0; i < records.size(); ++i) write_record_element(sink, records[i], i);
    sink.end_array();
}

template <DocumentSink Sink>
void write_document(Sink& sink, const CanonicalDocument& doc) {
    using namespace walk_detail;
    // The top-level order is fixed. compact_frame, manufacturer_payload and enrichment appear only
    // when set, and every other member is always written.
    sink.begin_object();
    sink.key(member<"schema_version">);
    sink.integer(kSchemaVersion);
    sink.key(member<"decode_state">);
    sink.trusted_text(decode_state_text(doc));
    sink.key(member<"protocol">);
    sink.trusted_text(doc.protocol);
    sink.key(member<"frame">);
    write_frame(sink, doc.frame);
    sink.key(member<"meter">);
    write_meter(sink, doc.meter);
    sink.key(member<"transport">);
    write_transport(sink, doc.transport);
    sink.key(member<"security">);
    write_security(sink, doc.security);
    sink.key(member<"records">);
    // This is the same walk that append_record_elements_json uses, so a record list on its own
    // matches the document's records array.
    write_record_elements(sink, doc.records);
    if (doc.compact_frame) {
        sink.key(member<"compact_frame">);
        write_compact_frame(sink, *doc.compact_frame);
    }
    if (doc.manufacturer_payload) {
        sink.key(member<"manufacturer_payload">);
        write_manufacturer_payload(sink, *doc.manufacturer_payload);
    }
    sink.key(member<"raw">);
    write_raw(sink, doc.raw);
    sink.key(member<"diagnostics">);
    // diagnostics is always an array, which is empty when there are no diagnostics.
    write_diagnostics(sink, doc.diagnostics);
    if (doc.enrichment) {
        sink.key(member<"enrichment">);
        write_enrichment(sink, *doc.enrichment);
    }
    sink.end_object();
}

}  // namespace vovudiza
