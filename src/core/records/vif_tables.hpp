// Read-only tables of the value information decoder: label names, unit names and
// codes, and the VIF/VIFE tables as rows over code ranges. Included by the value
// information decoder and by the record texts (quantity names).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/records/value_information.hpp"

namespace vovudiza::vif_tables {

using L = ValueLabel;
using U = Unit;

// Pairs a label with its CamelCase name, whose capitals decide where quantity texts break into
// words.
struct LabelName {
    ValueLabel label;
    std::string_view name;
};

// Indexed by label value, as the static_assert below checks, so a label cast to size_t is a direct
// lookup. "RFPowerLevel" renders "RF power level", and "DimensionlessHCA" renders "Dimensionless
// HCA" because the capital run ends the name.
inline constexpr std::array<LabelName, kValueLabelCount> kLabelNames{{
    {L::Instantaneous, "Instantaneous"},
    {L::ReservedForObjectActions, "ReservedForObjectActions"},
    {L::Reserved, "Reserved"},
    {L::Averaged, "Averaged"},
    {L::Integral, "Integral"},
    {L::Parameter, "Parameter"},
    {L::InverseCompactProfile, "InverseCompactProfile"},
    {L::RelativeDeviation, "RelativeDeviation"},
    {L::RecordErrorCodes, "RecordErrorCodes"},
    {L::StandardConformDataContent, "StandardConformDataContent"},
    {L::CompactProfileWithRegisterNumbers, "CompactProfileWithRegisterNumbers"},
    {L::CompactProfile, "CompactProfile"},
    {L::ActualityDuration, "ActualityDuration"},
    {L::AveragingDuration, "AveragingDuration"},
    {L::Date, "Date"},
    {L::Time, "Time"},
    {L::DateTime, "DateTime"},
    {L::DateTimeWithSeconds, "DateTimeWithSeconds"},
    {L::FabricationNumber, "FabricationNumber"},
    {L::EnhancedIdentification, "EnhancedIdentification"},
    {L::Address, "Address"},
    {L::PlainText, "PlainText"},
    {L::RevolutionOrMeasurement, "RevolutionOrMeasurement"},
    {L::IncrementPerInputPulseOnChannelP, "IncrementPerInputPulseOnChannelP"},
    {L::IncrementPerOutputPulseOnChannelP, "IncrementPerOutputPulseOnChannelP"},
    {L::HourMinuteSecond, "HourMinuteSecond"},
    {L::DayMonthYear, "DayMonthYear"},
    {L::StartDateOf, "StartDateOf"},
    {L::VifContainsUncorrectedUnitOrValue, "VifContainsUncorrectedUnitOrValue"},
    {L::AccumulationOnlyIfValueIsPositive, "AccumulationOnlyIfValueIsPositive"},
    {L::AccumulationOnlyIfValueIsNegative, "AccumulationOnlyIfValueIsNegative"},
    {L::NonMetricUnits, "NonMetricUnits"},
    {L::AlternativeNonMetricUnits, "AlternativeNonMetricUnits"},
    {L::ValueAtBaseConditions, "ValueAtBaseConditions"},
    {L::ObisDeclaration, "ObisDeclaration"},
    {L::UpperLimitValue, "UpperLimitValue"},
    {L::LowerLimitValue, "LowerLimitValue"},
    {L::NumberOfExceedsOfUpperLimitValue, "NumberOfExceedsOfUpperLimitValue"},
    {L::NumberOfExceedsOfLowerLimitValue, "NumberOfExceedsOfLowerLimitValue"},
    {L::DateOfBeginFirstLowerLimitExceed, "DateOfBeginFirstLowerLimitExceed"},
    {L::DateOfBeginFirstUpperLimitExceed, "DateOfBeginFirstUpperLimitExceed"},
    {L::DateOfBeginLastLowerLimitExceed, "DateOfBeginLastLowerLimitExceed"},
    {L::DateOfBeginLastUpperLimitExceed, "DateOfBeginLastUpperLimitExceed"},
    {L::DateOfEndLastLowerLimitExceed, "DateOfEndLastLowerLimitExceed"},
    {L::DateOfEndLastUpperLimitExceed, "DateOfEndLastUpperLimitExceed"},
    {L::DateOfEndFirstLowerLimitExceed, "DateOfEndFirstLowerLimitExceed"},
    {L::DateOfEndFirstUpperLimitExceed, "DateOfEndFirstUpperLimitExceed"},
    {L::DurationOfFirstLowerLimitExceed, "DurationOfFirstLowerLimitExceed"},
    {L::DurationOfFirstUpperLimitExceed, "DurationOfFirstUpperLimitExceed"},
    {L::DurationOfLastLowerLimitExceed, "DurationOfLastLowerLimitExceed"},
    {L::DurationOfLastUpperLimitExceed, "DurationOfLastUpperLimitExceed"},
    {L::DurationOfFirst, "DurationOfFirst"},
    {L::DurationOfLast, "DurationOfLast"},
    {L::ValueDuringLowerValueExceed, "ValueDuringLowerValueExceed"},
    {L::ValueDuringUpperValueExceed, "ValueDuringUpperValueExceed"},
    {L::LeakageValues, "LeakageValues"},
    {L::OverflowValues, "OverflowValues"},
    {L::DateOfBeginLast, "DateOfBeginLast"},
    {L::DateOfBeginFirst, "DateOfBeginFirst"},
    {L::DateOfEndLast, "DateOfEndLast"},
    {L::DateOfEndFirst, "DateOfEndFirst"},
    {L::ExtensionOfCombinableOrthogonalVIFE, "ExtensionOfCombinableOrthogonalVIFE"},
    {L::FutureValue, "FutureValue"},
    {L::NextVIFEAndDataOfThisBlockAreManufacturerSpecific, "NextVIFEAndDataOfThisBlockAreManufacturerSpecific"},
    {L::Credit, "Credit"},
    {L::Debit, "Debit"},
    {L::UniqueMessageIdentificationOrAccessNumber, "UniqueMessageIdentificationOrAccessNumber"},
    {L::DeviceType, "DeviceType"},
    {L::Manufacturer, "Manufacturer"},
    {L::ParameterSetIdentification, "ParameterSetIdentification"},
    {L::ModelOrVersion, "ModelOrVersion"},
    {L::HardwareVersion, "HardwareVersion"},
    {L::MetrologyFirmwareVersion, "MetrologyFirmwareVersion"},
    {L::OtherSoftwareVersion, "OtherSoftwareVersion"},
    {L::CustomerLocation, "CustomerLocation"},
    {L::Customer, "Customer"},
    {L::AccessCodeUser, "AccessCodeUser"},
    {L::AccessCodeOperator, "AccessCodeOperator"},
    {L::AccessCodeSystemOperator, "AccessCodeSystemOperator"},
    {L::AccessCodeDeveloper, "AccessCodeDeveloper"},
    {L::Password, "Password"},
    {L::ErrorFlags, "ErrorFlags"},
    {L::ErrorMask, "ErrorMask"},
    {L::SecurityKey, "SecurityKey"},
    {L::DigitalInput, "DigitalInput"},
    {L::DigitalOutput, "DigitalOutput"},
    {L::Binary, "Binary"},
    {L::BaudRate, "BaudRate"},
    {L::ResponseDelayTime, "ResponseDelayTime"},
    {L::Retry, "Retry"},
    {L::RemoteControl, "RemoteControl"},
    {L::FirstStorageForCycleStorage, "FirstStorageForCycleStorage"},
    {L::LastStorageForCycleStorage, "LastStorageForCycleStorage"},
    {L::SizeOfStorageBlock, "SizeOfStorageBlock"},
    {L::DescriptionOfTariffAndSubunit, "DescriptionOfTariffAndSubunit"},
    {L::StorageInterval, "StorageInterval"},
    {L::Dimensionless, "Dimensionless"},
    {L::DimensionlessHCA, "DimensionlessHCA"},
    {L::DataContainerForWmbusProtocol, "DataContainerForWmbusProtocol"},
    {L::PeriodOfNormalDataTransmission, "PeriodOfNormalDataTransmission"},
    {L::ResetCounter, "ResetCounter"},
    {L::CumulationCounter, "CumulationCounter"},
    {L::ControlSignal, "ControlSignal"},
    {L::DayOfWeek, "DayOfWeek"},
    {L::WeekNumber, "WeekNumber"},
    {L::TimePointOfChangeOfTariff, "TimePointOfChangeOfTariff"},
    {L::StateOfParameterActivation, "StateOfParameterActivation"},
    {L::SpecialSupplierInformation, "SpecialSupplierInformation"},
    {L::DurationSinceLastCumulation, "DurationSinceLastCumulation"},
    {L::OperatingTimeBattery, "OperatingTimeBattery"},
    {L::DateAndTimeOfBatteryChange, "DateAndTimeOfBatteryChange"},
    {L::RFPowerLevel, "RFPowerLevel"},
    {L::DaylightSavingBeginningEndingDeviation, "DaylightSavingBeginningEndingDeviation"},
    {L::ListeningWindowManagementData, "ListeningWindowManagementData"},
    {L::RemainingBatteryLifeTime, "RemainingBatteryLifeTime"},
    {L::NumberOfTimesTheMeterWasStopped, "NumberOfTimesTheMeterWasStopped"},
    {L::DataContainerForManufacturerSpecificProtocol, "DataContainerForManufacturerSpecificProtocol"},
    {L::CurrentlySelectedApplication, "CurrentlySelectedApplication"},
    {L::Energy, "Energy"},
    {L::ReactiveEnergy, "ReactiveEnergy"},
    {L::ApparentEnergy, "ApparentEnergy"},
    {L::CoefficientOfPerformance, "CoefficientOfPerformance"},
    {L::ReactivePower, "ReactivePower"},
    {L::Frequency, "Frequency"},
    {L::ApparentPower, "ApparentPower"},
    {L::AtPhaseL1, "AtPhaseL1"},
    {L::AtPhaseL2, "AtPhaseL2"},
    {L::AtPhaseL3, "AtPhaseL3"},
    {L::AtNeutral, "AtNeutral"},
    {L::BetweenPhasesL1L2, "BetweenPhasesL1L2"},
    {L::BetweenPhasesL2L3, "BetweenPhasesL2L3"},
    {L::BetweenPhasesL3L1, "BetweenPhasesL3L1"},
    {L::AtQuadrant1, "AtQuadrant1"},
    {L::AtQuadrant2, "AtQuadrant2"},
    {L::AtQuadrant3, "AtQuadrant3"},
    {L::AtQuadrant4, "AtQuadrant4"},
    {L::DeltaBetweenImportAndExport, "DeltaBetweenImportAndExport"},
    {L::AccumulationOfAbsoluteValueBothPositiveAndNegativeContribution,
     "AccumulationOfAbsoluteValueBothPositiveAndNegativeContribution"},
    {L::SecondarySensorMeasurement, "SecondarySensorMeasurement"},
    {L::HigherResolutionRegister, "HigherResolutionRegister"},
    {L::DataPresentedWithTypeC, "DataPresentedWithTypeC"},
    {L::DataPresentedWithTypeD, "DataPresentedWithTypeD"},
    {L::EndDate, "EndDate"},
    {L::DirectionFromCommunicationPartnerToMeter, "DirectionFromCommunicationPartnerToMeter"},
    {L::DirectionFromMeterToCommunicationPartner, "DirectionFromMeterToCommunicationPartner"},
    {L::RelativeHumidity, "RelativeHumidity"},
    {L::MoistureLevel, "MoistureLevel"},
    {L::PhaseUtoU, "PhaseUtoU"},
    {L::PhaseUtoI, "PhaseUtoI"},
    {L::PhaseItoU, "PhaseItoU"},
    {L::ColdWarmTemperatureLimit, "ColdWarmTemperatureLimit"},
    {L::CumulativeMaximumOfActivePower, "CumulativeMaximumOfActivePower"},
    {L::ResultingRatingFactor, "ResultingRatingFactor"},
    {L::ThermalOutputRatingFactor, "ThermalOutputRatingFactor"},
    {L::ThermalCouplingRatingFactorOverall, "ThermalCouplingRatingFactorOverall"},
    {L::ThermalCouplingRatingRoomSide, "ThermalCouplingRatingRoomSide"},
    {L::ThermalCouplingRatingFactorHeatingSide, "ThermalCouplingRatingFactorHeatingSide"},
    {L::LowTemperatureRatingFactor, "LowTemperatureRatingFactor"},
    {L::DisplayOutputScalingFactor, "DisplayOutputScalingFactor"},
    {L::ManufacturerSpecific, "ManufacturerSpecific"},
    {L::OnTime, "OnTime"},
    {L::OperatingTime, "OperatingTime"},
    {L::Volume, "Volume"},
    {L::Mass, "Mass"},
    {L::Power, "Power"},
    {L::VolumeFlow, "VolumeFlow"},
    {L::MassFlow, "MassFlow"},
    {L::Pressure, "Pressure"},
    {L::Voltage, "Voltage"},
    {L::Current, "Current"},
    {L::FlowTemperature, "FlowTemperature"},
    {L::ReturnTemperature, "ReturnTemperature"},
    {L::TemperatureDifference, "TemperatureDifference"},
    {L::ExternalTemperature, "ExternalTemperature"},
}};

// A unit's display text and its code, one row per Unit value.
struct UnitName {
    Unit unit;
    // Used when any factor of a unit list lacks a code; may hold non-ASCII text such as the degree
    // sign.
    std::string_view display;
    std::string_view code;  // empty: the unit has no code
};

// Indexed by unit value. Whether a unit has a code decides, in append_unit_text, the style of a
// whole list: Watt with Hour is coded "W.h", while WattReactive with Hour falls back to display
// names, "W (reactive)h".
inline constexpr std::array<UnitName, kUnitCount> kUnitNames{{
    {U::Watt, "W", "W"},
    {U::WattReactive, "W (reactive)", ""},
    {U::WattApparent, "W (apparent)", ""},
    {U::Joule, "J", "J"},
    {U::Kilogram, "Kg", "kg"},
    {U::Tonne, "t", "t"},
    {U::Metre, "m", "m"},
    {U::Feet, "ft", "[ft_i]"},
    {U::Celsius, "°C", "Cel"},
    {U::Kelvin, "°K", "K"},
    {U::Bar, "Bar", "bar"},
    {U::Hca, "HCA", ""},
    {U::Reserved, "Reserved", ""},
    {U::None, "-", ""},
    {U::Second, "s", "s"},
    {U::Minute, "min", "min"},
    {U::Hour, "h", "h"},
    {U::Day, "day", "d"},
    {U::Week, "week", "wk"},
    {U::Month, "month", "mo"},
    {U::Year, "year", "a"},
    {U::Revolution, "revolution", ""},
    {U::Increment, "increment", ""},
    {U::InputPulseOnChannel0, "InputPulseOnChannel0", ""},
    {U::OutputPulseOnChannel0, "OutputPulseOnChannel0", ""},
    {U::InputPulseOnChannel1, "InputPulseOnChannel1", ""},
    {U::OutputPulseOnChannel1, "OutputPulseOnChannel1", ""},
    {U::Litre, "l", "L"},
    {U::Volt, "V", "V"},
    {U::Ampere, "A", "A"},
    {U::LocalCurrency, "$ (local)", ""},
    {U::Symbol, "Symbol", ""},
    {U::BitTime, "BitTime", ""},
    {U::DecibelMilliwatt, "dBmW", ""},
    {U::Percent, "%", "%"},
    {U::Degree, "°", ""},
    {U::Hertz, "Hz", "Hz"},
    {U::HcaUnit, "HCAUnit", ""},
    {U::Fahrenheit, "°F", "[degF]"},
    {U::UsGallon, "UsGal", "[gal_us]"},
    {U::Calorie, "cal", "cal"},
    {U::Btu, "BTU", "[Btu_IT]"},
}};

// Tables indexed by the enum value: every row must sit at its own position.
template <typename Row, std::size_t N>
constexpr bool rows_in_declaration_order(const std::array<Row, N>& rows, auto key) {
    // key maps a row to its enum; the row at position i must carry the enum whose value is i, so a
    // missing, duplicated or reordered row fails compilation.
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(key(rows[i])) != i) return false;
    }
    return true;
}
// Makes the label table usable as an array indexed by label.
static_assert(rows_in_declaration_order(kLabelNames, [](const LabelName& r) { return r.label; }));
// Makes the unit table usable as an array indexed by unit.
static_assert(rows_in_declaration_order(kUnitNames, [](const UnitName& r) { return r.unit; }));
// Label, unit and code texts are written into JSON without escaping.
static_assert(std::all_of(kUnitNames.begin(), kUnitNames.end(), [](const UnitName& r) {
    // Display texts and codes, the empty codes included, are checked here; label names are checked
    // in their derived form with the quantity texts.
    return json::needs_no_escape(r.display) && json::needs_no_escape(r.code);
}));

