// Compact JSON of the canonical document and of record lists: the text that
// `parse` and the record functions hand to Python.
#pragma once

#include <string>
#include <vector>

#include "core/document/document.hpp"

namespace vovudiza {

void append_document_json(std::string& out, const CanonicalDocument& document);
void append_record_elements_json(std::string& out, const std::vector<DataRecord>& records);

// The indented form of the "json" format.
void append_document_pretty_json(std::string& out, const CanonicalDocument& document);

}  // namespace vovudiza
