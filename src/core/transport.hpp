// CI field and transport headers (long, short, fixed, none, extended link layer).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.hpp"
#include "core/identity.hpp"

namespace vovudiza {

// Why a transport header could not be read.
struct ApplicationLayerError {
    enum class Kind : std::uint8_t {
        MissingControlInformation,
        InvalidControlInformation,
        IdentificationNumberError,
        InsufficientData,
        Unimplemented,
    };
    Kind kind = Kind::MissingControlInformation;
    std::uint8_t byte = 0;                  // InvalidControlInformation
    std::array<std::uint8_t, 4> digits{};   // IdentificationNumberError, wire order
    std::uint32_t number = 0;               // IdentificationNumberError
    std::string_view feature;               // Unimplemented; always static text

    // "Invalid control information: 16", "Insufficient data", ...
    std::string message() const;
};

enum class EllKind : std::uint8_t { I, II, III };

struct EllInfo {
    EllKind kind = EllKind::I;
    std::uint8_t communication_control = 0;
    std::uint8_t access_number = 0;
    std::optional<std::uint16_t> receiver_manufacturer;          // ELL III
    std::optional<std::array<std::uint8_t, 6>> receiver_address;  // ELL III, wire order
    std::optional<std::array<std::uint8_t, 4>> session_number;    // ELL II and III, wire order
    std::optional<std::uint16_t> payload_crc;                     // ELL II and III, little-endian value
};

struct ApplicationReset {
    std::uint8_t subcode = 0;
    std::uint8_t raw = 0;
};

struct LongHeader {
    std::uint16_t manufacturer_raw = 0;
    std::optional<ManufacturerCode> manufacturer;  // absent when the field does not decode
    // As in the wireless link header: the decoded BCD digits, or the four bytes (in the
    // CI's byte order) when a digit is A to F and identification_is_bcd is false.
    std::uint32_t identification_number = 0;
    bool identification_is_bcd = true;
    std::uint8_t version = 0;
    DeviceType device_type;
    std::uint8_t access_number = 0;
    std::uint8_t status = 0;
    std::uint16_t configuration = 0;  // first byte + 256 * second byte
    bool msb_first = false;           // CI 0x76
    ByteSpan payload;
};

struct FixedHeader {
    std::uint32_t identification_number = 0;
    std::uint32_t counter1 = 0;
    std::uint32_t counter2 = 0;
    std::uint16_t medium_unit = 0;  // first byte * 256 + second byte
    std::uint8_t access_number = 0;
    std::uint8_t status = 0;
};

struct NoHeader {
    std::optional<EllInfo> ell;  // ELL I only
    ByteSpan payload;
};

struct ShortHeader {
    std::uint8_t access_number = 0;
    std::uint8_t status = 0;
    std::uint16_t configuration = 0;
    std::optional<EllInfo> ell;  // ELL I only
    ByteSpan payload;
};

struct EllHeader {
    EllInfo ell;  // kind II or III
    ByteSpan payload;
};

using TransportHeader = std::variant<ApplicationReset, LongHeader, FixedHeader, NoHeader, ShortHeader, EllHeader>;

// user_data begins with the CI field. Reads nothing outside it.
std::expected<TransportHeader, ApplicationLayerError> parse_transport_header(ByteSpan user_data);

// Security mode bits (0-31) of a configuration field.
constexpr std::uint8_t security_mode_bits(std::uint16_t configuration) {
    return static_cast<std::uint8_t>((configuration >> 8) & 0x1F);
}

}  // namespace vovudiza
