// The record texts that the table, CSV and Mermaid views share, made from the decoded
// record through the same walk that writes its record element, never from JSON text.
#pragma once

#include <string>
#include <string_view>

#include "core/records/data_record.hpp"

namespace vovudiza {

// The record's quantity texts joined by `separator`; nothing for a record without them.
void append_quantities(std::string& out, const DataRecord& record, std::string_view separator);

// "Volume: 1 m3": the quantities joined by ", " (or "Reading"), the value text and the unit.
void append_reading_text(std::string& out, const DataRecord& record);

// The record element's value as text: a text as itself, a number as JSON writes it, an
// object as "name=value" pairs joined by ", "; without a value "No data", or for
// manufacturer data its bytes as one run of hexadecimal digits.
void append_value_text(std::string& out, const DataRecord& record);

// The record's header and data bytes: "04 13 E8 03 00 00".
void append_raw_text(std::string& out, const DataRecord& record);

}  // namespace vovudiza
