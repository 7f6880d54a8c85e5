// The record loop and the record element JSON on arbitrary payloads, in both
// byte orders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.hpp"
#include "core/records/records.hpp"
#include "render/document_json.hpp"
#include "json_check.hpp"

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
    if (list.failure) {
        if (list.failure->offset > payload.size()) fuzzcheck::fail("failure offset past the payload", {}, list.failure->offset);
        // The message the Python layer raises.
        std::string message = "failed to parse data record at byte offset ";
        vovudiza::append_decimal(message, list.failure->offset);
        message.append(": ").append(list.failure->error.message());
        fuzzcheck::require_utf8(message);
    }
    // The document also writes the records read before a failure.
    vovudiza::TextBuffer buffer(16);
    vovudiza::append_record_elements_json(buffer, list.records);
    fuzzcheck::require_json(buffer.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vovudiza::Bytes payload(data, data + size);
    check(payload, false);
    check(payload, true);
    return 0;
}
