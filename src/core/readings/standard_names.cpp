/*
 * Maps a decoded data record to a reading name and value. row_of picks the first row of kRows that
 * matches the record's quantity, flow direction and, for numbers, its units. append_name builds
 * the name from the function prefix, the row's name or the snake-cased quantity, the storage
 * number, modifier words, tariff, subunit and unit. fill_value writes the value as a date, text or
 * number, scaled by the row's shift, multiply and divide. ReadingNamer keeps the names handed out
 * since its last clear, seeded with the reserved names, and suffixes a repeated name with _2, _3
 * and so on.
 */
#include "core/readings/standard_names.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "core/records/value_texts.hpp"
#include "core/records/vif_tables.hpp"

namespace vovudiza {

namespace {

using L = ValueLabel;
using D = FlowDirection;
using F = NameForm;
using vif_tables::kAmpere;
using vif_tables::kBar;
using vif_tables::kBtu;
using vif_tables::kCalorie;
using vif_tables::kCelsius;
using vif_tables::kCubicFeet;
using vif_tables::kCubicMetre;
using vif_tables::kCubicMetrePerHour;
using vif_tables::kCubicMetrePerMinute;
using vif_tables::kCubicMetrePerSecond;
using vif_tables::kFahrenheit;
using vif_tables::kHertz;
using vif_tables::kJoule;
using vif_tables::kJoulePerHour;
using vif_tables::kKelvin;
using vif_tables::kKilogram;
using vif_tables::kKilogramPerHour;
using vif_tables::kPercent;
using vif_tables::kSecond;
using vif_tables::kTonne;
using vif_tables::kUsGallon;
using vif_tables::kVolt;
using vif_tables::kWatt;
using vif_tables::kWattApparent;
using vif_tables::kWattApparentHour;
using vif_tables::kWattHour;
using vif_tables::kWattReactive;
using vif_tables::kWattReactiveHour;

// Single-factor unit lists for minute, hour and day records; same_units compares them against a
// record's units.
constexpr UnitFactor kMinute[] = {{Unit::Minute, 1}};
constexpr UnitFactor kHour[] = {{Unit::Hour, 1}};
constexpr UnitFactor kDay[] = {{Unit::Day, 1}};
constexpr std::span<const UnitFactor> kNoUnit{};

// s0, sn and error name storage 0, any other storage number and during-error records. shift is a
// power of ten added to the record's exponent. multiply and divide then scale the text, so seconds
// divide by 3600 to give hours.
constexpr ReadingNameRow number(L quantity, D direction, std::span<const UnitFactor> from, std::string_view s0,
                                std::string_view sn, std::string_view error, std::string_view unit,
                                std::int8_t shift = 0, std::uint32_t multiply = 1, std::uint32_t divide = 1) {
    return {quantity, direction, from, s0, sn, error, unit, F::Number, shift, multiply, divide};
}
// Text rows carry no unit, and row_of compares units only for Number rows, so a text row matches
// its quantity in any unit.
constexpr ReadingNameRow text(L quantity, std::string_view s0, std::string_view sn, std::string_view error) {
    return {quantity, D::Any, kNoUnit, s0, sn, error, "", F::Text};
}
// Together with the unit word these give "meter_date", "target_date" or "error_datetime".
constexpr ReadingNameRow time_point(L quantity, std::string_view unit) {
    return {quantity, D::Any, kNoUnit, "meter", "target", "error", unit, F::TimePoint};
}

// A row with a direction comes before the row without for the same quantity and unit.
constexpr std::array kRows = std::to_array<ReadingNameRow>({
    number(L::Volume, D::Any, kCubicMetre, "total", "target", "total_at_error", "m3"),
    number(L::Volume, D::Any, kCubicFeet, "total", "target", "total_at_error", "ft3"),
    number(L::Volume, D::Any, kUsGallon, "total", "target", "total_at_error", "gal"),
    number(L::Energy, D::Backward, kWattHour, "total_energy_production", "target_energy_production",
           "total_energy_production_at_error", "kwh", -3),
    number(L::Energy, D::Any, kWattHour, "total_energy_consumption", "target", "total_energy_consumption_at_error",
           "kwh", -3),
    number(L::Energy, D::Backward, kJoule, "total_energy_production", "target_energy_production",
           "total_energy_production_at_error", "gj", -9),
    number(L::Energy, D::Any, kJoule, "total_energy_consumption", "target", "total_energy_consumption_at_error", "gj",
           -9),
    number(L::Energy, D::Any, kCalorie, "total_energy_consumption", "target", "total_energy_consumption_at_error",
           "mcal", -6),
    number(L::Energy, D::Any, kBtu, "total_energy_consumption", "target", "total_energy_consumption_at_error", "btu"),
    number(L::ReactiveEnergy, D::Any, kWattReactiveHour, "total_reactive_energy", "target_reactive_energy",
           "total_reactive_energy_at_error", "kvarh", -3),
    number(L::ApparentEnergy, D::Any, kWattApparentHour, "total_apparent_energy", "target_apparent_energy",
           "total_apparent_energy_at_error", "kvah", -3),
    number(L::Power, D::Any, kWatt, "power", "target_power", "power_at_error", "kw", -3),
    number(L::Power, D::Any, kJoulePerHour, "power", "target_power", "power_at_error", "gjh", -9),
    number(L::ReactivePower, D::Any, kWattReactive, "reactive_power", "target_reactive_power",
           "reactive_power_at_error", "kvar", -3),
    number(L::ApparentPower, D::Any, kWattApparent, "apparent_power", "target_apparent_power",
           "apparent_power_at_error", "kva", -3),
    number(L::VolumeFlow, D::Any, kCubicMetrePerHour, "volume_flow", "target_volume_flow", "volume_flow_at_error",
           "m3h"),
    number(L::VolumeFlow, D::Any, kCubicMetrePerMinute, "volume_flow", "target_volume_flow", "volume_flow_at_error",
           "m3h", 0, 60),
    number(L::VolumeFlow, D::Any, kCubicMetrePerSecond, "volume_flow", "target_volume_flow", "volume_flow_at_error",
           "m3h", 0, 3600),
    number(L::Mass, D::Any, kKilogram, "total_mass", "target_mass", "total_mass_at_error", "kg"),
    number(L::Mass, D::Any, kTonne, "total_mass", "target_mass", "total_mass_at_error", "kg", 3),
    number(L::MassFlow, D::Any, kKilogramPerHour, "mass_flow", "target_mass_flow", "mass_flow_at_error", "kgh"),
    number(L::FlowTemperature, D::Any, kCelsius, "flow_temperature", "target_flow_temperature",
           "flow_temperature_at_error", "c"),
    number(L::FlowTemperature, D::Any, kFahrenheit, "flow_temperature", "target_flow_temperature",
           "flow_temperature_at_error", "f"),
    number(L::ReturnTemperature, D::Any, kCelsius, "return_temperature", "target_return_temperature",
           "return_temperature_at_error", "c"),
    number(L::ReturnTemperature, D::Any, kFahrenheit, "return_temperature", "target_return_temperature",
           "return_temperature_at_error", "f"),
    number(L::TemperatureDifference, D::Any, kKelvin, "temperature_difference", "target_temperature_difference",
           "temperature_difference_at_error", "k"),
    number(L::TemperatureDifference, D::Any, kFahrenheit, "temperature_difference", "target_temperature_difference",
           "temperature_difference_at_error", "f"),
    number(L::ExternalTemperature, D::Any, kCelsius, "external_temperature", "target_external_temperature",
           "external_temperature_at_error", "c"),
    number(L::ExternalTemperature, D::Any, kFahrenheit, "external_temperature", "target_external_temperature",
           "external_temperature_at_error", "f"),
    number(L::Pressure, D::Any, kBar, "pressure", "target_pressure", "pressure_at_error", "bar"),
    number(L::DimensionlessHCA, D::Any, kNoUnit, "current_consumption", "consumption_at_set_date",
           "current_consumption_at_error", "hca"),
    number(L::OnTime, D::Any, kSecond, "on_time", "target_on_time", "on_time_at_error", "h", 0, 1, 3600),
    number(L::OnTime, D::Any, kMinute, "on_time", "target_on_time", "on_time_at_error", "h", 0, 1, 60),
    number(L::OnTime, D::Any, kHour, "on_time", "target_on_time", "on_time_at_error", "h"),
    number(L::OnTime, D::Any, kDay, "on_time", "target_on_time", "on_time_at_error", "h", 0, 24),
    number(L::OperatingTime, D::Any, kSecond, "operating_time", "target_operating_time", "operating_time_at_error", "h",
           0, 1, 3600),
    number(L::OperatingTime, D::Any, kMinute, "operating_time", "target_operating_time", "operating_time_at_error", "h",
           0, 1, 60),
    number(L::OperatingTime, D::Any, kHour, "operating_time", "target_operating_time", "operating_time_at_error", "h"),
    number(L::OperatingTime, D::Any, kDay, "operating_time", "target_operating_time", "operating_time_at_error", "h", 0,
           24),
    number(L::ActualityDuration, D::Any, kSecond, "actuality_duration", "target_actuality_duration",
           "actuality_duration_at_error", "s"),
    number(L::ActualityDuration, D::Any, kMinute, "actuality_duration", "target_actuality_duration",
           "actuality_duration_at_error", "s", 0, 60),
    number(L::ActualityDuration, D::Any, kHour, "actuality_duration", "target_actuality_duration",
           "actuality_duration_at_error", "s", 0, 3600),
    number(L::ActualityDuration, D::Any, kDay, "actuality_duration", "target_actuality_duration",
           "actuality_duration_at_error", "s", 0, 86400),
    number(L::AveragingDuration, D::Any, kSecond, "averaging_duration", "target_averaging_duration",
           "averaging_duration_at_error", "s"),
    number(L::AveragingDuration, D::Any, kMinute, "averaging_duration", "target_averaging_duration",
           "averaging_duration_at_error", "s", 0, 60),
    number(L::AveragingDuration, D::Any, kHour, "averaging_duration", "target_averaging_duration",
           "averaging_duration_at_error", "s", 0, 3600),
    number(L::AveragingDuration, D::Any, kDay, "averaging_duration", "target_averaging_duration",
           "averaging_duration_at_error", "s", 0, 86400),
    number(L::Voltage, D::Any, kVolt, "voltage", "target_voltage", "voltage_at_error", "v"),
    number(L::Current, D::Any, kAmpere, "current", "target_current", "current_at_error", "a"),
    number(L::Frequency, D::Any, kHertz, "frequency", "target_frequency", "frequency_at_error", "hz"),
    number(L::RelativeHumidity, D::Any, kPercent, "relative_humidity", "target_relative_humidity",
           "relative_humidity_at_error", "rh"),
    number(L::ErrorFlags, D::Any, kNoUnit, "error_flags", "target_error_flags", "error_flags_at_error", ""),
    time_point(L::Date, "date"),
    time_point(L::DateTime, "datetime"),
    time_point(L::DateTimeWithSeconds, "datetime"),
    text(L::FabricationNumber, "fabrication_no", "target_fabrication_no", "fabrication_no_at_error"),
    text(L::EnhancedIdentification, "enhanced_id", "target_enhanced_id", "enhanced_id_at_error"),
    text(L::ModelOrVersion, "model_version", "target_model_version", "model_version_at_error"),
    text(L::HardwareVersion, "hardware_version", "target_hardware_version", "hardware_version_at_error"),
    text(L::MetrologyFirmwareVersion, "firmware_version", "target_firmware_version", "firmware_version_at_error"),
    text(L::OtherSoftwareVersion, "software_version", "target_software_version", "software_version_at_error"),
    text(L::ParameterSetIdentification, "parameter_set", "target_parameter_set", "parameter_set_at_error"),
    text(L::UniqueMessageIdentificationOrAccessNumber, "access_counter", "target_access_counter",
         "access_counter_at_error"),
    text(L::Customer, "customer", "target_customer", "customer_at_error"),
    text(L::CustomerLocation, "customer_location", "target_customer_location", "customer_location_at_error"),
});

// Only lowercase ASCII letters, digits and the underscore are allowed.
constexpr bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
// A name must be non-empty and must not start or end with an underscore.
constexpr bool is_name(std::string_view name) {
    return !name.empty() && name.front() != '_' && name.back() != '_' &&
           std::all_of(name.begin(), name.end(), is_name_char);
}
// Runs at compile time through the static_assert below. An empty unit is allowed for the
// error-flag and text rows. A zero multiply or divide is rejected because multiply_divide divides
// by divide.
constexpr bool rows_well_formed() {
    for (const ReadingNameRow& row : kRows) {
        if (!is_name(row.storage_0) || !is_name(row.storage_n) || !is_name(row.during_error)) return false;
        if (!row.unit.empty() && !is_name(row.unit)) return false;
        if (row.multiply == 0 || row.divide == 0) return false;
    }
    return true;
}
static_assert(rows_well_formed());

// Words of the labels after the quantity; a label not listed shows as its quantity text in
// snake case ("value_at_base_conditions").
struct ModifierWord {
    ValueLabel label;
    std::string_view word;
};
constexpr std::array kModifierWords = std::to_array<ModifierWord>({
    {L::AccumulationOnlyIfValueIsPositive, "forward"},
    {L::AccumulationOnlyIfValueIsNegative, "backward"},
    {L::AtPhaseL1, "l1"},
    {L::AtPhaseL2, "l2"},
    {L::AtPhaseL3, "l3"},
    {L::AtNeutral, "n"},
    {L::BetweenPhasesL1L2, "l1_l2"},
    {L::BetweenPhasesL2L3, "l2_l3"},
    {L::BetweenPhasesL3L1, "l3_l1"},
    {L::AtQuadrant1, "q1"},
    {L::AtQuadrant2, "q2"},
    {L::AtQuadrant3, "q3"},
    {L::AtQuadrant4, "q4"},
    {L::DeltaBetweenImportAndExport, "net"},
    {L::Averaged, "average"},
    {L::LowerLimitValue, "lower_limit"},
    {L::UpperLimitValue, "upper_limit"},
    {L::FutureValue, "future"},
    {L::VifContainsUncorrectedUnitOrValue, "uncorrected"},
    {L::ValueAtBaseConditions, "at_base_conditions"},
    {L::HigherResolutionRegister, "high_resolution"},
    {L::SecondarySensorMeasurement, "secondary"},
});
// Every modifier word must obey the same name rules as the row names.
static_assert(std::all_of(kModifierWords.begin(), kModifierWords.end(),
                          [](const ModifierWord& m) { return is_name(m.word); }));

// The unit words of records no row names, in the order of Unit; a power follows its word
// ("m3"), and a negative power makes "per_<word>".
constexpr std::array<std::string_view, kUnitCount> kUnitWords{
    "w",   "var",       "va",         "j",         "kg",         "t", "m",   "ft",   "c",        "k",      "bar",
    "hca", "reserved",  "",           "s",         "min",        "h", "d",   "week", "month",    "y",      "rev",
    "inc", "pulse_in0", "pulse_out0", "pulse_in1", "pulse_out1", "l", "v",   "a",    "currency", "symbol", "bittime",
    "dbm", "pct",       "deg",        "hz",        "hca",        "f", "gal", "cal",  "btu",
};

// The comparison is order-sensitive: both lists need the same length, with unit and power equal
// position by position. Two empty lists match, as for the HCA and error-flag rows.
bool same_units(std::span<const UnitFactor> a, std::span<const UnitFactor> b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const UnitFactor& x, const UnitFactor& y) { return x.unit == y.unit && x.power == y.power; });
}

