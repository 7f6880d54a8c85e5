// The three record texts that the table, CSV and Mermaid views share, made from the
// decoded record itself rather than from its JSON form.
#pragma once

#include <string>

#include "core/records/data_record.hpp"

namespace vovudiza {

// "Volume: 1 m3": the quantities joined by ", " (or "Reading"), the value text and the unit.
void append_reading_text(std::string& out, const DataRecord& record);
std::string reading_text(const DataRecord& record);

// The value alone: "0.042", "2009-02-01", "day=every, month=February, year=2008",
// "No data", or the manufacturer data as one run of hexadecimal digits.
void append_value_text(std::string& out, const DataRecord& record);
std::string value_text(const DataRecord& record);

// The record's header and data bytes: "04 13 E8 03 00 00".
void append_raw_text(std::string& out, const DataRecord& record);
std::string raw_text(const DataRecord& record);

}  // namespace vovudiza
