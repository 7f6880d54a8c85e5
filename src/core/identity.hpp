// Meter identity fields: manufacturer code, identification number, device type,
// status byte.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vovudiza {

struct ManufacturerCode {
    std::array<char, 3> letters{};
    std::string_view text() const { return {letters.data(), letters.size()}; }
};

// raw: the 16-bit field, first wire byte least significant. Nothing when a letter
// is outside A to Z.
std::optional<ManufacturerCode> decode_manufacturer_code(std::uint16_t raw);

// A BCD identification number with a nibble above 9.
struct InvalidIdentificationNumber {
    std::uint32_t raw = 0;     // as given
    std::uint32_t number = 0;  // the digits decoded before the faulty pair
};

// raw: the four BCD bytes as a little-endian u32 (first wire byte least significant).
std::expected<std::uint32_t, InvalidIdentificationNumber> decode_identification_number(std::uint32_t raw);

// Exactly eight decimal digits, zero padded; or, for an id that is not BCD (the bytes as
// received), eight upper-case hexadecimal digits, most significant first as meters print it.
template <typename Out>
void append_identification_text(Out& out, std::uint32_t number, bool bcd = true) {
    char digits[8];
    const std::uint32_t base = bcd ? 10 : 16;
    for (int i = 7; i >= 0; --i) {
        digits[i] = "0123456789ABCDEF"[number % base];
        number /= base;
    }
    out.append(digits, sizeof digits);
}

// The 49 device-type variants in declaration order.
enum class DeviceTypeKind : std::uint8_t {
    Other,
    OilMeter,
    ElectricityMeter,
    GasMeter,
    HeatMeterReturn,
    SteamMeter,
    WarmWaterMeter,
    WaterMeter,
    HeatCostAllocator,
    CompressedAir,
    CoolingMeterReturn,
    CoolingMeterFlow,
    HeatMeterFlow,
    CombinedHeatCoolingMeter,
    BusSystemComponent,
    UnknownDevice,
    IrrigationWaterMeter,
    WaterDataLogger,
    GasDataLogger,
    GasConverter,
    CalorificValue,
    HotWaterMeter,
    ColdWaterMeter,
    DualRegisterWaterMeter,
    PressureMeter,
    AdConverter,
    SmokeDetector,
    RoomSensor,
    GasDetector,
    ReservedSensor,
    BreakerElectricity,
    ValveGasWater,
    ReservedSwitch,
    CustomerUnitDisplay,
    ReservedCustomerUnit,
    WasteWaterMeter,
    Garbage,
    ReservedCo2,
    ReservedEnvironmental,
    ServiceTool,
    CommunicationControllerGateway,
    UnidirectionalRepeater,
    BidirectionalRepeater,
    ReservedSystem,
    RadioConverterSystemSide,
    RadioConverterMeterSide,
    BusConverterMeterSide,
    Reserved,
    Wildcard,
};

struct DeviceType {
    DeviceTypeKind kind = DeviceTypeKind::Other;
    std::uint8_t byte = 0;  // the byte it was decoded from (carried by range variants)
};

DeviceType device_type_from_byte(std::uint8_t byte);
std::uint8_t device_type_code(DeviceType type);
void append_device_type_text(std::string& out, DeviceType type);

// Joined status flag text, "No Error(s)" for 0.
void append_status_text(std::string& out, std::uint8_t status);

}  // namespace vovudiza
