// Temporary stand-in until the record decoder lands; delete with it.
#include "core/records/records.hpp"
namespace vovudiza {
std::string DataInformationError::message() const { return "Data too short"; }
std::string DataRecordError::message() const { return insufficient_data ? "Insufficient data" : information.message(); }
RecordList decode_records(ByteSpan, bool) { return {}; }
void append_record_elements_json(std::string& out, const std::vector<DataRecord>&) { out.append("[]"); }
}  // namespace vovudiza
