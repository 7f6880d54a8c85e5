// Medium texts of the legacy XML form, keyed by the device type code. They are the
// XML's own words, not the device-type texts of the identity fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vovudiza {

namespace xml_media_detail {

inline constexpr std::string_view kReserved = "Reserved";
// Codes with neither a name nor a reserved slot are written as their number.
inline constexpr std::string_view kUnknown = {};

// Indexed by device type code 0x00-0x3F; every code from 0x40 on is unknown.
inline constexpr std::array<std::string_view, 0x40> kMedia{
    "Other",                       // 0x00
    "Oil",                         // 0x01
    "Electricity",                 // 0x02
    "Gas",                         // 0x03
    "Heat: Outlet",                // 0x04
    "Steam",                       // 0x05
    "Warm water (30-90°C)",        // 0x06
    "Water",                       // 0x07
    "Heat Cost Allocator",         // 0x08
    "Compressed Air",              // 0x09
    "Cooling load meter: Outlet",  // 0x0A
    "Cooling load meter: Inlet",   // 0x0B
    "Heat: Inlet",                 // 0x0C
    "Heat / Cooling load meter",   // 0x0D
    "Bus/System",                  // 0x0E
    "Unknown Medium",              // 0x0F
    "Irrigation Water",            // 0x10
    "Water Logger",                // 0x11
    "Gas Logger",                  // 0x12
    "Gas Converter",               // 0x13
    "Calorific value",             // 0x14
    "Hot water (>90°C)",           // 0x15
    "Cold water",                  // 0x16
    "Dual water",                  // 0x17
    "Pressure",                    // 0x18
    "A/D Converter",               // 0x19
    "Smoke Detector",              // 0x1A
    "Ambient Sensor",              // 0x1B
    "Gas Detector",                // 0x1C
    kUnknown,                      // 0x1D
    kUnknown,                      // 0x1E
    kUnknown,                      // 0x1F
    "Breaker: Electricity",        // 0x20
    "Valve: Gas or Water",         // 0x21
    kReserved,                     // 0x22
    kReserved,                     // 0x23
    kReserved,                     // 0x24
    "Customer Unit: Display Device",  // 0x25
    kReserved,                     // 0x26
    kReserved,                     // 0x27
    "Waste Water",                 // 0x28
    "Garbage",                     // 0x29
    kReserved,                     // 0x2A
    kReserved,                     // 0x2B
    kReserved,                     // 0x2C
    kReserved,                     // 0x2D
    kReserved,                     // 0x2E
    kReserved,                     // 0x2F
    "Service Unit",                // 0x30
    kReserved,                     // 0x31
    kReserved,                     // 0x32
    kReserved,                     // 0x33
    kReserved,                     // 0x34
    kUnknown,                      // 0x35
    "Radio Converter: System",     // 0x36
    "Radio Converter: Meter",      // 0x37
    kReserved,                     // 0x38
    kReserved,                     // 0x39
    kReserved,                     // 0x3A
    kReserved,                     // 0x3B
    kReserved,                     // 0x3C
    kReserved,                     // 0x3D
    kReserved,                     // 0x3E
    kReserved,                     // 0x3F
};

inline constexpr char kHexLower[] = "0123456789abcdef";

}  // namespace xml_media_detail

// Appends the medium text of a device type code, unescaped.
inline void append_xml_medium(std::string& out, std::uint8_t code) {
    using namespace xml_media_detail;
    const std::string_view text = code < kMedia.size() ? kMedia[code] : kUnknown;
    if (!text.empty()) {
        out.append(text);
        return;
    }
    out.append("Unknown medium (0x");
    out.push_back(kHexLower[code >> 4]);
    out.push_back(kHexLower[code & 0x0F]);
    out.push_back(')');
}

}  // namespace vovudiza
