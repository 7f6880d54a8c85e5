#include "render/record_texts.hpp"

#include <variant>

#include "core/bytes.hpp"
#include "core/json_writer.hpp"
#include "core/records/record_element.hpp"

namespace vovudiza {

namespace {

constexpr std::string_view kNoData = "No data";

void append_calendar_text(std::string& out, const CalendarView& view) {
    if (calendar_is_text(view)) {
        append_calendar_iso_text(out, view);
        return;
    }
    // An object value: its members as name=value in name order, joined by ", ".
    bool first = true;
    for (const CalendarField& field : calendar_fields(view)) {
        if (field.part == nullptr) continue;
        if (!first) out.append(", ");
        first = false;
        out.append(field.key).push_back('=');
        if (const std::string_view word = calendar_word(field); !word.empty()) {
            out.append(word);
        } else {
            append_decimal(out, field.part->number);
        }
    }
}

}  // namespace

void append_value_text(std::string& out, const DataRecord& record) {
    const ValueInformation& info = record.value_information;
    struct Visitor {
        std::string& out;
        const DataRecord& record;
        const ValueInformation& info;
        void operator()(const NoData&) const { out.append(kNoData); }
        void operator()(const Number& n) const { append_decimal_text(out, n.value, info.exponent, info.additive); }
        void operator()(const Real& r) const {
            const double value = scaled_real(r.value, info.exponent, info.additive);
            if (const std::string_view word = non_finite_real_text(value); !word.empty()) {
                out.append(word);
            } else {
                json::append_double(out, value);
            }
        }
        void operator()(const Text& t) const { out.append(t.value); }
        void operator()(const Date& d) const { append_calendar_text(out, calendar_view(d)); }
        void operator()(const DateTime& d) const { append_calendar_text(out, calendar_view(d)); }
        void operator()(const DateTimeWithSeconds& d) const { append_calendar_text(out, calendar_view(d)); }
        // The bytes are those of data_hex, without its spaces.
        void operator()(const ManufacturerSpecificData&) const { append_hex_upper(out, record.data); }
    };
    std::visit(Visitor{out, record, info}, record.value);
}

void append_reading_text(std::string& out, const DataRecord& record) {
    const bool has_vib = record.has_vib();
    if (has_vib && !record.value_information.labels.empty()) {
        bool first = true;
        for (ValueLabel label : record.value_information.labels) {
            if (!first) out.append(", ");
            first = false;
            append_quantity_text(out, label);
        }
    } else {
        out.append("Reading");
    }
    out.append(": ");
    append_value_text(out, record);
    if (has_vib && !record.value_information.units.empty()) {
        out.push_back(' ');
        append_unit_text(out, record.value_information.units.span());
    }
}

void append_raw_text(std::string& out, const DataRecord& record) {
    append_hex_spaced(out, record.header);
    if (!record.header.empty() && !record.data.empty()) out.push_back(' ');
    append_hex_spaced(out, record.data);
}

std::string reading_text(const DataRecord& record) {
    std::string out;
    append_reading_text(out, record);
    return out;
}

std::string value_text(const DataRecord& record) {
    std::string out;
    append_value_text(out, record);
    return out;
}

std::string raw_text(const DataRecord& record) {
    std::string out;
    append_raw_text(out, record);
    return out;
}

}  // namespace vovudiza
