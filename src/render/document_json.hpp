// Compact JSON of the canonical document and of record lists: the text that
// `parse` and the record functions hand to Python.
#pragma once

#include <string>
#include <vector>

#include "core/document/document.hpp"
#include "core/text_buffer.hpp"

namespace vovudiza {

void append_document_json(TextBuffer& out, const CanonicalDocument& document);
void append_record_elements_json(TextBuffer& out, const std::vector<DataRecord>& records);

// Room for the compact text of a telegram of this many bytes, so that it is
// written without regrowing.
std::size_t document_text_capacity(std::size_t frame_bytes);

// The indented form of the "json" format.
void append_document_pretty_json(TextBuffer& out, const CanonicalDocument& document);

}  // namespace vovudiza
