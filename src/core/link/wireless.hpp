// Wireless M-Bus link layer (frame formats A and B).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/identity.hpp"
#include "core/link/wired.hpp"

namespace vovudiza {

// L, C, manufacturer, id, version, device type; the CI field follows.
inline constexpr std::size_t kWirelessLinkHeaderSize = 10;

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
    // The decoded BCD digits; when a digit is A to F, the four bytes as received
    // (first byte least significant) and identification_is_bcd false.
    std::uint32_t identification_number = 0;
    bool identification_is_bcd = true;
    std::uint8_t version = 0;
    DeviceType device_type;
    std::optional<LinkFunction> function;
    std::uint8_t c_field = 0;
    ByteSpan payload;  // from the CI field on, without a recognised trailing CRC
};

// CRC-16/EN-13757: poly 0x3D65, init 0, no reflection, result inverted.
std::uint16_t frame_crc16(ByteSpan bytes);

// Whether the wired grammar's reading of `frame` stands. It does unless it read the single
// character E5 with more bytes behind it that the wireless grammar (with or without the
// format-A CRCs) takes as a frame: a wireless L field of 0xE5 starts the same way.
bool wired_reading_stands(const std::expected<WiredFrame, FrameError>& wired, ByteSpan frame);

// CRC-16/EN-13757 (poly 0x3D65, init 0, no reflection, inverted), as the ELL payload CRC uses it.
std::uint16_t frame_crc16(ByteSpan bytes);

// The frame without its format-A block CRCs, or nothing when it is not format A.
// crc_offsets, when given, receives the input offset of every CRC pair that was removed,
// in order (the first is 10).
std::optional<Bytes> strip_format_a_crc(ByteSpan frame, std::vector<std::size_t>* crc_offsets = nullptr);

// A format-B frame over 128 bytes without its two CRCs (the first over bytes 0-125 at
// 126-127, the second over the rest at the end; L counts both), or nothing when either
// does not check. The single-CRC format B is read by parse_wireless_frame.
std::optional<Bytes> strip_format_b_crcs(ByteSpan frame, std::vector<std::size_t>* crc_offsets = nullptr);

// Format A, else multi-block format B; `format_a` tells which one was removed.
std::optional<Bytes> strip_block_crcs(ByteSpan frame, std::vector<std::size_t>* crc_offsets = nullptr,
                                      bool* format_a = nullptr);

std::expected<WirelessLinkHeader, WirelessFrameError> parse_wireless_frame(ByteSpan frame);

}  // namespace vovudiza
