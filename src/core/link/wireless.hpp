// Wireless M-Bus link layer (frame formats A and B).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/identity.hpp"
#include "core/link/wired.hpp"

namespace vovudiza {

struct WirelessFrameError {
    enum class Kind : std::uint8_t { EmptyData, TooShort, InvalidManufacturerCode, WrongLength };
    Kind kind = Kind::EmptyData;
    std::uint16_t code = 0;       // InvalidManufacturerCode
    std::uint64_t expected = 0;   // WrongLength
    std::uint64_t actual = 0;     // WrongLength

    // "WirelessFrameError(WrongLength { expected: 12, actual: 11 })"
    std::string diagnostic() const;
};

struct WirelessLinkHeader {
    std::uint16_t manufacturer_raw = 0;
    ManufacturerCode manufacturer;
    std::uint32_t identification_number = 0;
    std::uint8_t version = 0;
    DeviceType device_type;
    std::optional<LinkFunction> function;
    std::uint8_t c_field = 0;
    ByteSpan payload;  // from the CI field on, without a recognised trailing CRC
};

// The frame without its format-A block CRCs, or nothing when it is not format A.
// crc_offsets, when given, receives the input offset of every CRC pair that was removed,
// in order (the first is 10).
std::optional<Bytes> strip_format_a_crc(ByteSpan frame, std::vector<std::size_t>* crc_offsets = nullptr);

std::expected<WirelessLinkHeader, WirelessFrameError> parse_wireless_frame(ByteSpan frame);

}  // namespace vovudiza