// The first accumulation label found decides the direction; with neither label the result is Any.
FlowDirection direction_of(std::span<const ValueLabel> modifiers) {
    for (ValueLabel label : modifiers) {
        if (label == L::AccumulationOnlyIfValueIsPositive) return D::Forward;
        if (label == L::AccumulationOnlyIfValueIsNegative) return D::Backward;
    }
    return D::Any;
}

// The row that names the record, or null: the record has a quantity no row has, or a
// unit no row of its quantity converts.
const ReadingNameRow* row_of(const DataRecord& record) {
    const auto labels = record.value_information.labels.span();
    // labels is non-empty here: both callers check has_value_information first.
    const ValueLabel quantity = labels.front();
    const FlowDirection direction = direction_of(labels.subspan(1));
    const auto units = record.value_information.units.span();
    // The first row in table order wins. A Wh energy record labelled
    // AccumulationOnlyIfValueIsNegative takes the Backward row "total_energy_production". A record
    // with the positive label finds no Forward row and falls to the Any row
    // "total_energy_consumption".
    for (const ReadingNameRow& row : kRows) {
        if (row.quantity != quantity) continue;
        if (row.direction != D::Any && row.direction != direction) continue;
        if (row.form == F::Number && !same_units(row.record_unit, units)) continue;
        return &row;
    }
    return nullptr;
}