// ---------------------------------------------------------------------------
// VIF and VIFE tables. Each row covers a range of codes (bit 7 cleared) and
// gives labels, unit factors and an exponent; exponents that depend on the code
// are bias + (code & mask), mask being n (0x07), nn (0x03), n & 1 or m (0x0F).

struct Labels {
    // Both slots are filled even for a single label; only the first count are read, through
    // span().
    std::array<ValueLabel, 2> items{};
    // Zero, one or two labels.
    std::uint8_t count = 0;

    constexpr Labels() = default;
    // Not explicit, so a row can give a bare ValueLabel where a Labels is expected; {} in a row
    // means no label.
    constexpr Labels(ValueLabel a) : items{a, a}, count(1) {}
    constexpr Labels(ValueLabel a, ValueLabel b) : items{a, b}, count(2) {}
    constexpr std::span<const ValueLabel> span() const { return {items.data(), count}; }
};

// A row gives at most one of the two spans, which rows_well_formed checks; with both empty the row
// adds no unit.
struct Units {
    // Every factor of the list applies to each code of the row.
    std::span<const UnitFactor> all;     // every factor, in order
    std::span<const UnitFactor> choice;  // exactly one factor, picked by code - first
};

// Wraps a factor list so that every code of the row carries all of it.
constexpr Units all(std::span<const UnitFactor> factors) { return {factors, {}}; }
// Wraps a list holding one factor per code of the row.
constexpr Units by_offset(std::span<const UnitFactor> factors) { return {{}, factors}; }

