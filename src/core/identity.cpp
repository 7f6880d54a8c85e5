/*
 * Decodes identification fields: a packed three-letter manufacturer code, a BCD identification
 * number, a device-type byte and a status byte. Device types go through two compile-time tables.
 * kDeviceTypes holds one row per DeviceTypeKind in enumeration order, and kKindByByte maps each of
 * the 256 bytes to a kind. Range kinds keep the raw byte in DeviceType, so device_type_code and
 * the text functions can give it back. Static asserts check the row order, the byte round trip and
 * that every text needs no JSON escape.
 */
#include "core/identity.hpp"

#include <algorithm>

#include "core/bytes.hpp"
#include "core/json_writer.hpp"

namespace vovudiza {

namespace {

// One row per device-type variant, in declaration order. Range rows carry the
// byte they came from and show it in hex after `text`.
struct DeviceTypeRow {
    DeviceTypeKind kind;
    std::string_view text;
    std::uint8_t byte;       // the fixed byte; 0 for range rows
    // Set for the range kinds: their text is followed by the byte, and their code comes from the
    // DeviceType rather than this row.
    bool carries_byte;
};

using K = DeviceTypeKind;

// Indexed by DeviceTypeKind value. ReservedCo2 is a fixed row at 0x2A although its name starts
// with Reserved.
constexpr std::array<DeviceTypeRow, 49> kDeviceTypes{{
    {K::Other, "Other", 0x00, false},
    {K::OilMeter, "Oil Meter", 0x01, false},
    {K::ElectricityMeter, "Electricity Meter", 0x02, false},
    {K::GasMeter, "Gas Meter", 0x03, false},
    {K::HeatMeterReturn, "Heat Meter (Return)", 0x04, false},
    {K::SteamMeter, "Steam Meter", 0x05, false},
    {K::WarmWaterMeter, "Warm Water Meter (30-90°C)", 0x06, false},
    {K::WaterMeter, "Water Meter", 0x07, false},
    {K::HeatCostAllocator, "Heat Cost Allocator", 0x08, false},
    {K::CompressedAir, "Compressed Air", 0x09, false},
    {K::CoolingMeterReturn, "Cooling Meter (Return)", 0x0A, false},
    {K::CoolingMeterFlow, "Cooling Meter (Flow)", 0x0B, false},
    {K::HeatMeterFlow, "Heat Meter (Flow)", 0x0C, false},
    {K::CombinedHeatCoolingMeter, "Combined Heat/Cooling Meter", 0x0D, false},
    {K::BusSystemComponent, "Bus/System Component", 0x0E, false},
    {K::UnknownDevice, "Unknown Device", 0x0F, false},
    {K::IrrigationWaterMeter, "Irrigation Water Meter", 0x10, false},
    {K::WaterDataLogger, "Water Data Logger", 0x11, false},
    {K::GasDataLogger, "Gas Data Logger", 0x12, false},
    {K::GasConverter, "Gas Converter", 0x13, false},
    {K::CalorificValue, "Calorific Value", 0x14, false},
    {K::HotWaterMeter, "Hot Water Meter (≥90°C)", 0x15, false},
    {K::ColdWaterMeter, "Cold Water Meter", 0x16, false},
    {K::DualRegisterWaterMeter, "Dual Register Water Meter", 0x17, false},
    {K::PressureMeter, "Pressure Meter", 0x18, false},
    {K::AdConverter, "A/D Converter", 0x19, false},
    {K::SmokeDetector, "Smoke Detector", 0x1A, false},
    {K::RoomSensor, "Room Sensor", 0x1B, false},
    {K::GasDetector, "Gas Detector", 0x1C, false},
    {K::ReservedSensor, "Reserved Sensor", 0, true},
    {K::BreakerElectricity, "Breaker (Electricity)", 0x20, false},
    {K::ValveGasWater, "Valve (Gas/Water)", 0x21, false},
    {K::ReservedSwitch, "Reserved Switch", 0, true},
    {K::CustomerUnitDisplay, "Customer Unit (Display)", 0x25, false},
    {K::ReservedCustomerUnit, "Reserved Customer Unit", 0, true},
    {K::WasteWaterMeter, "Waste Water Meter", 0x28, false},
    {K::Garbage, "Garbage", 0x29, false},
    {K::ReservedCo2, "Reserved (CO₂)", 0x2A, false},
    {K::ReservedEnvironmental, "Reserved Environmental", 0, true},
    {K::ServiceTool, "Service Tool", 0x30, false},
    {K::CommunicationControllerGateway, "Communication Controller (Gateway)", 0x31, false},
    {K::UnidirectionalRepeater, "Unidirectional Repeater", 0x32, false},
    {K::BidirectionalRepeater, "Bidirectional Repeater", 0x33, false},
    {K::ReservedSystem, "Reserved System", 0, true},
    {K::RadioConverterSystemSide, "Radio Converter (System Side)", 0x36, false},
    {K::RadioConverterMeterSide, "Radio Converter (Meter Side)", 0x37, false},
    {K::BusConverterMeterSide, "Bus Converter (Meter Side)", 0x38, false},
    {K::Reserved, "Reserved", 0, true},
    {K::Wildcard, "Wildcard", 0xFF, false},
}};

// Fails if a row is inserted, dropped or moved relative to the enumeration, since row_of indexes
// the array by the kind's value.
consteval bool rows_follow_declaration_order() {
    for (std::size_t i = 0; i < kDeviceTypes.size(); ++i) {
        if (static_cast<std::size_t>(kDeviceTypes[i].kind) != i) return false;
    }
    return true;
}
static_assert(rows_follow_declaration_order());

// Bytes that no fixed row claims, grouped into the range variants.
constexpr DeviceTypeKind range_kind(std::uint8_t byte) {
    if (byte >= 0x1D && byte <= 0x1F) return K::ReservedSensor;
    if (byte >= 0x22 && byte <= 0x24) return K::ReservedSwitch;
    if (byte >= 0x26 && byte <= 0x27) return K::ReservedCustomerUnit;
    if (byte >= 0x2B && byte <= 0x2F) return K::ReservedEnvironmental;
    if (byte >= 0x34 && byte <= 0x3F) return K::ReservedSystem;  // 0x36-0x38 are fixed rows
    // Every byte not in a range above starts as Reserved: 0x40 to 0xFE, and the bytes that fixed
    // rows claim later.
    return K::Reserved;
}

// Byte → variant, resolved once at compile time.
constexpr std::array<DeviceTypeKind, 256> kKindByByte = [] {
    std::array<DeviceTypeKind, 256> kinds{};
    // Range kinds are filled first so that the fixed rows written next override them; in the other
    // order 0x36 to 0x38 would become ReservedSystem.
    for (unsigned b = 0; b < kinds.size(); ++b) kinds[b] = range_kind(static_cast<std::uint8_t>(b));
    for (const auto& row : kDeviceTypes) {
        // Range rows are skipped: their byte field is 0, and writing them would overwrite entry
        // 0x00, which belongs to Other.
        if (!row.carries_byte) kinds[row.byte] = row.kind;
    }
    return kinds;
}();

// Keeps the raw byte alongside the kind, so a range kind can report which byte it came from.
constexpr DeviceType lookup_device_type(std::uint8_t byte) { return {kKindByByte[byte], byte}; }

// A kind outside the enumeration (only a cast can make one) reads as Reserved.
constexpr const DeviceTypeRow& row_of(DeviceType type) {
    const auto index = static_cast<std::size_t>(type.kind);
    return kDeviceTypes[index < kDeviceTypes.size() ? index : static_cast<std::size_t>(K::Reserved)];
}

// For every byte, the code recovered from its kind must equal the byte. This catches two fixed
// rows sharing a byte and any range kind that would lose its byte.
consteval bool device_types_round_trip() {
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const DeviceType type = lookup_device_type(static_cast<std::uint8_t>(b));
        const auto& row = row_of(type);
        if ((row.carries_byte ? type.byte : row.byte) != b) return false;
    }
    return true;
}
static_assert(device_types_round_trip());

// The index is the bit number: bit 0 selects the first text.
constexpr std::array<std::string_view, 8> kStatusFlags{{
    "Counter binary signed",
    "Counter fixed date",
    "Power low",
    "Permanent error",
    "Temporary error",
    "Manufacturer specific 1",
    "Manufacturer specific 2",
    "Manufacturer specific 3",
}};

// Device-type and status texts are written into JSON without escaping.
static_assert(std::ranges::all_of(kDeviceTypes, [](const DeviceTypeRow& r) { return json::needs_no_escape(r.text); }));
static_assert(std::ranges::all_of(kStatusFlags, json::needs_no_escape));

}  // namespace

