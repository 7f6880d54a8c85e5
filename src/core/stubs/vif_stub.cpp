// Temporary stand-in until the value information tables land; delete with them.
#include "core/records/value_information.hpp"
namespace vovudiza {
std::string_view value_label_name(ValueLabel) { return "Volume"; }
std::string_view unit_display_name(Unit) { return "m"; }
std::string_view unit_code(Unit) { return "m"; }
std::expected<ValueInformation, DataInformationError> decode_vib(std::uint8_t, ByteSpan, ByteSpan) {
    return ValueInformation{};
}
}  // namespace vovudiza