// of returns bias plus the masked low bits of the code. FlowTemperature 0x5A uses exp_nn(-3): 0x5A
// & 0x03 = 2, giving 10^-1. No mask exceeds 0x0F, so bit 7 of the byte never affects the result,
// and a row written with {} has mask 0 and bias 0, hence exponent 0.
struct Exponent {
    std::uint8_t mask = 0;
    std::int8_t bias = 0;
    constexpr std::int32_t of(std::uint8_t code) const { return bias + (code & mask); }
};

// The same exponent for every code of the row.
constexpr Exponent exp_fixed(std::int8_t e) { return {0x00, e}; }
// Low three bits, bias to bias + 7. Primary 0x13 (volume, bias -6): 0x13 & 7 = 3, so exponent -3.
constexpr Exponent exp_n(std::int8_t bias) { return {0x07, bias}; }
// Low two bits, bias to bias + 3.
constexpr Exponent exp_nn(std::int8_t bias) { return {0x03, bias}; }
// Lowest bit only, bias or bias + 1. Alternate 0x03 (reactive energy, bias 3) gives exponent 4.
constexpr Exponent exp_n_and_1(std::int8_t bias) { return {0x01, bias}; }
// Low four bits, bias to bias + 15. Main extension 0x45 (voltage, bias -9) gives -4.
constexpr Exponent exp_m(std::int8_t bias) { return {0x0F, bias}; }