// Lowercases ASCII letters. Each run of other characters becomes a single underscore, and only
// when a later letter or digit follows. No underscore appears at the start of the appended part,
// so "Value at base conditions " becomes "value_at_base_conditions".
void append_snake(std::string& out, std::string_view text) {
    bool gap = false;
    const std::size_t start = out.size();
    for (char c : text) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            if (gap && out.size() != start) out.push_back('_');
            out.push_back(lower);
            gap = false;
        } else {
            gap = true;
        }
    }
}

// 24 characters hold the 20 digits of the largest uint64_t.
void append_number(std::string& out, std::uint64_t n) {
    char digits[24];
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// A unit with an empty word is skipped. A factor whose word is "m" with power 3 adds "_m3", and
// "h" with power -1 adds "_per_h".
void append_unit_words(std::string& out, std::span<const UnitFactor> units) {
    for (const UnitFactor& factor : units) {
        const std::string_view word = kUnitWords[static_cast<std::size_t>(factor.unit)];
        if (word.empty()) continue;
        out.push_back('_');
        if (factor.power < 0) out.append("per_");
        out.append(word);
        const std::int32_t power = factor.power < 0 ? -factor.power : factor.power;
        if (power != 1) append_number(out, static_cast<std::uint64_t>(power));
    }
}

// Records without a VIB or without labels get no name at all; this guarantees labels.front() for
// row_of and append_name.
bool has_value_information(const DataRecord& record) {
    return record.has_vib() && !record.value_information.labels.empty();
}

// ---- exact values

// The text of `text` (an exact decimal) × multiply / divide. A quotient that does not end
// within a few digits is rounded half away from zero to max(6, the text's decimals).
void multiply_divide(std::string& text, std::uint32_t multiply, std::uint32_t divide) {
    // The sign is only read here and put back at the end, so all the arithmetic works on the
    // magnitude.
    const bool negative = !text.empty() && text.front() == '-';
    std::string digits;
    std::size_t frac = 0;
    bool after_point = false;
    // Collects the digits without sign or point, and frac counts the decimals: "-1.25" gives "125"
    // with frac 2.
    for (char c : text) {
        if (c == '.') {
            after_point = true;
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (after_point) ++frac;
        }
    }
    const std::size_t source_frac = frac;
    // Schoolbook multiplication from the last digit, with the leftover carry becoming new leading
    // digits. "125" × 60 gives "7500"; with frac 2 that is 75.00, which prints as "75".
    if (multiply != 1) {
        std::uint64_t carry = 0;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            const std::uint64_t v = static_cast<std::uint64_t>(*it - '0') * multiply + carry;
            *it = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        std::string head;
        while (carry != 0) {
            head.insert(head.begin(), static_cast<char>('0' + carry % 10));
            carry /= 10;
        }
        digits.insert(0, head);
    }
    // Long division digit by digit over the integer and fraction digits alike, so frac stays
    // valid. The leading zeros this leaves are removed further down.
    if (divide != 1) {
        std::string quotient;
        std::uint64_t remainder = 0;
        for (char c : digits) {
            remainder = remainder * 10 + static_cast<std::uint64_t>(c - '0');
            quotient.push_back(static_cast<char>('0' + remainder / divide));
            remainder %= divide;
        }
        const std::size_t keep = std::max<std::size_t>(6, source_frac);
        // 60, 3600 and 86400 have at most 7 factors of 2 or 5: an ending quotient ends by then.
        for (std::size_t extra = 0; remainder != 0 && extra < keep + 8; ++extra) {
            remainder *= 10;
            quotient.push_back(static_cast<char>('0' + remainder / divide));
            remainder %= divide;
            ++frac;
        }
        // Only a quotient that never ends is rounded, by the first dropped digit, with a carry
        // through 9s. 100 s / 3600 runs to 0.02777777777777 (14 decimals) and is cut to 6 as
        // 0.027778.
        if (remainder != 0 && frac > keep) {
            const bool up = quotient[quotient.size() - (frac - keep)] >= '5';
            quotient.resize(quotient.size() - (frac - keep));
            frac = keep;
            for (std::size_t i = quotient.size(); up && i-- > 0;) {
                if (quotient[i] == '9') {
                    quotient[i] = '0';
                    // A carry past the first digit, as in 9.9999996, adds a new leading 1.
                    if (i == 0) quotient.insert(quotient.begin(), '1');
                } else {
                    ++quotient[i];
                    break;
                }
            }
        }
        digits = std::move(quotient);
    }
    // Shortest form: no leading zeros before the point, no trailing zeros after it.
    while (frac > 0 && digits.back() == '0') {
        digits.pop_back();
        --frac;
    }
    // Keeps one digit before the point: "5" with frac 2 becomes "005".
    if (digits.size() <= frac) digits.insert(0, frac - digits.size() + 1, '0');
    std::size_t lead = 0;
    while (lead + 1 < digits.size() - frac && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    if (frac > 0) digits.insert(digits.size() - frac, 1, '.');
    text.clear();
    // A value that rounds or trims to zero prints as "0", never "-0".
    if (negative && digits != "0") text.push_back('-');
    text.append(digits);
}

// A float's shortest round-trip digits as mantissa × 10^exponent.
bool real_parts(double value, std::int64_t& mantissa, std::int32_t& exponent) {
    if (!std::isfinite(value)) return false;
    const auto single = static_cast<float>(value);
    char buffer[64];
    std::string_view text;
    // A value that round-trips through float was a 32-bit real, so float formatting gives its
    // short digits: 0.1f prints as "1e-01" rather than 17 digits of the widened double.
    if (static_cast<double>(single) == value) {
        text = {buffer,
                static_cast<std::size_t>(
                    std::to_chars(buffer, buffer + sizeof buffer, single, std::chars_format::scientific).ptr - buffer)};
    } else {
        text = {buffer,
                static_cast<std::size_t>(
                    std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr - buffer)};
    }
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) return false;
    std::int64_t m = 0;
    std::int32_t decimals = 0;
    bool point = false;
    // Reads "1.25e+02" as mantissa 125 with 2 decimals. The exponent 2 - 2 = 0 then gives 125.
    for (char c : text.substr(0, e)) {
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            m = m * 10 + (c - '0');
            if (point) ++decimals;
        }
    }
    std::int32_t power = 0;
    const std::string_view exp_text = text.substr(e + 1);
    // The '+' is skipped because from_chars does not accept a leading plus.
    const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
    std::from_chars(first, exp_text.data() + exp_text.size(), power);
    mantissa = text.front() == '-' ? -m : m;
    exponent = power - decimals;
    return true;
}

