#include "render/document_json.hpp"

#include "render/document_walk.hpp"

namespace vovudiza {

void append_document_json(std::string& out, const CanonicalDocument& document) {
    CompactJsonSink sink(out);
    write_document(sink, document);
}

void append_record_elements_json(std::string& out, const std::vector<DataRecord>& records) {
    CompactJsonSink sink(out);
    write_record_elements(sink, records);
}

void append_document_pretty_json(std::string& out, const CanonicalDocument& document) {
    PrettyJsonSink sink(out);
    write_document(sink, document);
}

}  // namespace vovudiza