// In these tables each effect other than Describe belongs to exactly one row: Unimplemented to
// primary 0x6F, NonMetric to combinable 0x3D, Additive to combinable 0x78-0x7B and EndsWalk to
// combinable 0x7F.
enum class Effect : std::uint8_t {
    Describe,       // labels, units and exponent are added
    Unimplemented,  // the record fails
    Additive,       // the exponent is an additive correction of 10^k
    NonMetric,      // label, plus the non-metric conversion after the walk
    EndsWalk,       // label, then the VIFEs after it contribute nothing
};

// One row of a VIF or VIFE table, covering a range of codes that share labels, units and an
// exponent rule.
struct VifRow {
    // first and last are inclusive; rows_well_formed requires each row to start right after the
    // one before.
    std::uint8_t first;
    std::uint8_t last;
    Labels labels;
    Units units;
    Exponent exponent;
    // Defaults to Describe, so most rows leave it out.
    Effect effect = Effect::Describe;
};

// Unit factor lists used by the rows.
inline constexpr UnitFactor kWattHour[] = {{U::Watt, 1}, {U::Hour, 1}};
// Each list has static storage, so the spans the rows hold stay valid; a factor's power is the
// unit's exponent within the compound unit.
inline constexpr UnitFactor kWattReactiveHour[] = {{U::WattReactive, 1}, {U::Hour, 1}};
inline constexpr UnitFactor kWattApparentHour[] = {{U::WattApparent, 1}, {U::Hour, 1}};
inline constexpr UnitFactor kJoule[] = {{U::Joule, 1}};
inline constexpr UnitFactor kCalorie[] = {{U::Calorie, 1}};
// A single factor with power 3, rendered "m3" or "m³", rather than three metre factors.
inline constexpr UnitFactor kCubicMetre[] = {{U::Metre, 3}};
// Feet has a code, so this list renders "[ft_i]3".
inline constexpr UnitFactor kCubicFeet[] = {{U::Feet, 3}};
inline constexpr UnitFactor kKilogram[] = {{U::Kilogram, 1}};
inline constexpr UnitFactor kTonne[] = {{U::Tonne, 1}};
inline constexpr UnitFactor kWatt[] = {{U::Watt, 1}};
inline constexpr UnitFactor kWattReactive[] = {{U::WattReactive, 1}};
inline constexpr UnitFactor kWattApparent[] = {{U::WattApparent, 1}};
// A negative power divides: the coded text is "J.h-1".
inline constexpr UnitFactor kJoulePerHour[] = {{U::Joule, 1}, {U::Hour, -1}};
inline constexpr UnitFactor kCubicMetrePerHour[] = {{U::Metre, 3}, {U::Hour, -1}};
inline constexpr UnitFactor kCubicMetrePerMinute[] = {{U::Metre, 3}, {U::Minute, -1}};
inline constexpr UnitFactor kCubicMetrePerSecond[] = {{U::Metre, 3}, {U::Second, -1}};
inline constexpr UnitFactor kKilogramPerHour[] = {{U::Kilogram, 1}, {U::Hour, -1}};
inline constexpr UnitFactor kCelsius[] = {{U::Celsius, 1}};
inline constexpr UnitFactor kKelvin[] = {{U::Kelvin, 1}};
inline constexpr UnitFactor kFahrenheit[] = {{U::Fahrenheit, 1}};
inline constexpr UnitFactor kBar[] = {{U::Bar, 1}};
// LocalCurrency has no code, so credit and debit render "$ (local)".
inline constexpr UnitFactor kLocalCurrency[] = {{U::LocalCurrency, 1}};
// Symbol has no code, so the list falls back to display names and renders "Symbols⁻¹".
inline constexpr UnitFactor kSymbolPerSecond[] = {{U::Symbol, 1}, {U::Second, -1}};
inline constexpr UnitFactor kBitTime[] = {{U::BitTime, 1}};
inline constexpr UnitFactor kVolt[] = {{U::Volt, 1}};
inline constexpr UnitFactor kAmpere[] = {{U::Ampere, 1}};
// Shared by main extension 0x70 and combinable 0x36.
inline constexpr UnitFactor kSecond[] = {{U::Second, 1}};
inline constexpr UnitFactor kDecibelMilliwatt[] = {{U::DecibelMilliwatt, 1}};
inline constexpr UnitFactor kPercent[] = {{U::Percent, 1}};
// Degree has no code, so the phase rows render "°" from the display name.
inline constexpr UnitFactor kDegree[] = {{U::Degree, 1}};
inline constexpr UnitFactor kHertz[] = {{U::Hertz, 1}};
// HcaUnit has no code, so the rating factor rows render "HCAUnit".
inline constexpr UnitFactor kHcaUnit[] = {{U::HcaUnit, 1}};
// kBtu, kBtuPerSecond, kUsGallon and kUsGallonPerMinute are referenced only by kNonMetricTable.
inline constexpr UnitFactor kBtu[] = {{U::Btu, 1}};
inline constexpr UnitFactor kBtuPerSecond[] = {{U::Btu, 1}, {U::Second, -1}};
inline constexpr UnitFactor kUsGallon[] = {{U::UsGallon, 1}};
inline constexpr UnitFactor kUsGallonPerMinute[] = {{U::UsGallon, 1}, {U::Minute, -1}};

// Time units picked by the code's offset within its row.
inline constexpr UnitFactor kSecondToDay[] = {{U::Second, 1}, {U::Minute, 1}, {U::Hour, 1}, {U::Day, 1}};
// Six entries for the six codes of the main extension storage interval, 0x24 to 0x29; Week is not
// among them.
inline constexpr UnitFactor kSecondToYear[] = {{U::Second, 1}, {U::Minute, 1}, {U::Hour, 1},
                                               {U::Day, 1},    {U::Month, 1},  {U::Year, 1}};
// Starts at Hour, for the cumulation and battery durations at main extension 0x68-0x6B and
// 0x6C-0x6F.
inline constexpr UnitFactor kHourToYear[] = {{U::Hour, 1}, {U::Day, 1}, {U::Month, 1}, {U::Year, 1}};
// Eight entries for combinable 0x20-0x27, all with power -1, so 0x27 makes the value per
// revolution.
inline constexpr UnitFactor kPerTimeOrRevolution[] = {{U::Second, -1}, {U::Minute, -1},    {U::Hour, -1},
                                                      {U::Day, -1},    {U::Week, -1},      {U::Month, -1},
                                                      {U::Year, -1},   {U::Revolution, -1}};