// Writes the last two decimal digits, zero-padded: 7 gives "07", and 123 gives "23".
void append_two(std::string& out, std::uint16_t n) {
    out.push_back(static_cast<char>('0' + n / 10 % 10));
    out.push_back(static_cast<char>('0' + n % 10));
}

// True only when every part passes is_number, so no partly unknown date is written.
bool all_numbers(std::initializer_list<DatePart> parts) {
    return std::all_of(parts.begin(), parts.end(), [](const DatePart& p) { return p.is_number(); });
}

// Takes day, month, year but writes year-month-day. The year is not padded, so year 5 gives "5-".
void append_date(std::string& out, const DatePart& day, const DatePart& month, const DatePart& year) {
    append_number(out, year.number);
    out.push_back('-');
    append_two(out, month.number);
    out.push_back('-');
    append_two(out, day.number);
}

// The value as a number in the row's unit (or the record's own when there is no row).
bool number_text(std::string& out, const DataRecord& record, const ReadingNameRow* row) {
    const ValueInformation& info = record.value_information;
    const std::int32_t shift = row != nullptr ? row->shift : 0;
    // The row's shift applies to the additive part as well.
    const auto additive = info.additive ? std::optional<std::int32_t>(*info.additive + shift) : std::nullopt;
    // 64-bit values with a plain scale skip the general digit work of wide integers.
    const auto write = [&](std::int64_t mantissa, std::int32_t exponent) {
        // Example: a Wh count of 3488 with exponent 0 and the kWh row's shift -3 becomes
        // decimal_text(3488, -3) = "3.488".
        if (!additive && exponent > -40 && exponent < 40) {
            out.append(decimal_text(mantissa, exponent));
        } else {
            append_decimal_text(out, WideInteger::from_int64(mantissa), exponent, additive);
        }
    };
    if (const auto* n = std::get_if<Number>(&record.value)) {
        if (n->value.fits_int64()) {
            // Wider integers skip the int64 path and go straight to the wide formatter.
            write(n->value.low64(), info.exponent + shift);
        } else {
            append_decimal_text(out, n->value, info.exponent + shift, additive);
        }
    } else if (const auto* r = std::get_if<Real>(&record.value)) {
        std::int64_t mantissa = 0;
        std::int32_t exponent = 0;
        // A non-finite real has no value.
        if (!real_parts(r->value, mantissa, exponent)) return false;
        write(mantissa, exponent + info.exponent + shift);
    } else {
        // Any value that is neither Number nor Real gives no number.
        return false;
    }
    // Scaling runs on the finished text. With the per-minute flow row (× 60), 0.5 becomes "30".
    if (row != nullptr && (row->multiply != 1 || row->divide != 1)) multiply_divide(out, row->multiply, row->divide);
    return true;
}

