/*
 * Runs the shared document walk over a TextBuffer through a JSON sink. The compact sink serves
 * whole documents and bare record lists, and the indented sink serves the pretty form.
 */
#include "render/document_json.hpp"

#include "render/document_walk.hpp"

namespace vovudiza {

static_assert(DocumentSink<CompactJsonSink> && DocumentSink<PrettyJsonBufferSink> && DocumentSink<PrettyJsonSink>);

void append_document_json(TextBuffer& out, const CanonicalDocument& document) {
    CompactJsonSink sink(out);
    write_document(sink, document);
}

void append_record_elements_json(TextBuffer& out, const std::vector<DataRecord>& records) {
    CompactJsonSink sink(out);
    write_record_elements(sink, records);
}

// This is a linear estimate. For example, a 100-byte frame gives 1024 + 48 × 100 = 5824 bytes.
std::size_t document_text_capacity(std::size_t frame_bytes) { return 1024 + 48 * frame_bytes; }

void append_document_pretty_json(TextBuffer& out, const CanonicalDocument& document) {
    PrettyJsonBufferSink sink(out);
    write_document(sink, document);
}

}  // namespace vovudiza