// Combinable VIFE unit factors.
inline constexpr UnitFactor kIncrementPerInput0[] = {{U::Increment, 1}, {U::InputPulseOnChannel0, -1}};
// Each combinable list holds at most two factors, the limit rows_well_formed enforces and
// kMaxUnitFactors counts on.
inline constexpr UnitFactor kIncrementPerInput1[] = {{U::Increment, 1}, {U::InputPulseOnChannel1, -1}};
inline constexpr UnitFactor kIncrementPerOutput0[] = {{U::Increment, 1}, {U::OutputPulseOnChannel0, -1}};
inline constexpr UnitFactor kIncrementPerOutput1[] = {{U::Increment, 1}, {U::OutputPulseOnChannel1, -1}};
inline constexpr UnitFactor kPerLitre[] = {{U::Litre, -1}};
inline constexpr UnitFactor kPerCubicMetre[] = {{U::Metre, -3}};
inline constexpr UnitFactor kPerKilogram[] = {{U::Kilogram, -1}};
inline constexpr UnitFactor kPerKelvin[] = {{U::Kelvin, -1}};
// Used by combinable 0x30 together with exp_fixed(-3).
inline constexpr UnitFactor kPerWattHour[] = {{U::Watt, -1}, {U::Hour, -1}};
// Used by combinable 0x31 together with exp_fixed(-9).
inline constexpr UnitFactor kPerJoule[] = {{U::Joule, -1}};
inline constexpr UnitFactor kPerWatt[] = {{U::Watt, -1}};
// A two-factor divisor: Kelvin and Litre, each with power -1.
inline constexpr UnitFactor kPerKelvinLitre[] = {{U::Kelvin, -1}, {U::Litre, -1}};
inline constexpr UnitFactor kPerVolt[] = {{U::Volt, -1}};
inline constexpr UnitFactor kPerAmpere[] = {{U::Ampere, -1}};
// A positive and a negative power in one list: seconds per volt.
inline constexpr UnitFactor kSecondPerVolt[] = {{U::Second, 1}, {U::Volt, -1}};
inline constexpr UnitFactor kSecondPerAmpere[] = {{U::Second, 1}, {U::Ampere, -1}};

// Primary VIF table, v = VIF & 0x7F. 0x7C to 0x7F are not primary codes.
inline constexpr std::array kPrimaryTable = std::to_array<VifRow>({
    {0x00, 0x07, L::Energy, all(kWattHour), exp_n(-3)},
    {0x08, 0x0F, L::Energy, all(kJoule), exp_n(0)},
    {0x10, 0x17, L::Volume, all(kCubicMetre), exp_n(-6)},
    {0x18, 0x1F, L::Mass, all(kKilogram), exp_n(-3)},
    {0x20, 0x23, L::OnTime, by_offset(kSecondToDay), exp_fixed(0)},
    {0x24, 0x27, L::OperatingTime, by_offset(kSecondToDay), exp_fixed(0)},
    {0x28, 0x2F, L::Power, all(kWatt), exp_n(-3)},
    {0x30, 0x37, L::Power, all(kJoulePerHour), exp_n(0)},
    {0x38, 0x3F, L::VolumeFlow, all(kCubicMetrePerHour), exp_n(-6)},
    {0x40, 0x47, L::VolumeFlow, all(kCubicMetrePerMinute), exp_n(-7)},
    {0x48, 0x4F, L::VolumeFlow, all(kCubicMetrePerSecond), exp_n(-9)},
    {0x50, 0x57, L::MassFlow, all(kKilogramPerHour), exp_n(-3)},
    {0x58, 0x5B, L::FlowTemperature, all(kCelsius), exp_nn(-3)},
    {0x5C, 0x5F, L::ReturnTemperature, all(kCelsius), exp_nn(-3)},
    {0x60, 0x63, L::TemperatureDifference, all(kKelvin), exp_nn(-3)},
    {0x64, 0x67, L::ExternalTemperature, all(kCelsius), exp_nn(-3)},
    {0x68, 0x6B, L::Pressure, all(kBar), exp_nn(-3)},
    {0x6C, 0x6C, L::Date, {}, {}},
    {0x6D, 0x6D, L::DateTime, {}, {}},
    {0x6E, 0x6E, L::DimensionlessHCA, {}, {}},
    {0x6F, 0x6F, {}, {}, {}, Effect::Unimplemented},
    // The durations carry their time unit in the two low bits, like on time.
    {0x70, 0x73, L::AveragingDuration, by_offset(kSecondToDay), exp_fixed(0)},
    {0x74, 0x77, L::ActualityDuration, by_offset(kSecondToDay), exp_fixed(0)},
    {0x78, 0x78, L::FabricationNumber, {}, {}},
    {0x79, 0x79, L::EnhancedIdentification, {}, {}},
    {0x7A, 0x7A, L::Address, {}, {}},
    {0x7B, 0x7B, {}, {}, {}},
});

