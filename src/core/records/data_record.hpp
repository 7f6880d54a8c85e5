// One framed and decoded data record, and the parser of a single record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/records/data_field.hpp"
#include "core/records/record_error.hpp"
#include "core/records/value_information.hpp"

namespace vovudiza {

// DIF bits 4..5.
enum class FunctionField : std::uint8_t { Instantaneous, Maximum, Minimum, DuringError };

// A DIF byte whose low nibble is 0xF.
enum class SpecialFunction : std::uint8_t {
    ManufacturerSpecific,  // 0x0F
    MoreRecordsFollow,  // 0x1F
    IdleFiller,  // 0x2F
    Reserved,  // 0x3F to 0x6F
    GlobalReadoutRequest,  // 0x7F
    Unknown,  // any other: shown as "Special function"
};

inline constexpr std::size_t kMaxDifes = 11;

// "Instantaneous value", "Maximum value", ...
std::string_view function_name(FunctionField function);
// "Manufacturer specific", "More records follow", "Idle filler", "Reserved special function",
// "Global readout request", "Special function".
std::string_view special_function_name(SpecialFunction special);
SpecialFunction special_function_of(std::uint8_t dif);

// Every span points into the payload the record was decoded from; the caller keeps
// those bytes alive as long as the record.
struct DataRecord {
    // Provided, so that value-initialising a record (as the record list's
    // emplace_back does) runs the member initialisers without zero-filling all
    // of it first.
    DataRecord() {}

    std::size_t start = 0;  // offset of the DIF within the payload
    ByteSpan header;  // DIF, DIFEs, VIF, plain-text length byte and characters, VIFEs
    ByteSpan data;  // the data field, possibly empty

    std::uint8_t dif = 0;
    ByteSpan difes;
    FunctionField function = FunctionField::Instantaneous;
    std::uint64_t storage_number = 0;
    std::uint64_t tariff = 0;
    std::uint64_t subunit = 0;

    // Set for a special-function record; such a record has no VIB.
    std::optional<SpecialFunction> special;

    // The VIB; meaningful only when has_vib().
    std::uint8_t vif = 0;
    ByteSpan vifes;
    ByteSpan plain_text;  // the plain-text unit's characters, without the length byte
    ValueInformation value_information;

    DataCoding coding = DataCoding::NoData;
    DataValue value;

    bool has_vib() const { return !special.has_value(); }
    // The function name, or the special function's name for a special-function record.
    std::string_view function_text() const;
    // The data-coding name, or the special function's name for a special-function record.
    std::string_view data_coding_text() const;
};

struct ParsedRecord {
    DataRecord record;
    std::size_t length = 0;  // bytes the record occupies
};

// Parses one record from bytes[0]; `bytes` runs to the end of the payload. A special
// DIF yields its special-function record: 0x0F and 0x1F take every byte, any other one byte.
// `record.start` is left 0; the record loop sets it.
std::expected<ParsedRecord, DataRecordError> parse_record(ByteSpan bytes, bool high_byte_first);
// The same into a default-constructed record; returns the bytes it occupies.
std::expected<std::size_t, DataRecordError> parse_record_into(ByteSpan bytes, bool high_byte_first, DataRecord& record);

}  // namespace vovudiza
