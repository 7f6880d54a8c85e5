// Data records: the record loop and framed records with their decoded values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/records/data_record.hpp"
#include "core/records/record_error.hpp"

namespace vovudiza {

struct RecordFailure {
    std::size_t offset = 0;  // where the failing record begins within the payload
    DataRecordError error;
};

struct RecordList {
    std::vector<DataRecord> records;
    std::optional<RecordFailure> failure;
};

// Runs the record loop over the whole payload; stops at the first faulty record.
RecordList decode_records(ByteSpan payload, bool high_byte_first);

// One step of the same loop, for callers that use each record at once instead of
// keeping the list: from `position`, skips fillers and decodes the next record
// into `record`, which must be default-constructed (found is then true), and moves
// `position` past it. Returns the failure of a faulty record; found stays false
// then and at the end of the payload.
std::optional<RecordFailure> next_record(ByteSpan payload, bool high_byte_first, std::size_t& position,
                                         DataRecord& record, bool& found);

// Where one record's header (DIF, DIFEs, VIF, plain-text unit, VIFEs) ends, by the
// same framing rules as the record loop; `bytes` starts at the DIF. The plain-text
// unit (its length byte and characters) is reported apart, since it is not part of
// a record-header format signature.
struct RecordHeaderFraming {
    std::size_t length = 0;
    std::size_t text_start = 0;   // offset of the plain-text length byte
    std::size_t text_length = 0;  // length byte and characters; 0 without a plain-text unit
};
std::expected<RecordHeaderFraming, DataRecordError> frame_record_header(ByteSpan bytes);

}  // namespace vovudiza
