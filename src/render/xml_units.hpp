// Unit, quantity and multiplier of the legacy XML form, keyed by a 10-bit value
// information code: VIF & 0x7F, 0x100 + (VIFE & 0x7F) after 0xFD, 0x200 + (VIFE & 0x7F)
// after 0xFB. Independent of the value labels and units of the record decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vovudiza {

// Result of xml_unit; unit and quantity view string literals held by kUnitRows, so they stay valid
// for the whole program.
struct XmlUnit {
    std::string_view unit;
    std::string_view quantity;
    double multiplier = 1.0;
};

namespace xml_units_detail {

// Six is the longest multiplier list in the table, used by the storage interval and period of
// tariff rows; steps() rejects longer lists at compile time.
inline constexpr std::size_t kMaxSteps = 6;

// One row covers the codes first..last; n is a code's position from `first`.
// The multiplier is 10^(n + decade), or steps[n] when the row lists its multipliers.
struct UnitRow {
    // first and last are inclusive 10-bit codes; build_index requires first <= last < kCodeCount.
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::string_view unit;
    std::string_view quantity;
    // Read only when step_count is 0; signed since the decades here run from -12 for A up to 8.
    std::int8_t decade = 0;
    std::array<double, kMaxSteps> steps{};
    // 0 means a decade row, 0xFF a reserved row whose codes all get multiplier 1, any other value
    // the number of listed steps, which must equal last - first + 1.
    std::uint8_t step_count = 0;
};

constexpr UnitRow decades(std::uint16_t first, std::uint16_t last, std::string_view unit, std::string_view quantity,
                          int decade) {
    return {first, last, unit, quantity, static_cast<std::int8_t>(decade), {}, 0};
}

// Variadic so each row lists exactly its multipliers; the pack size becomes step_count, and array
// slots past it stay 0.0.
template <typename... Steps>
constexpr UnitRow steps(std::uint16_t first, std::uint16_t last, std::string_view unit, std::string_view quantity,
                        Steps... values) {
    static_assert(sizeof...(Steps) <= kMaxSteps);
    return {
        first, last, unit, quantity, 0, {static_cast<double>(values)...}, static_cast<std::uint8_t>(sizeof...(Steps))};
}

// Goes through steps with one value, so step_count 1 matches its single code; the default
// multiplier is 1, and 0x06F passes 0.
constexpr UnitRow single(std::uint16_t code, std::string_view unit, std::string_view quantity, double multiplier = 1) {
    return steps(code, code, unit, quantity, multiplier);
}

// 0xFF exempts the row from the count check in build_index, so one reserved row can span codes
// such as 0x232-0x257 with a one-entry list.
constexpr UnitRow reserved(std::uint16_t first, std::uint16_t last) {
    return {first, last, "Reserved", "Reserved", 0, {1.0}, 0xFF};  // every code: multiplier 1
}

// One twelfth of kYear to two decimals: 12 x 2629743.83 = 31556925.96 s.
constexpr double kMonth = 2629743.83;
constexpr double kYear = 31556926;

// "(empty)" units are written as the empty text.
inline constexpr UnitRow kUnitRows[] = {
    decades(0x000, 0x007, "Wh", "Energy", -3),
    decades(0x008, 0x00F, "J", "Energy", 0),
    decades(0x010, 0x017, "m^3", "Volume", -6),
    decades(0x018, 0x01F, "kg", "Mass", -3),
    steps(0x020, 0x023, "s", "On time", 1, 60, 3600, 86400),
    steps(0x024, 0x027, "s", "Operating time", 1, 60, 3600, 86400),
    decades(0x028, 0x02F, "W", "Power", -3),
    decades(0x030, 0x037, "J/h", "Power", 0),
    decades(0x038, 0x03F, "m^3/h", "Volume flow", -6),
    decades(0x040, 0x047, "m^3/min", "Volume flow", -7),
    decades(0x048, 0x04F, "m^3/s", "Volume flow", -9),
    decades(0x050, 0x057, "kg/h", "Mass flow", -3),
    decades(0x058, 0x05B, "°C", "Flow temperature", -3),
    decades(0x05C, 0x05F, "°C", "Return temperature", -3),
    decades(0x060, 0x063, "K", "Temperature difference", -3),
    decades(0x064, 0x067, "°C", "External temperature", -3),
    decades(0x068, 0x06B, "bar", "Pressure", -3),
    single(0x06C, "-", "Time point (date)"),
    single(0x06D, "-", "Time point (date & time)"),
    single(0x06E, "Units for H.C.A.", "H.C.A."),
    single(0x06F, "Reserved", "Reserved", 0),
    steps(0x070, 0x073, "s", "Averaging Duration", 1, 60, 3600, 86400),
    steps(0x074, 0x077, "s", "Actuality Duration", 1, 60, 3600, 86400),
    single(0x078, "", "Fabrication No"),
    single(0x079, "", "(Enhanced) Identification"),
    single(0x07A, "", "Bus Address"),
    single(0x07E, "", "Any VIF"),
    single(0x07F, "", "Manufacturer specific"),

    decades(0x100, 0x103, "Currency units", "Credit", -3),
    decades(0x104, 0x107, "Currency units", "Debit", -3),
    single(0x108, "", "Access Number (transmission count)"),
    single(0x109, "", "Medium"),
    single(0x10A, "", "Manufacturer"),
    single(0x10B, "", "Parameter set identification"),
    single(0x10C, "", "Model / Version"),
    single(0x10D, "", "Hardware version"),
    single(0x10E, "", "Firmware version"),
    single(0x10F, "", "Software version"),
    single(0x110, "", "Customer location"),
    single(0x111, "", "Customer"),
    single(0x112, "", "Access Code User"),
    single(0x113, "", "Access Code Operator"),
    single(0x114, "", "Access Code System Operator"),
    single(0x115, "", "Access Code Developer"),
    single(0x116, "", "Password"),
    single(0x117, "", "Error flags"),
    single(0x118, "", "Error mask"),
    single(0x11A, "", "Digital Output"),
    single(0x11B, "", "Digital Input"),
    single(0x11C, "Baud", "Baudrate"),
    single(0x11D, "Bittimes", "Response delay time"),
    single(0x11E, "", "Retry"),
    single(0x120, "", "First storage # for cyclic storage"),
    single(0x121, "", "Last storage # for cyclic storage"),
    single(0x122, "", "Size of storage block"),
    steps(0x124, 0x129, "s", "Storage interval", 1, 60, 3600, 86400, kMonth, kYear),
    steps(0x12C, 0x12F, "s", "Duration since last readout", 1, 60, 3600, 86400),
    steps(0x131, 0x133, "s", "Duration of tariff", 60, 3600, 86400),
    steps(0x134, 0x139, "s", "Period of tariff", 1, 60, 3600, 86400, kMonth, kYear),
    single(0x13A, "", "Dimensionless"),
    decades(0x140, 0x14F, "V", "Voltage", -9),
    decades(0x150, 0x15F, "A", "Current", -12),
    single(0x160, "", "Reset counter"),
    single(0x161, "", "Cumulation counter"),
    single(0x162, "", "Control signal"),
    single(0x163, "", "Day of week"),
    single(0x164, "", "Week number"),
    single(0x165, "", "Time point of day change"),
    single(0x166, "", "State of parameter activation"),
    single(0x167, "", "Special supplier information"),
    steps(0x168, 0x16B, "s", "Duration since last cumulation", 3600, 86400, kMonth, kYear),
    steps(0x16C, 0x16F, "s", "Operating time battery", 3600, 86400, kMonth, kYear),
    single(0x170, "", "Date and time of battery change"),
    reserved(0x119, 0x119),
    reserved(0x11F, 0x11F),
    reserved(0x123, 0x123),
    reserved(0x12A, 0x12B),
    reserved(0x130, 0x130),
    reserved(0x13B, 0x13F),
    reserved(0x171, 0x17F),

    decades(0x200, 0x201, "Wh", "Energy", 5),
    decades(0x208, 0x209, "Reserved", "Energy", 8),
    decades(0x210, 0x211, "m^3", "Volume", 2),
    decades(0x218, 0x219, "kg", "Mass", 5),
    single(0x221, "feet^3", "Volume", 0.1),
    steps(0x222, 0x223, "American gallon", "Volume", 0.1, 1),
    steps(0x224, 0x225, "American gallon/min", "Volume flow", 0.001, 1),
    single(0x226, "American gallon/h", "Volume flow"),
    decades(0x228, 0x229, "W", "Power", 5),
    decades(0x230, 0x231, "J", "Power", 8),
    decades(0x258, 0x25B, "°F", "Flow temperature", -3),
    decades(0x25C, 0x25F, "°F", "Return temperature", -3),
    decades(0x260, 0x263, "°F", "Temperature difference", -3),
    decades(0x264, 0x267, "°F", "External temperature", -3),
    decades(0x270, 0x273, "°F", "Cold / Warm Temperature Limit", -3),
    decades(0x274, 0x277, "°C", "Cold / Warm Temperature Limit", -3),
    decades(0x278, 0x27F, "W", "Cumul count max power", -3),
    reserved(0x202, 0x207),
    reserved(0x20A, 0x20F),
    reserved(0x212, 0x217),
    reserved(0x21A, 0x220),
    reserved(0x227, 0x227),
    reserved(0x22A, 0x22F),
    reserved(0x232, 0x257),
    reserved(0x268, 0x26F),
};

// The three groups 0x000-0x07F, 0x100-0x17F and 0x200-0x27F all fall below 0x300; codes in the
// gaps simply have no row.
inline constexpr std::size_t kCodeCount = 0x300;
// Row indices are stored in one byte, so 0xFF is kept free to mean no row; the assert keeps the
// table below 255 rows.
inline constexpr std::uint8_t kNoRow = 0xFF;
static_assert(std::size(kUnitRows) < kNoRow);

// Row index per code, built once at compile time; overlapping rows fail the build.
constexpr std::array<std::uint8_t, kCodeCount> build_index() {
    std::array<std::uint8_t, kCodeCount> index{};
    // Value-initialised entries would be 0, which is the index of the first Wh row, so every code
    // is set to kNoRow before the rows claim theirs.
    for (auto& entry : index) entry = kNoRow;
    for (std::size_t r = 0; r < std::size(kUnitRows); ++r) {
        const UnitRow& row = kUnitRows[r];
        // A throw reached during constant evaluation is not a constant expression, so because
        // kUnitIndex is constexpr each check here stops the build instead of running at start-up.
        if (row.first > row.last || row.last >= kCodeCount) throw "unit row out of range";
        if (row.step_count != 0 && row.step_count != 0xFF && row.step_count != row.last - row.first + 1) {
            throw "unit row multiplier count does not match its codes";
        }
        // Rows may appear in any order, as the reserved rows at the end of each group do; only a
        // code claimed twice is rejected.
        for (std::size_t code = row.first; code <= row.last; ++code) {
            if (index[code] != kNoRow) throw "unit rows overlap";
            index[code] = static_cast<std::uint8_t>(r);
        }
    }
    return index;
}

inline constexpr auto kUnitIndex = build_index();

// 10^k for the decades of the table and the VIFE adjustments, k from -12 to 12.
constexpr double power_of_ten(int k) {
    // Multiplies 10 into value |k| times, then for negative k divides 1 by that exact power, so
    // 10^-3 is one rounding of 1/1000 rather than an accumulation of 0.1 errors.
    double value = 1.0;
    for (int i = 0; i < (k < 0 ? -k : k); ++i) value *= 10.0;
    return k < 0 ? 1.0 / value : value;
}

}  // namespace xml_units_detail