// Main extension table (VIF 0xFD), c = first VIFE & 0x7F.
inline constexpr std::array kMainExtensionTable = std::to_array<VifRow>({
    {0x00, 0x03, L::Credit, all(kLocalCurrency), exp_nn(-3)},
    {0x04, 0x07, L::Debit, all(kLocalCurrency), exp_nn(-3)},
    {0x08, 0x08, L::UniqueMessageIdentificationOrAccessNumber, {}, {}},
    {0x09, 0x09, L::DeviceType, {}, {}},
    {0x0A, 0x0A, L::Manufacturer, {}, {}},
    {0x0B, 0x0B, L::ParameterSetIdentification, {}, {}},
    {0x0C, 0x0C, L::ModelOrVersion, {}, {}},
    {0x0D, 0x0D, L::HardwareVersion, {}, {}},
    {0x0E, 0x0E, L::MetrologyFirmwareVersion, {}, {}},
    {0x0F, 0x0F, L::OtherSoftwareVersion, {}, {}},
    {0x10, 0x10, L::CustomerLocation, {}, {}},
    {0x11, 0x11, L::Customer, {}, {}},
    {0x12, 0x12, L::AccessCodeUser, {}, {}},
    {0x13, 0x13, L::AccessCodeOperator, {}, {}},
    {0x14, 0x14, L::AccessCodeSystemOperator, {}, {}},
    {0x15, 0x15, L::AccessCodeDeveloper, {}, {}},
    {0x16, 0x16, L::Password, {}, {}},
    {0x17, 0x17, L::ErrorFlags, {}, {}},
    {0x18, 0x18, L::ErrorMask, {}, {}},
    {0x19, 0x19, L::SecurityKey, {}, {}},
    {0x1A, 0x1A, Labels{L::DigitalOutput, L::Binary}, {}, {}},
    {0x1B, 0x1B, Labels{L::DigitalInput, L::Binary}, {}, {}},
    {0x1C, 0x1C, L::BaudRate, all(kSymbolPerSecond), {}},
    {0x1D, 0x1D, L::ResponseDelayTime, all(kBitTime), {}},
    {0x1E, 0x1E, L::Retry, {}, {}},
    {0x1F, 0x1F, L::RemoteControl, {}, {}},
    {0x20, 0x20, L::FirstStorageForCycleStorage, {}, {}},
    {0x21, 0x21, L::LastStorageForCycleStorage, {}, {}},
    {0x22, 0x22, L::SizeOfStorageBlock, {}, {}},
    {0x23, 0x23, L::DescriptionOfTariffAndSubunit, {}, {}},
    {0x24, 0x29, L::StorageInterval, by_offset(kSecondToYear), {}},
    {0x2A, 0x2F, L::Reserved, {}, {}},
    {0x30, 0x30, L::DimensionlessHCA, {}, {}},
    {0x31, 0x31, L::DataContainerForWmbusProtocol, {}, {}},
    {0x32, 0x35, L::PeriodOfNormalDataTransmission, by_offset(kSecondToDay), {}},
    {0x36, 0x39, L::Reserved, {}, {}},
    {0x3A, 0x3A, L::Dimensionless, {}, {}},
    {0x3B, 0x3F, L::Reserved, {}, {}},
    {0x40, 0x4F, L::Voltage, all(kVolt), exp_m(-9)},
    {0x50, 0x5F, L::Current, all(kAmpere), exp_m(-12)},
    {0x60, 0x60, L::ResetCounter, {}, {}},
    {0x61, 0x61, L::CumulationCounter, {}, {}},
    {0x62, 0x62, L::ControlSignal, {}, {}},
    {0x63, 0x63, L::DayOfWeek, {}, {}},
    {0x64, 0x64, L::WeekNumber, {}, {}},
    {0x65, 0x65, L::TimePointOfChangeOfTariff, {}, {}},
    {0x66, 0x66, L::StateOfParameterActivation, {}, {}},
    {0x67, 0x67, L::SpecialSupplierInformation, {}, {}},
    {0x68, 0x6B, L::DurationSinceLastCumulation, by_offset(kHourToYear), {}},
    {0x6C, 0x6F, L::OperatingTimeBattery, by_offset(kHourToYear), {}},
    {0x70, 0x70, L::DateAndTimeOfBatteryChange, all(kSecond), {}},
    {0x71, 0x71, L::RFPowerLevel, all(kDecibelMilliwatt), {}},
    {0x72, 0x72, L::DaylightSavingBeginningEndingDeviation, {}, {}},
    {0x73, 0x73, L::ListeningWindowManagementData, {}, {}},
    {0x74, 0x74, L::RemainingBatteryLifeTime, {}, {}},
    {0x75, 0x75, L::NumberOfTimesTheMeterWasStopped, {}, {}},
    {0x76, 0x76, L::DataContainerForManufacturerSpecificProtocol, {}, {}},
    {0x77, 0x7F, L::Reserved, {}, {}},
});

// Alternate extension table (VIF 0xFB), c = first VIFE & 0x7F.
inline constexpr std::array kAlternateExtensionTable = std::to_array<VifRow>({
    {0x00, 0x01, L::Energy, all(kWattHour), exp_n(5)},
    {0x02, 0x03, L::ReactiveEnergy, all(kWattReactiveHour), exp_n_and_1(3)},
    {0x04, 0x05, L::ApparentEnergy, all(kWattApparentHour), exp_n_and_1(3)},
    {0x06, 0x06, L::CoefficientOfPerformance, {}, exp_fixed(-1)},
    {0x07, 0x07, L::Reserved, {}, {}},
    {0x08, 0x09, L::Energy, all(kJoule), exp_n_and_1(8)},
    {0x0A, 0x0B, L::Reserved, {}, {}},
    {0x0C, 0x0F, L::Energy, all(kCalorie), exp_nn(5)},
    {0x10, 0x11, L::Volume, all(kCubicMetre), exp_n(2)},
    {0x12, 0x13, L::Reserved, {}, {}},
    {0x14, 0x17, L::ReactivePower, all(kWattReactive), exp_nn(0)},
    {0x18, 0x19, L::Mass, all(kTonne), exp_n(2)},
    {0x1A, 0x1B, L::RelativeHumidity, all(kPercent), exp_n_and_1(-1)},
    {0x1C, 0x1F, L::Reserved, {}, {}},
    {0x20, 0x20, L::Volume, all(kCubicFeet), exp_fixed(0)},
    {0x21, 0x21, L::Volume, all(kCubicFeet), exp_fixed(-1)},
    {0x22, 0x22, L::Reserved, {}, {}},
    {0x23, 0x23, L::PhaseItoU, all(kDegree), exp_fixed(-1)},
    {0x24, 0x27, L::Reserved, {}, {}},
    {0x28, 0x29, L::Power, all(kWatt), exp_n(5)},
    {0x2A, 0x2A, L::PhaseUtoU, all(kDegree), exp_fixed(-1)},
    {0x2B, 0x2B, L::PhaseUtoI, all(kDegree), exp_fixed(-1)},
    {0x2C, 0x2F, L::Frequency, all(kHertz), exp_nn(-3)},
    {0x30, 0x31, L::Power, all(kJoulePerHour), exp_n(8)},
    {0x32, 0x33, L::Reserved, {}, {}},
    {0x34, 0x37, L::ApparentPower, all(kWattApparent), exp_nn(0)},
    {0x38, 0x57, L::Reserved, {}, {}},
    {0x58, 0x5B, L::FlowTemperature, all(kFahrenheit), exp_nn(-3)},
    {0x5C, 0x5F, L::ReturnTemperature, all(kFahrenheit), exp_nn(-3)},
    {0x60, 0x63, L::TemperatureDifference, all(kFahrenheit), exp_nn(-3)},
    {0x64, 0x67, L::ExternalTemperature, all(kFahrenheit), exp_nn(-3)},
    {0x68, 0x68, L::ResultingRatingFactor, all(kHcaUnit), {}},
    {0x69, 0x69, L::ThermalOutputRatingFactor, all(kHcaUnit), {}},
    {0x6A, 0x6A, L::ThermalCouplingRatingFactorOverall, all(kHcaUnit), {}},
    {0x6B, 0x6B, L::ThermalCouplingRatingRoomSide, all(kHcaUnit), {}},
    {0x6C, 0x6C, L::ThermalCouplingRatingFactorHeatingSide, all(kHcaUnit), {}},
    {0x6D, 0x6D, L::LowTemperatureRatingFactor, all(kHcaUnit), {}},
    {0x6E, 0x6E, L::DisplayOutputScalingFactor, all(kHcaUnit), {}},
    {0x6F, 0x6F, L::Reserved, {}, {}},
    {0x70, 0x73, L::ColdWarmTemperatureLimit, all(kFahrenheit), exp_nn(-3)},
    {0x74, 0x77, L::ColdWarmTemperatureLimit, all(kCelsius), exp_nn(-3)},
    {0x78, 0x7F, L::CumulativeMaximumOfActivePower, all(kWatt), exp_n(-3)},
});