// Takes three 5-bit letters from bits 14-10, 9-5 and 4-0 and maps each value from 1 to 26 onto 'A'
// to 'Z'; bit 15 is ignored. Example: 0x0442 yields 1, 2, 2, so "ABB". A letter value of 0 or 27
// to 31 gives nullopt.
std::optional<ManufacturerCode> decode_manufacturer_code(std::uint16_t raw) {
    ManufacturerCode result;
    for (std::size_t i = 0; i < 3; ++i) {
        const unsigned letter = (raw >> (10 - 5 * i)) & 0x1F;
        if (letter < 1 || letter > 26) return std::nullopt;
        result.letters[i] = static_cast<char>('@' + letter);
    }
    return result;
}

// Reads four BCD bytes from the most significant down, two decimal digits each: 0x12345678 becomes
// 12345678.
std::expected<std::uint32_t, InvalidIdentificationNumber> decode_identification_number(std::uint32_t raw) {
    std::uint32_t value = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned pair = (raw >> shift) & 0xFF;
        const unsigned high = pair >> 4;
        const unsigned low = pair & 0x0F;
        if (high > 9 || low > 9) {
            // The error carries the raw value and the digits decoded before the bad byte:
            // 0x12AB5678 fails with 12.
            return std::unexpected(InvalidIdentificationNumber{raw, value});
        }
        value = value * 100 + high * 10 + low;
    }
    return value;
}

DeviceType device_type_from_byte(std::uint8_t byte) { return lookup_device_type(byte); }

std::uint8_t device_type_code(DeviceType type) {
    const auto& row = row_of(type);
    // A fixed kind returns its row's byte whatever type.byte holds; a range kind returns the
    // stored byte.
    return row.carries_byte ? type.byte : row.byte;
}

void append_device_type_text(std::string& out, DeviceType type) {
    const auto& row = row_of(type);
    out.append(row.text);
    // Only range rows append the byte: 0x23 reads "Reserved Switch (0x", then append_hex_byte's
    // digits, then ")".
    if (row.carries_byte) {
        out.append(" (0x");
        append_hex_byte(out, type.byte);
        out.push_back(')');
    }
}

void append_status_text(std::string& out, std::uint8_t status) {
    if (status == 0) {
        out.append("No Error(s)");
        return;
    }
    bool first = true;
    // Flags appear in bit order, joined by ", ": 0x0C sets bits 2 and 3 and gives "Power low,
    // Permanent error".
    for (std::size_t bit = 0; bit < kStatusFlags.size(); ++bit) {
        if ((status >> bit) & 1) {
            if (!first) out.append(", ");
            out.append(kStatusFlags[bit]);
            first = false;
        }
    }
}

}  // namespace vovudiza