// Writes to out and sets kind only when the value is a date type whose parts are all numbers. A
// value with seconds is still a DateTime reading.
bool time_point_text(std::string& out, const DataValue& value, ReadingKind& kind) {
    if (const auto* d = std::get_if<Date>(&value)) {
        if (!all_numbers({d->day, d->month, d->year})) return false;
        append_date(out, d->day, d->month, d->year);
        kind = ReadingKind::Date;
        return true;
    }
    if (const auto* d = std::get_if<DateTime>(&value)) {
        if (!all_numbers({d->day, d->month, d->year, d->hour, d->minute})) return false;
        append_date(out, d->day, d->month, d->year);
        out.push_back('T');
        append_two(out, d->hour.number);
        out.push_back(':');
        append_two(out, d->minute.number);
        kind = ReadingKind::DateTime;
        return true;
    }
    if (const auto* d = std::get_if<DateTimeWithSeconds>(&value)) {
        if (!all_numbers({d->day, d->month, d->year, d->hour, d->minute, d->second})) return false;
        append_date(out, d->day, d->month, d->year);
        out.push_back('T');
        append_two(out, d->hour.number);
        out.push_back(':');
        append_two(out, d->minute.number);
        out.push_back(':');
        append_two(out, d->second.number);
        kind = ReadingKind::DateTime;
        return true;
    }
    return false;
}

}  // namespace