// Combinable (orthogonal) VIFE table, v = VIFE & 0x7F. The exponent of a
// Describe row is a multiplicative correction added to the VIF's exponent.
inline constexpr std::array kCombinableTable = std::to_array<VifRow>({
    {0x00, 0x0F, L::ReservedForObjectActions, {}, {}},
    {0x10, 0x11, L::Reserved, {}, {}},
    {0x12, 0x12, L::Averaged, {}, {}},
    {0x13, 0x13, L::InverseCompactProfile, {}, {}},
    {0x14, 0x14, L::RelativeDeviation, {}, {}},
    {0x15, 0x1C, L::RecordErrorCodes, {}, {}},
    {0x1D, 0x1D, L::StandardConformDataContent, {}, {}},
    {0x1E, 0x1E, L::CompactProfileWithRegisterNumbers, {}, {}},
    {0x1F, 0x1F, L::CompactProfile, {}, {}},
    {0x20, 0x27, {}, by_offset(kPerTimeOrRevolution), {}},
    {0x28, 0x28, {}, all(kIncrementPerInput0), {}},
    {0x29, 0x29, {}, all(kIncrementPerInput1), {}},
    {0x2A, 0x2A, {}, all(kIncrementPerOutput0), {}},
    {0x2B, 0x2B, {}, all(kIncrementPerOutput1), {}},
    {0x2C, 0x2C, {}, all(kPerLitre), {}},
    {0x2D, 0x2D, {}, all(kPerCubicMetre), {}},
    {0x2E, 0x2E, {}, all(kPerKilogram), {}},
    {0x2F, 0x2F, {}, all(kPerKelvin), {}},
    {0x30, 0x30, {}, all(kPerWattHour), exp_fixed(-3)},
    {0x31, 0x31, {}, all(kPerJoule), exp_fixed(-9)},
    {0x32, 0x32, {}, all(kPerWatt), exp_fixed(-3)},
    {0x33, 0x33, {}, all(kPerKelvinLitre), {}},
    {0x34, 0x34, {}, all(kPerVolt), {}},
    {0x35, 0x35, {}, all(kPerAmpere), {}},
    {0x36, 0x36, {}, all(kSecond), {}},
    {0x37, 0x37, {}, all(kSecondPerVolt), {}},
    {0x38, 0x38, {}, all(kSecondPerAmpere), {}},
    {0x39, 0x39, L::StartDateOf, {}, {}},
    {0x3A, 0x3A, L::VifContainsUncorrectedUnitOrValue, {}, {}},
    {0x3B, 0x3B, L::AccumulationOnlyIfValueIsPositive, {}, {}},
    {0x3C, 0x3C, L::AccumulationOnlyIfValueIsNegative, {}, {}},
    {0x3D, 0x3D, L::NonMetricUnits, {}, {}, Effect::NonMetric},
    {0x3E, 0x3E, L::ValueAtBaseConditions, {}, {}},
    {0x3F, 0x3F, L::ObisDeclaration, {}, {}},
    {0x40, 0x40, L::LowerLimitValue, {}, {}},
    {0x41, 0x41, L::NumberOfExceedsOfLowerLimitValue, {}, {}},
    {0x42, 0x42, L::DateOfBeginFirstLowerLimitExceed, {}, {}},
    {0x43, 0x43, L::DateOfEndFirstLowerLimitExceed, {}, {}},
    {0x44, 0x45, L::Reserved, {}, {}},
    {0x46, 0x46, L::DateOfBeginLastLowerLimitExceed, {}, {}},
    {0x47, 0x47, L::DateOfEndLastLowerLimitExceed, {}, {}},
    {0x48, 0x48, L::UpperLimitValue, {}, {}},
    {0x49, 0x49, L::NumberOfExceedsOfUpperLimitValue, {}, {}},
    {0x4A, 0x4A, L::DateOfBeginFirstUpperLimitExceed, {}, {}},
    {0x4B, 0x4B, L::DateOfEndFirstUpperLimitExceed, {}, {}},
    {0x4C, 0x4D, L::Reserved, {}, {}},
    {0x4E, 0x4E, L::DateOfBeginLastUpperLimitExceed, {}, {}},
    {0x4F, 0x4F, L::DateOfEndLastUpperLimitExceed, {}, {}},
    {0x50, 0x53, L::DurationOfFirstLowerLimitExceed, by_offset(kSecondToDay), {}},
    {0x54, 0x57, L::DurationOfLastLowerLimitExceed, by_offset(kSecondToDay), {}},
    {0x58, 0x5B, L::DurationOfFirstUpperLimitExceed, by_offset(kSecondToDay), {}},
    {0x5C, 0x5F, L::DurationOfLastUpperLimitExceed, by_offset(kSecondToDay), {}},
    {0x60, 0x63, L::DurationOfFirst, by_offset(kSecondToDay), {}},
    {0x64, 0x67, L::DurationOfLast, by_offset(kSecondToDay), {}},
    {0x68, 0x68, L::ValueDuringLowerValueExceed, {}, {}},
    {0x69, 0x69, L::LeakageValues, {}, {}},
    {0x6A, 0x6A, L::DateOfBeginFirst, {}, {}},
    {0x6B, 0x6B, L::DateOfBeginLast, {}, {}},
    {0x6C, 0x6C, L::ValueDuringUpperValueExceed, {}, {}},
    {0x6D, 0x6D, L::OverflowValues, {}, {}},
    {0x6E, 0x6E, L::DateOfEndLast, {}, {}},
    {0x6F, 0x6F, L::DateOfEndFirst, {}, {}},
    {0x70, 0x77, {}, {}, exp_n(-6)},
    {0x78, 0x7B, {}, {}, exp_nn(-3), Effect::Additive},
    {0x7C, 0x7C, L::Reserved, {}, {}},  // only the byte 0xFC leads to the extension table
    {0x7D, 0x7D, {}, {}, exp_fixed(3)},
    {0x7E, 0x7E, L::FutureValue, {}, {}},
    {0x7F, 0x7F, L::NextVIFEAndDataOfThisBlockAreManufacturerSpecific, {}, {}, Effect::EndsWalk},
});

