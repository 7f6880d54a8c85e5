// The record loop, the record element JSON and the records-only entry on arbitrary
// payloads, in both byte orders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/records/compact_profile.hpp"
#include "core/records/records.hpp"
#include "json_check.hpp"
#include "render/document_json.hpp"
#include "render/render.hpp"

namespace {

void check(vovudiza::ByteSpan payload, bool high_byte_first) {
    const vovudiza::RecordList list = vovudiza::decode_records(payload, high_byte_first);
    std::size_t end = 0;
    for (const auto& record : list.records) {
        if (record.start < end || record.start >= payload.size()) {
            fuzzcheck::fail("record offsets out of order or out of range", {}, record.start);
        }
        end = record.start + 1;
    }
    if (list.failure && list.failure->offset > payload.size()) {
        fuzzcheck::fail("failure offset past the payload", {}, list.failure->offset);
    }
    if (!high_byte_first) {
        // The records-only entry the Python functions call: a text or a coded error.
        auto text = vovudiza::records_only_json(payload);
        if (text) {
            if (list.failure) fuzzcheck::fail("records-only decoding hid a failure", *text, 0);
            fuzzcheck::require_json(*text);
        } else {
            if (payload.empty() == (text.error().code != "input.empty")) {
                fuzzcheck::fail("unexpected records-only error", text.error().message, 0);
            }
            fuzzcheck::require_utf8(text.error().message);
        }
    }
    // The document also writes the records read before a failure.
    vovudiza::TextBuffer buffer(16);
    vovudiza::append_record_elements_json(buffer, list.records);
    fuzzcheck::require_json(buffer.view());

    // A Decoder's compact-profile expansion of the same list: whole records, readable JSON.
    std::vector<vovudiza::DataRecord> expanded = list.records;
    vovudiza::Bytes built;
    std::vector<std::string> problems;
    vovudiza::expand_compact_profiles(expanded, built, problems);
    if (expanded.size() < list.records.size()) fuzzcheck::fail("compact profile expansion lost records", {}, 0);
    vovudiza::TextBuffer expanded_json(16);
    vovudiza::append_record_elements_json(expanded_json, expanded);
    fuzzcheck::require_json(expanded_json.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vovudiza::Bytes payload(data, data + size);
    check(payload, false);
    check(payload, true);
    return 0;
}
