// CI field and transport headers (long, short, fixed, none, extended link layer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.hpp"
#include "core/identity.hpp"

namespace vovudiza {

// CI values and header sizes, shared by the parser, the annotator and the XML form.
inline constexpr std::uint8_t kCiApplicationReset = 0x50;
inline constexpr std::uint8_t kCiLong = 0x72;
inline constexpr std::uint8_t kCiLongMsbFirst = 0x76;
inline constexpr std::uint8_t kCiFixed = 0x73;
inline constexpr std::uint8_t kCiFixedAlt = 0x77;
inline constexpr std::uint8_t kCiNone = 0x78;
inline constexpr std::uint8_t kCiShort = 0x7A;
// Compact frames after a transport header, in wireless frames only (0x73 is the fixed
// data structure in wired frames).
inline constexpr std::uint8_t kCiCompactLong = 0x73;
inline constexpr std::uint8_t kCiCompactShort = 0x7B;
inline constexpr std::uint8_t kCiShortSkipByte = 0xA0;  // the one short CI with an extra byte
inline constexpr std::uint8_t kCiEllI = 0x8C;
inline constexpr std::uint8_t kCiEllII = 0x8D;
inline constexpr std::uint8_t kCiEllIII = 0x8E;
inline constexpr std::uint8_t kCiAfl = 0x90;

inline constexpr std::size_t kLongHeaderSize = 13;  // CI, id, manufacturer, version, type, ACC, ST, CF
inline constexpr std::size_t kEllIPrefixSize = 3;   // CI, CC, ACC
inline constexpr std::size_t kEllIISize = 9;        // CI, CC, ACC, SN, CRC
inline constexpr std::size_t kEllIIISize = 17;      // CI, CC, ACC, manufacturer, address, SN, CRC

// CI 0x7A and 0xA0-0xAF carry a short header.
constexpr bool is_short_ci(std::uint8_t ci) { return ci == kCiShort || (ci >= 0xA0 && ci <= 0xAF); }
// A short header's fields (ACC, ST, CF) start after the CI and the extra byte of 0xA0.
constexpr std::size_t short_header_fields_at(std::uint8_t ci) { return ci == kCiShortSkipByte ? 2 : 1; }
inline constexpr std::size_t kShortHeaderFieldsSize = 4;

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

// Authentication and fragmentation layer (CI 0x90) in front of a transport header.
struct AflInfo {
    enum class Problem : std::uint8_t {
        None,
        Fragmented,            // more fragments follow, or a later fragment: not decodable alone
        LengthMismatch,        // the length byte disagrees with the fields present
        ReservedAuthentication,  // the MAC length cannot be known
    };
    std::uint16_t fragmentation_control = 0;
    std::optional<std::uint8_t> message_control;
    std::optional<std::uint16_t> key_information;
    std::optional<std::uint32_t> message_counter;
    std::optional<std::uint16_t> message_length;
    ByteSpan mac;            // as received; empty when absent
    ByteSpan authenticated;  // from the transport header's CI to the end of the message
    Problem problem = Problem::None;

    std::uint8_t fragment_id() const { return static_cast<std::uint8_t>(fragmentation_control & 0xFF); }
    bool more_fragments() const { return (fragmentation_control & 0x4000) != 0; }
    // Bits 0-3 of the message control; 0 (none) without one.
    std::uint8_t authentication_type() const { return message_control ? (*message_control & 0x0F) : 0; }
};

// The AFL alone (data starts with CI 0x90); `authenticated` holds every byte after it.
std::expected<AflInfo, ApplicationLayerError> parse_afl_fields(ByteSpan data);

// The AFL at the start of user data, behind any ELL I prefixes; for a transport header
// that could not be read behind it.
std::optional<AflInfo> locate_afl(ByteSpan user_data);

// MAC length in bytes of an authentication type, or nothing for a reserved type.
std::optional<std::size_t> afl_mac_length(std::uint8_t authentication_type);
// "AES-CMAC-128, 8-byte MAC", "none", "reserved (9)".
void append_afl_authentication_text(std::string& out, std::uint8_t authentication_type);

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
    bool compact = false;             // CI 0x73 in a wireless frame: a compact frame follows
    std::optional<EllInfo> ell;       // ELL I in front
    std::optional<AflInfo> afl;
    std::optional<std::uint8_t> configuration_extension;  // mode 7 behind an AFL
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
    // With a problem set, only the AFL was read and `payload` is what follows it.
    std::optional<AflInfo> afl;
};

struct ShortHeader {
    std::uint8_t access_number = 0;
    std::uint8_t status = 0;
    std::uint16_t configuration = 0;
    bool compact = false;  // CI 0x7B in a wireless frame: a compact frame follows
    std::optional<EllInfo> ell;  // ELL I only
    std::optional<AflInfo> afl;
    std::optional<std::uint8_t> configuration_extension;  // mode 7 behind an AFL
    ByteSpan payload;
};

struct EllHeader {
    EllInfo ell;  // kind II or III
    ByteSpan payload;          // after the payload CRC
    ByteSpan protected_bytes;  // the payload CRC and everything after it
};

using TransportHeader = std::variant<ApplicationReset, LongHeader, FixedHeader, NoHeader, ShortHeader, EllHeader>;

// Which link layer the user data came from: CI 0x73 and 0x7B differ.
enum class LinkLayer : std::uint8_t { Wired, Wireless };

// user_data begins with the CI field. Reads nothing outside it.
std::expected<TransportHeader, ApplicationLayerError> parse_transport_header(ByteSpan user_data,
                                                                             LinkLayer link = LinkLayer::Wired);

// A short or long header that a compact frame follows; its payload (the compact frame,
// maybe encrypted) in `payload`.
bool compact_header_payload(const TransportHeader& header, ByteSpan& payload);

// The AFL in front of a header, if it has one.
const AflInfo* afl_of(const TransportHeader& header);

// Security mode bits (0-31) of a configuration field.
constexpr std::uint8_t security_mode_bits(std::uint16_t configuration) {
    return static_cast<std::uint8_t>((configuration >> 8) & 0x1F);
}
// Number of encrypted 16-byte blocks announced by a configuration field (modes 5 and 7).
constexpr std::uint8_t encrypted_block_count(std::uint16_t configuration) {
    return static_cast<std::uint8_t>((configuration >> 4) & 0x0F);
}

// Encryption field (bits 29-31) of an ELL session number as on the wire.
constexpr std::uint8_t session_encryption(const std::array<std::uint8_t, 4>& session_number) {
    return static_cast<std::uint8_t>(session_number[3] >> 5);
}

}  // namespace vovudiza
