/*
 * Turns a decoded data record into the display texts shared by several views: its value, its
 * quantity labels, a "quantities: value unit" reading line and its raw bytes as spaced
 * hexadecimal. Decimal, float, text and date values go through the shared document walk into a
 * local sink that writes plain text instead of JSON. Error values and manufacturer-specific data
 * are written directly, before any walk.
 */
#include "render/record_texts.hpp"

#include "core/bytes.hpp"
#include "core/json_writer.hpp"
#include "core/records/value_texts.hpp"
#include "render/document_walk.hpp"

namespace vovudiza {

namespace {

// A sink for the walk of a record value's content: a scalar is written as text, the
// members of an object value as "name=value", joined by ", ".
class ValueTextSink {
public:
    explicit ValueTextSink(std::string& out) : out_(out) {}

    // Each object restarts the separator state, so its first member gets no leading ", ".
    void begin_object() { first_member_ = true; }
    void end_object() {}
    void key(std::string_view name) {
        // Every member but the first is preceded by ", ", so members a and b give "a=1, b=2".
        if (!first_member_) out_.append(", ");
        first_member_ = false;
        out_.append(name).push_back('=');
    }
    template <FixedString Name>
    void key(MemberName<Name> member) {
        key(member.name());
    }
    // Texts are appended as they are, with no quoting or escaping as JSON would add.
    void text(std::string_view value) { out_.append(value); }
    void trusted_text(std::string_view value) { out_.append(value); }
    template <typename Fill>
    void fill_text(Fill&& fill) {
        fill(out_);
    }
    void integer(std::uint64_t value) { append_decimal(out_, value); }
    void real(double value) { json::append_double(out_, value); }

private:
    std::string& out_;
    bool first_member_ = true;
};
static_assert(ValueSink<ValueTextSink>);

}  // namespace

void append_value_text(std::string& out, const DataRecord& record) {
    // Only the None and ManufacturerSpecific kinds are written here; every other kind goes through
    // the walk.
    switch (value_kind(record.value)) {
        case ValueKind::None:
            // An error value has no number to show.
            out.append(std::holds_alternative<InvalidBcd>(record.value) ? kInvalidBcdText : "No data");
            return;
        case ValueKind::ManufacturerSpecific:
            append_hex_upper(out, record.data);  // data_hex without its spaces
            return;
        case ValueKind::Decimal:
        case ValueKind::Float:
        case ValueKind::Text:
        case ValueKind::Date:
        case ValueKind::DateTime: {
            ValueTextSink sink(out);
            walk_detail::write_value_content(sink, record);
            return;
        }
    }
}

void append_quantities(std::string& out, const DataRecord& record, std::string_view separator) {
    // A record without a VIB appends nothing at all, not even a separator.
    if (!record.has_vib()) return;
    bool first = true;
    for (ValueLabel label : record.value_information.labels) {
        if (!first) out.append(separator);
        first = false;
        out.append(quantity_text_view(label));
    }
}

void append_reading_text(std::string& out, const DataRecord& record) {
    const bool has_vib = record.has_vib();
    // Without a VIB or without labels the line starts with "Reading", giving e.g. "Reading: 5".
    if (has_vib && !record.value_information.labels.empty()) {
        append_quantities(out, record, ", ");
    } else {
        out.append("Reading");
    }
    out.append(": ");
    append_value_text(out, record);
    // An error value has no number for a unit to follow.
    if (has_record_unit(record) && !std::holds_alternative<InvalidBcd>(record.value)) {
        out.push_back(' ');
        append_record_unit(out, record);
    }
}

void append_raw_text(std::string& out, const DataRecord& record) {
    append_hex_spaced(out, record.header);
    // The joining space is written only when both parts are non-empty, so the text never starts or
    // ends with a space.
    if (!record.header.empty() && !record.data.empty()) out.push_back(' ');
    append_hex_spaced(out, record.data);
}

}  // namespace vovudiza