// Exposes the table row by row, in the same order row_of searches it.
std::span<const ReadingNameRow> reading_name_rows() { return kRows; }

// Any, and any value outside the switch, gives "any".
std::string_view flow_direction_name(FlowDirection direction) {
    switch (direction) {
        case D::Forward: return "forward";
        case D::Backward: return "backward";
        case D::Any: break;
    }
    return "any";
}

// Describes a row's conversion as text: the tonne row (shift 3) gives "1000", the kWh rows (shift
// -3) give "0.001", and the seconds-to-hours rows give "1/3600".
std::string reading_factor_text(const ReadingNameRow& row) {
    std::string text = decimal_text(row.multiply, row.shift);
    if (row.divide != 1) {
        text.push_back('/');
        append_number(text, row.divide);
    }
    return text;
}

namespace {

void append_name(std::string& out, const DataRecord& record, const ReadingNameRow* row) {
    const auto labels = record.value_information.labels.span();

    // max_ and min_ go before every other part of the name.
    if (record.function == FunctionField::Maximum) out.append("max_");
    if (record.function == FunctionField::Minimum) out.append("min_");
    const bool during_error = record.function == FunctionField::DuringError;
    const std::uint64_t storage = record.storage_number;
    if (row != nullptr) {
        // The during-error name takes precedence over the storage-based names.
        out.append(during_error ? row->during_error : storage == 0 ? row->storage_0 : row->storage_n);
    } else {
        // A record without a row marks any non-zero storage with target_ unless it is a
        // during-error record.
        if (storage != 0 && !during_error) out.append("target_");
        append_snake(out, quantity_text_view(labels.front()));
        if (during_error) out.append("_at_error");
    }
    // The word "target" already stands for storage 1, so numbering starts at 2; during-error names
    // number any storage from 1. A volume in m3 at storage 3 becomes "target_3_m3".
    if (storage >= (during_error ? 1u : 2u)) {
        out.push_back('_');
        append_number(out, storage);
    }
    for (ValueLabel label : labels.subspan(1)) {
        // Skips the accumulation label whose direction the row's name already states.
        if (row != nullptr && row->direction != D::Any &&
            label == (row->direction == D::Forward ? L::AccumulationOnlyIfValueIsPositive
                                                   : L::AccumulationOnlyIfValueIsNegative)) {
            continue;  // the row's name says it
        }
        out.push_back('_');
        const auto word = std::find_if(kModifierWords.begin(), kModifierWords.end(),
                                       [&](const ModifierWord& m) { return m.label == label; });
        if (word != kModifierWords.end()) {
            out.append(word->word);
        } else {
            // A label without a listed word shows as its quantity text in snake case.
            append_snake(out, quantity_text_view(label));
        }
    }
    // Tariff 1 gives "_tariff_1". A subunit gets no underscore before its number: "_subunit1".
    if (record.tariff != 0) {
        out.append("_tariff_");
        append_number(out, record.tariff);
    }
    if (record.subunit != 0) {
        out.append("_subunit");
        append_number(out, record.subunit);
    }
    // Example: a Wh record at storage 0, tariff 1, labelled negative accumulation, becomes
    // "total_energy_production_tariff_1_kwh".
    if (row != nullptr) {
        if (!row->unit.empty()) {
            out.push_back('_');
            out.append(row->unit);
        }
    } else {
        append_unit_words(out, record.value_information.units.span());
    }
}

// Fills reading.kind and reading.value (empty on entry); false when there is no value.
bool fill_value(const DataRecord& record, const ReadingNameRow* row, Reading& reading) {
    reading.kind = ReadingKind::Number;
    const NameForm form = row != nullptr ? row->form : F::Number;
    // time_point_text writes nothing unless it succeeds.
    if (form == F::TimePoint) return time_point_text(reading.value, record.value, reading.kind);
    // A record without a row is tried as a date first and as text or a number after that.
    if (row == nullptr && time_point_text(reading.value, record.value, reading.kind)) return true;
    // Text values pass through unchanged, whatever the row's form.
    if (const auto* t = std::get_if<Text>(&record.value)) {
        reading.kind = ReadingKind::Text;
        reading.value = t->value;
        return true;
    }
    // A text row formats a numeric value without the row's scaling and then marks it Text, so a
    // fabrication number stored as an integer stays its plain digits.
    if (!number_text(reading.value, record, form == F::Text ? nullptr : row)) {
        // On failure the value is left empty, as the contract of this function requires.
        reading.value.clear();
        return false;
    }
    if (form == F::Text) reading.kind = ReadingKind::Text;
    return true;
}

}  // namespace

