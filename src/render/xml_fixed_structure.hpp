// Medium and unit texts of the fixed data structure (CI 0x73/0x77) in the legacy XML form.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vovudiza {

namespace xml_fixed_detail {

// Index: top two bits of the first medium/unit byte + 4 x top two bits of the second.
inline constexpr std::array<std::string_view, 16> kFixedMedia{
    "Other",
    "Oil",
    "Electricity",
    "Gas",
    "Heat",
    "Steam",
    "Hot Water",
    "Water",
    "H.C.A.",
    "Reserved",
    "Gas Mode 2",
    "Heat Mode 2",
    "Hot Water Mode 2",
    "Water Mode 2",
    "H.C.A. Mode 2",
    "Reserved",
};

// Index: low six bits of a medium/unit byte.
inline constexpr std::array<std::string_view, 64> kFixedUnits{
    "h,m,s",      // 0x00
    "D,M,Y",      // 0x01
    "Wh",         // 0x02
    "10 Wh",      // 0x03
    "100 Wh",     // 0x04
    "kWh",        // 0x05
    "10 kWh",     // 0x06
    "100 kWh",    // 0x07
    "MWh",        // 0x08
    "10 MWh",     // 0x09
    "100 MWh",    // 0x0A
    "kJ",         // 0x0B
    "10 kJ",      // 0x0C
    "MJ",         // 0x0D
    "100 kJ",     // 0x0E
    "10 MJ",      // 0x0F
    "100 MJ",     // 0x10
    "GJ",         // 0x11
    "10 GJ",      // 0x12
    "100 GJ",     // 0x13
    "W",          // 0x14
    "10 W",       // 0x15
    "100 W",      // 0x16
    "kW",         // 0x17
    "10 kW",      // 0x18
    "100 kW",     // 0x19
    "MW",         // 0x1A
    "10 MW",      // 0x1B
    "100 MW",     // 0x1C
    "kJ/h",       // 0x1D
    "10 kJ/h",    // 0x1E
    "100 kJ/h",   // 0x1F
    "MJ/h",       // 0x20
    "10 MJ/h",    // 0x21
    "100 MJ/h",   // 0x22
    "GJ/h",       // 0x23
    "10 GJ/h",    // 0x24
    "100 GJ/h",   // 0x25
    "ml",         // 0x26
    "10 ml",      // 0x27
    "100 ml",     // 0x28
    "l",          // 0x29
    "10 l",       // 0x2A
    "100 l",      // 0x2B
    "m^3",        // 0x2C
    "10 m^3",     // 0x2D
    "100 m^3",    // 0x2E
    "ml/h",       // 0x2F
    "10 ml/h",    // 0x30
    "100 ml/h",   // 0x31
    "l/h",        // 0x32
    "10 l/h",     // 0x33
    "100 l/h",    // 0x34
    "m^3/h",      // 0x35
    "10 m^3/h",   // 0x36
    "100 m^3/h",  // 0x37
    "1e-3 °C",    // 0x38
    "units for HCA",  // 0x39
    "reserved",   // 0x3A
    "reserved",   // 0x3B
    "reserved",   // 0x3C
    "reserved",   // 0x3D
    "reserved but historic",  // 0x3E
    "without units",  // 0x3F
};

}  // namespace xml_fixed_detail

// medium_unit: first byte x 256 + second byte, as the fixed header holds it.
constexpr std::string_view xml_fixed_medium(std::uint16_t medium_unit) {
    const unsigned first = medium_unit >> 8;
    const unsigned second = medium_unit & 0xFF;
    return xml_fixed_detail::kFixedMedia[(first >> 6) + 4 * (second >> 6)];
}

// unit_byte: the counter's own medium/unit byte; only its low six bits count.
constexpr std::string_view xml_fixed_unit(std::uint8_t unit_byte) {
    return xml_fixed_detail::kFixedUnits[unit_byte & 0x3F];
}

}  // namespace vovudiza
