// Temporary stand-in until the wireless link layer lands; delete with it.
#include "core/link/wireless.hpp"
namespace vovudiza {
std::string WirelessFrameError::diagnostic() const { return "WirelessFrameError(TooShort)"; }
std::uint16_t frame_crc16(ByteSpan) { return 0; }
std::optional<Bytes> strip_format_a_crc(ByteSpan) { return std::nullopt; }
std::expected<WirelessLinkHeader, WirelessFrameError> parse_wireless_frame(ByteSpan) {
    return std::unexpected(WirelessFrameError{WirelessFrameError::Kind::TooShort});
}
}  // namespace vovudiza