// Combinable extension table, for the VIFE after a VIFE byte 0xFC.
inline constexpr std::array kCombinableExtensionTable = std::to_array<VifRow>({
    {0x00, 0x00, L::Reserved, {}, {}},
    {0x01, 0x01, L::AtPhaseL1, {}, {}},
    {0x02, 0x02, L::AtPhaseL2, {}, {}},
    {0x03, 0x03, L::AtPhaseL3, {}, {}},
    {0x04, 0x04, L::AtNeutral, {}, {}},
    {0x05, 0x05, L::BetweenPhasesL1L2, {}, {}},
    {0x06, 0x06, L::BetweenPhasesL2L3, {}, {}},
    {0x07, 0x07, L::BetweenPhasesL3L1, {}, {}},
    {0x08, 0x08, L::AtQuadrant1, {}, {}},
    {0x09, 0x09, L::AtQuadrant2, {}, {}},
    {0x0A, 0x0A, L::AtQuadrant3, {}, {}},
    {0x0B, 0x0B, L::AtQuadrant4, {}, {}},
    {0x0C, 0x0C, L::DeltaBetweenImportAndExport, {}, {}},
    {0x0D, 0x0D, L::AlternativeNonMetricUnits, {}, {}},
    {0x0E, 0x0E, L::SecondarySensorMeasurement, {}, {}},
    {0x0F, 0x0F, L::HigherResolutionRegister, {}, {}},
    {0x10, 0x10, L::AccumulationOfAbsoluteValueBothPositiveAndNegativeContribution, {}, {}},
    {0x11, 0x11, L::DataPresentedWithTypeC, {}, {}},
    {0x12, 0x12, L::DataPresentedWithTypeD, {}, {}},
    {0x13, 0x13, L::EndDate, {}, {}},
    {0x14, 0x14, L::DirectionFromCommunicationPartnerToMeter, {}, {}},
    {0x15, 0x15, L::DirectionFromMeterToCommunicationPartner, {}, {}},
    {0x16, 0x7F, L::Reserved, {}, {}},
});

// Non-metric conversion (combinable VIFE 0x3D): replaces the true VIF's units.
struct NonMetricRow {
    // The table that the code range refers to; the rows use only Primary and AlternateExtension.
    VifKind kind;
    // first and last form an inclusive range of codes of that table.
    std::uint8_t first;
    std::uint8_t last;
    // The factors that replace the true VIF's units.
    std::span<const UnitFactor> units;
    // A signed step of the power of ten that goes with the new units.
    std::int8_t exponent_change;
};

// The primary ranges match whole rows of kPrimaryTable: energy in Wh (0x00-0x07), volume in m³
// (0x10-0x17), power in W (0x28-0x2F) and volume flow per minute (0x40-0x47), while 0x58-0x67
// spans the flow, return, difference and external temperature rows. The alternate row matches the
// Celsius cold/warm temperature limit at 0x74-0x77.
inline constexpr std::array kNonMetricTable = std::to_array<NonMetricRow>({
    {VifKind::Primary, 0x00, 0x07, kBtu, +3},
    {VifKind::Primary, 0x10, 0x17, kUsGallon, +3},
    {VifKind::Primary, 0x28, 0x2F, kBtuPerSecond, -3},
    {VifKind::Primary, 0x40, 0x47, kUsGallonPerMinute, +3},
    {VifKind::Primary, 0x58, 0x67, kFahrenheit, 0},
    {VifKind::AlternateExtension, 0x74, 0x77, kFahrenheit, 0},
});

// ---------------------------------------------------------------------------
// Compile-time checks and the code -> row index.

using RowIndex = std::array<std::uint8_t, 128>;

// Rows follow each other without gap or overlap from code 0 to last_code, and each
// row is shaped as the decoder expects.
template <std::size_t N>
constexpr bool rows_well_formed(const std::array<VifRow, N>& rows, std::uint8_t last_code) {
    // next holds the first code that no row has covered yet.
    unsigned next = 0;
    for (const VifRow& row : rows) {
        // A row that does not start at next would leave a gap or overlap a code.
        if (row.first != next || row.last < row.first) return false;
        // A choice span needs one factor per code of its row, as kSecondToDay's four do for
        // primary 0x20-0x23.
        if (!row.units.choice.empty() && row.units.choice.size() != std::size_t{row.last} - row.first + 1u)
            return false;
        // all and choice exclude each other.
        if (!row.units.choice.empty() && !row.units.all.empty()) return false;
        // At most two factors per row, the budget kMaxUnitFactors allows for a VIF or a VIFE.
        if (row.units.all.size() > 2) return false;
        next = row.last + 1u;
    }
    // Coverage must end exactly at last_code; N below 0xFF keeps every row number distinct from
    // the 0xFF marker in RowIndex.
    return next == last_code + 1u && N < 0xFF;
}

// Maps each 7-bit code to its row number; codes without a row keep 0xFF. code is unsigned, so the
// inner loop ends even when last is the top value of its type.
template <std::size_t N>
constexpr RowIndex row_index(const std::array<VifRow, N>& rows) {
    RowIndex index{};
    index.fill(0xFF);
    for (std::size_t i = 0; i < N; ++i) {
        for (unsigned code = rows[i].first; code <= rows[i].last; ++code) index[code] = static_cast<std::uint8_t>(i);
    }
    return index;
}

// The primary table ends at 0x7B, so codes 0x7C to 0x7F keep 0xFF in kPrimaryIndex; the other four
// tables cover all 128 codes.
static_assert(rows_well_formed(kPrimaryTable, 0x7B));
static_assert(rows_well_formed(kMainExtensionTable, 0x7F));
static_assert(rows_well_formed(kAlternateExtensionTable, 0x7F));
static_assert(rows_well_formed(kCombinableTable, 0x7F));
static_assert(rows_well_formed(kCombinableExtensionTable, 0x7F));

// Example: code 0x13 selects the row 0x10-0x17, which gives Volume in m³ with exponent -6 + 3 =
// -3.
inline constexpr RowIndex kPrimaryIndex = row_index(kPrimaryTable);
// Example: code 0x45 selects the Voltage row, volts with exponent -9 + 5 = -4.
inline constexpr RowIndex kMainExtensionIndex = row_index(kMainExtensionTable);
// Example: code 0x29 selects the Power row with exp_n(5): 0x29 & 7 = 1, so 6. Each two-code row
// with exp_n here starts at a multiple of 8, so its codes give the bias or the bias plus one.
inline constexpr RowIndex kAlternateExtensionIndex = row_index(kAlternateExtensionTable);
// Example: code 0x72 gives -6 + 2 = -4, a correction added to the VIF's exponent; code 0x7A is
// Additive with exp_nn(-3), giving an additive 10^-1.
inline constexpr RowIndex kCombinableIndex = row_index(kCombinableTable);
// Rows for the VIFE that follows a VIFE byte 0xFC, indexed like the others by the code with bit 7
// cleared.
inline constexpr RowIndex kCombinableExtensionIndex = row_index(kCombinableExtensionTable);

}  // namespace vovudiza::vif_tables