// Appends a name without checking it against names handed out before. On false, out is left as it
// was.
bool append_reading_name(std::string& out, const DataRecord& record) {
    if (!has_value_information(record)) return false;
    append_name(out, record, row_of(record));
    return true;
}

// A record that has a name but no usable value still takes its name from the namer and gives
// NoValue.
ReadingNamer::Outcome ReadingNamer::read_record(const DataRecord& record, Reading& out) {
    out.name.clear();
    out.value.clear();
    if (!has_value_information(record)) return Outcome::NoReading;
    const ReadingNameRow* row = row_of(record);
    scratch_.clear();
    append_name(scratch_, record, row);
    out.name.assign(add(scratch_));
    return fill_value(record, row, out) ? Outcome::Value : Outcome::NoValue;
}

ReadingNamer::ReadingNamer() {
    names_.reserve(32);
    clear();
}

// The reserved names count as taken. A record whose name equals one of them gets a numeric suffix
// instead.
void ReadingNamer::clear() {
    names_.clear();
    for (std::string_view reserved : kReservedReadingNames) names_.emplace_back(reserved);
}

// Gives an empty view and adds nothing when the record has no value information.
std::string_view ReadingNamer::name_record(const DataRecord& record) {
    scratch_.clear();
    if (!append_reading_name(scratch_, record)) return {};
    return add(scratch_);
}

// Linear search over all names given so far. The first free suffix from 2 is used: "total_m3"
// three times gives "total_m3", "total_m3_2", "total_m3_3". The search skips a suffixed name that
// is already taken.
std::string_view ReadingNamer::add(std::string_view name) {
    const auto taken = [&](std::string_view candidate) {
        return std::find(names_.begin(), names_.end(), candidate) != names_.end();
    };
    if (!taken(name)) {
        names_.emplace_back(name);
        return names_.back();
    }
    std::string candidate;
    for (std::uint64_t k = 2;; ++k) {
        candidate.assign(name);
        candidate.push_back('_');
        append_number(candidate, k);
        if (!taken(candidate)) break;
    }
    names_.push_back(std::move(candidate));
    return names_.back();
}

}  // namespace vovudiza
