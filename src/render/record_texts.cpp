#include "render/record_texts.hpp"

#include "core/bytes.hpp"
#include "core/json_writer.hpp"
#include "core/records/value_texts.hpp"
#include "render/document_walk.hpp"

namespace vovudiza {

namespace {

// A sink for the walk of one record value object ({"kind": ..., "value": ...}): it keeps
// the kind and writes the value member as text. Members of an object value become
// "name=value", joined by ", ".
class ValueTextSink {
public:
    explicit ValueTextSink(std::string* out) : out_(out) {}

    std::string_view kind() const { return kind_; }
    bool has_value() const { return has_value_; }

    void begin_object() {
        if (depth_++ == 1) first_member_ = true;
    }
    void end_object() { --depth_; }
    void key(std::string_view name) {
        if (depth_ == 1) {
            member_ = name == "kind" ? Member::Kind : Member::Value;
            if (member_ == Member::Value) has_value_ = true;
            return;
        }
        if (!first_member_) append(", ");
        first_member_ = false;
        append(name);
        append("=");
    }
    template <FixedString Name>
    void key(MemberName<Name> member) {
        key(member.name());
    }
    void text(std::string_view value) { scalar_text(value); }
    void trusted_text(std::string_view value) { scalar_text(value); }
    template <typename Fill>
    void fill_text(Fill&& fill) {
        if (out_ != nullptr) fill(*out_);
    }
    void integer(std::uint64_t value) {
        if (out_ != nullptr) append_decimal(*out_, value);
    }
    void real(double value) {
        if (out_ != nullptr) json::append_double(*out_, value);
    }

private:
    enum class Member : std::uint8_t { Kind, Value };

    void scalar_text(std::string_view value) {
        if (depth_ == 1 && member_ == Member::Kind) {
            kind_ = value;
        } else {
            append(value);
        }
    }
    void append(std::string_view piece) {
        if (out_ != nullptr) out_->append(piece);
    }

    std::string* out_;  // null when only the kind is wanted
    int depth_ = 0;
    Member member_ = Member::Kind;
    bool first_member_ = true;
    bool has_value_ = false;
    std::string_view kind_;  // static table text
};

}  // namespace

void append_value_text(std::string& out, const DataRecord& record) {
    ValueTextSink sink(&out);
    walk_detail::write_value(sink, record);
    if (sink.has_value()) return;
    if (std::holds_alternative<InvalidBcd>(record.value)) {
        out.append(kInvalidBcdText);
    } else if (sink.kind() == "manufacturer_specific") {
        append_hex_upper(out, record.data);  // data_hex without its spaces
    } else if (sink.kind() == "none") {
        out.append("No data");
    }
}

std::string_view value_kind_text(const DataRecord& record) {
    ValueTextSink sink(nullptr);
    walk_detail::write_value(sink, record);
    return sink.kind();
}

void append_quantities(std::string& out, const DataRecord& record, std::string_view separator) {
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
    if (!record.header.empty() && !record.data.empty()) out.push_back(' ');
    append_hex_spaced(out, record.data);
}

}  // namespace vovudiza
