// Manufacturer-specific payloads: pure functions from a telegram's identity and bytes
// to named readings, one file per maker family, chosen by one table (registry.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/readings/reading.hpp"
#include "core/secret_key.hpp"

namespace vovudiza {

struct PayloadIdentity {
    std::uint16_t manufacturer = 0;  // the M field as a little-endian number, bit 15 cleared
    std::uint32_t id = 0;            // the four address bytes, little-endian, as received
    std::uint8_t version = 0;
    std::uint8_t device_type = 0;
};

// What a user may set for the payload decoders (a Decoder holds one).
struct PayloadSettings {
    // Diehl PRIOS: the 8-byte key words tried, in order, when the meter has no key of
    // its own; empty turns them off. Owned by the holder, which wipes them.
    std::span<const SecretKey> prios_keys;
};

struct PayloadInput {
    PayloadIdentity identity;
    ByteSpan frame;                    // the normalized frame: L field at 0, no link CRCs
    std::uint8_t ci = 0;               // the CI field the payload follows
    ByteSpan payload;                  // where its PayloadPlace says
    const SecretKey* key = nullptr;    // the meter's key when one is known
    const PayloadSettings* settings = nullptr;  // never null when a Decoder runs the format
};

enum class PayloadError : std::uint8_t {
    TooShort,      // fewer bytes than the format needs
    BadCheck,      // a check byte or checksum of the format does not match
    NeedsKey,      // the format is encrypted and no usable key is known
    NotThisFormat, // a marker or version byte of the format does not match
    BadValue,      // a field holds what its encoding cannot (a BCD digit above 9, a 13th month)
};

std::string_view payload_error_text(PayloadError error);

using PayloadResult = std::expected<Readings, PayloadError>;
using PayloadDecoder = PayloadResult (*)(const PayloadInput&);

// Where in the telegram a format's payload sits.
enum class PayloadPlace : std::uint8_t {
    ManufacturerCi,  // CI 0xA0..0xB7 right after the link header; payload = bytes after the CI
    BlockAfter0F,    // standard records, then a 0F manufacturer-specific DIF; payload = bytes after it
    VendorRecord,    // a variable-length record 0D FF 5F among the standard ones; payload = its data bytes
    WholePayload,    // a standard transport header, then clear bytes that are no records
                     // (fillers included); payload = everything after the header
};

// The meter's own identity where a format's address field is not in the standard order
// (read from the normalized frame); nothing: the link header's identity stands.
using PayloadAddressRule = std::optional<PayloadIdentity> (*)(ByteSpan frame, const PayloadIdentity& header);

struct PayloadFormat {
    std::string_view name;        // "izar", "apator08", ...: shown in the diagnostic
    std::uint16_t manufacturer;   // bit 15 cleared
    std::int16_t version;         // -1: any
    std::int16_t device_type;     // -1: any
    PayloadPlace place;
    std::uint8_t ci_low;          // ManufacturerCi: the CI range the format uses
    std::uint8_t ci_high;
    PayloadDecoder decode;
    PayloadAddressRule address = nullptr;
};

// What a Decoder found: the format that decoded a payload and its readings.
struct ManufacturerPayload {
    std::string_view format;
    Readings readings;
};

// The bundled formats; the first row whose identity, place and CI match is the one used.
std::span<const PayloadFormat> payload_formats();
const PayloadFormat* find_payload_format(const PayloadIdentity& identity, PayloadPlace place, std::uint8_t ci);

// The first CI of the manufacturer range and the last.
inline constexpr std::uint8_t kFirstManufacturerCi = 0xA0;
inline constexpr std::uint8_t kLastManufacturerCi = 0xB7;

}  // namespace vovudiza
