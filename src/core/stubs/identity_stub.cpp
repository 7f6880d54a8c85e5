// Temporary stand-in until the identity fields land; delete with them.
#include "core/identity.hpp"
namespace vovudiza {
std::string ApplicationLayerError::message() const { return "Insufficient data"; }
// Ignores the raw value and returns the code K A M, never failing.
std::expected<ManufacturerCode, ApplicationLayerError> decode_manufacturer_code(std::uint16_t) { return ManufacturerCode{{'K','A','M'}}; }
// Returns the raw value unchanged and never fails.
std::expected<std::uint32_t, ApplicationLayerError> decode_identification_number(std::uint32_t raw) { return raw; }
// Appends eight zeros whatever the number.
void append_identification_text(std::string& out, std::uint32_t) { out.append("00000000"); }
DeviceType device_type_from_byte(std::uint8_t b) { return {DeviceTypeKind::Other, b}; }
// Gives back the byte stored by device_type_from_byte, which security.cpp places in IV byte 7.
std::uint8_t device_type_code(DeviceType t) { return t.byte; }
void append_device_type_text(std::string& out, DeviceType) { out.append("Other"); }
void append_status_text(std::string& out, std::uint8_t) { out.append("No Error(s)"); }
}  // namespace vovudiza