// The row for a 10-bit code, or nothing (0x07B-0x07D and codes outside the groups).
constexpr std::optional<XmlUnit> xml_unit(std::uint16_t code) {
    using namespace xml_units_detail;
    // Bounds check first, so codes such as 0x300 never index kUnitIndex.
    if (code >= kCodeCount || kUnitIndex[code] == kNoRow) return std::nullopt;
    const UnitRow& row = kUnitRows[kUnitIndex[code]];
    // Position within the row: 0x13 lies in the m^3 row starting at 0x010, so n is 3.
    const std::size_t n = code - row.first;
    double multiplier = 1.0;
    if (row.step_count == 0) {
        // Decade rows: 0x13 gives 10^(-6 + 3) = 0.001, as the first assert checks.
        multiplier = power_of_ten(row.decade + static_cast<int>(n));
    } else if (row.step_count != 0xFF) {
        // Listed rows: 0x129 is n = 5 of the storage interval row, so it returns kYear.
        multiplier = row.steps[n];
    }
    return XmlUnit{row.unit, row.quantity, multiplier};
}

static_assert(xml_unit(0x13)->multiplier == 0.001);
// Zero here comes from the explicit 0 passed to single, not from a missing row.
static_assert(xml_unit(0x06F)->multiplier == 0.0);
static_assert(xml_unit(0x129)->multiplier == 31556926.0);
// 0x07B-0x07D sit between Bus Address and Any VIF with no row; 0x080 and 0x180 lie just past the
// first two groups.
static_assert(!xml_unit(0x07B) && !xml_unit(0x07C) && !xml_unit(0x07D) && !xml_unit(0x080) && !xml_unit(0x180));

}  // namespace vovudiza
