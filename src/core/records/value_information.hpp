// Value information: the vocabularies of labels and units and the decoded
// meaning of a value information block (VIF, VIFEs, plain-text unit).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/records/record_error.hpp"

namespace vovudiza {

// The 174 value labels in declaration order; their names are shown through the
// quantity-text rule.
enum class ValueLabel : std::uint8_t {
    Instantaneous,
    ReservedForObjectActions,
    Reserved,
    Averaged,
    Integral,
    Parameter,
    InverseCompactProfile,
    RelativeDeviation,
    RecordErrorCodes,
    StandardConformDataContent,
    CompactProfileWithRegisterNumbers,
    CompactProfile,
    ActualityDuration,
    AveragingDuration,
    Date,
    Time,
    DateTime,
    DateTimeWithSeconds,
    FabricationNumber,
    EnhancedIdentification,
    Address,
    PlainText,
    RevolutionOrMeasurement,
    IncrementPerInputPulseOnChannelP,
    IncrementPerOutputPulseOnChannelP,
    HourMinuteSecond,
    DayMonthYear,
    StartDateOf,
    VifContainsUncorrectedUnitOrValue,
    AccumulationOnlyIfValueIsPositive,
    AccumulationOnlyIfValueIsNegative,
    NonMetricUnits,
    AlternativeNonMetricUnits,
    ValueAtBaseConditions,
    ObisDeclaration,
    UpperLimitValue,
    LowerLimitValue,
    NumberOfExceedsOfUpperLimitValue,
    NumberOfExceedsOfLowerLimitValue,
    DateOfBeginFirstLowerLimitExceed,
    DateOfBeginFirstUpperLimitExceed,
    DateOfBeginLastLowerLimitExceed,
    DateOfBeginLastUpperLimitExceed,
    DateOfEndLastLowerLimitExceed,
    DateOfEndLastUpperLimitExceed,
    DateOfEndFirstLowerLimitExceed,
    DateOfEndFirstUpperLimitExceed,
    DurationOfFirstLowerLimitExceed,
    DurationOfFirstUpperLimitExceed,
    DurationOfLastLowerLimitExceed,
    DurationOfLastUpperLimitExceed,
    DurationOfFirst,
    DurationOfLast,
    ValueDuringLowerValueExceed,
    ValueDuringUpperValueExceed,
    LeakageValues,
    OverflowValues,
    DateOfBeginLast,
    DateOfBeginFirst,
    DateOfEndLast,
    DateOfEndFirst,
    ExtensionOfCombinableOrthogonalVIFE,
    FutureValue,
    NextVIFEAndDataOfThisBlockAreManufacturerSpecific,
    Credit,
    Debit,
    UniqueMessageIdentificationOrAccessNumber,
    DeviceType,
    Manufacturer,
    ParameterSetIdentification,
    ModelOrVersion,
    HardwareVersion,
    MetrologyFirmwareVersion,
    OtherSoftwareVersion,
    CustomerLocation,
    Customer,
    AccessCodeUser,
    AccessCodeOperator,
    AccessCodeSystemOperator,
    AccessCodeDeveloper,
    Password,
    ErrorFlags,
    ErrorMask,
    SecurityKey,
    DigitalInput,
    DigitalOutput,
    Binary,
    BaudRate,
    ResponseDelayTime,
    Retry,
    RemoteControl,
    FirstStorageForCycleStorage,
    LastStorageForCycleStorage,
    SizeOfStorageBlock,
    DescriptionOfTariffAndSubunit,
    StorageInterval,
    Dimensionless,
    DimensionlessHCA,
    DataContainerForWmbusProtocol,
    PeriodOfNormalDataTransmission,
    ResetCounter,
    CumulationCounter,
    ControlSignal,
    DayOfWeek,
    WeekNumber,
    TimePointOfChangeOfTariff,
    StateOfParameterActivation,
    SpecialSupplierInformation,
    DurationSinceLastCumulation,
    OperatingTimeBattery,
    DateAndTimeOfBatteryChange,
    RFPowerLevel,
    DaylightSavingBeginningEndingDeviation,
    ListeningWindowManagementData,
    RemainingBatteryLifeTime,
    NumberOfTimesTheMeterWasStopped,
    DataContainerForManufacturerSpecificProtocol,
    CurrentlySelectedApplication,
    Energy,
    ReactiveEnergy,
    ApparentEnergy,
    CoefficientOfPerformance,
    ReactivePower,
    Frequency,
    ApparentPower,
    AtPhaseL1,
    AtPhaseL2,
    AtPhaseL3,
    AtNeutral,
    BetweenPhasesL1L2,
    BetweenPhasesL2L3,
    BetweenPhasesL3L1,
    AtQuadrant1,
    AtQuadrant2,
    AtQuadrant3,
    AtQuadrant4,
    DeltaBetweenImportAndExport,
    AccumulationOfAbsoluteValueBothPositiveAndNegativeContribution,
    SecondarySensorMeasurement,
    HigherResolutionRegister,
    DataPresentedWithTypeC,
    DataPresentedWithTypeD,
    EndDate,
    DirectionFromCommunicationPartnerToMeter,
    DirectionFromMeterToCommunicationPartner,
    RelativeHumidity,
    MoistureLevel,
    PhaseUtoU,
    PhaseUtoI,
    PhaseItoU,
    ColdWarmTemperatureLimit,
    CumulativeMaximumOfActivePower,
    ResultingRatingFactor,
    ThermalOutputRatingFactor,
    ThermalCouplingRatingFactorOverall,
    ThermalCouplingRatingRoomSide,
    ThermalCouplingRatingFactorHeatingSide,
    LowTemperatureRatingFactor,
    DisplayOutputScalingFactor,
    ManufacturerSpecific,
    OnTime,
    OperatingTime,
    Volume,
    Mass,
    Power,
    VolumeFlow,
    MassFlow,
    Pressure,
    Voltage,
    Current,
    FlowTemperature,
    ReturnTemperature,
    TemperatureDifference,
    ExternalTemperature,
};
inline constexpr std::size_t kValueLabelCount = 174;

// The 42 units in declaration order.
enum class Unit : std::uint8_t {
    Watt,  // "W" code "W"
    WattReactive,  // "W (reactive)"
    WattApparent,  // "W (apparent)"
    Joule,  // "J" code "J"
    Kilogram,  // "Kg" code "kg"
    Tonne,  // "t" code "t"
    Metre,  // "m" code "m"
    Feet,  // "ft" code "[ft_i]"
    Celsius,  // "°C" code "Cel"
    Kelvin,  // "°K" code "K"
    Bar,  // "Bar" code "bar"
    Hca,  // "HCA"
    Reserved,  // "Reserved"
    None,  // "-"
    Second,  // "s" code "s"
    Minute,  // "min" code "min"
    Hour,  // "h" code "h"
    Day,  // "day" code "d"
    Week,  // "week" code "wk"
    Month,  // "month" code "mo"
    Year,  // "year" code "a"
    Revolution,  // "revolution"
    Increment,  // "increment"
    InputPulseOnChannel0,  // "InputPulseOnChannel0"
    OutputPulseOnChannel0,  // "OutputPulseOnChannel0"
    InputPulseOnChannel1,  // "InputPulseOnChannel1"
    OutputPulseOnChannel1,  // "OutputPulseOnChannel1"
    Litre,  // "l" code "L"
    Volt,  // "V" code "V"
    Ampere,  // "A" code "A"
    LocalCurrency,  // "$ (local)"
    Symbol,  // "Symbol"
    BitTime,  // "BitTime"
    DecibelMilliwatt,  // "dBmW"
    Percent,  // "%" code "%"
    Degree,  // "°"
    Hertz,  // "Hz" code "Hz"
    HcaUnit,  // "HCAUnit"
    Fahrenheit,  // "°F" code "[degF]"
    UsGallon,  // "UsGal" code "[gal_us]"
    Calorie,  // "cal" code "cal"
    Btu,  // "BTU" code "[Btu_IT]"
};
inline constexpr std::size_t kUnitCount = 42;

std::string_view unit_display_name(Unit unit);
// The unit code ("m", "Cel", "[ft_i]"), or empty when the unit has none.
std::string_view unit_code(Unit unit);

struct UnitFactor {
    Unit unit = Unit::None;
    std::int32_t power = 1;
};

enum class VifKind : std::uint8_t { Primary, PlainText, MainExtension, AlternateExtension, ManufacturerSpecific };

inline constexpr std::size_t kMaxVifes = 10;
// Worst cases of one VIB: a true VIF gives at most two labels and two unit factors,
// and each of up to ten combinable VIFEs adds at most one label or two factors.
inline constexpr std::size_t kMaxValueLabels = 16;
inline constexpr std::size_t kMaxUnitFactors = 2 + 2 * kMaxVifes;
static_assert(kMaxValueLabels >= 2 + kMaxVifes);

struct ValueInformation {
    VifKind kind = VifKind::Primary;
    InlineVec<ValueLabel, kMaxValueLabels> labels;
    InlineVec<UnitFactor, kMaxUnitFactors> units;
    std::int32_t exponent = 0;
    std::optional<std::int32_t> additive;  // additive correction of 10^k
};

// The kind of a VIF byte; 0x7D fails with InvalidValueInformation.
std::expected<VifKind, DataInformationError> classify_vif(std::uint8_t vif);

// Decodes a whole VIB as framed by the record loop: the VIF, its VIFE chain and the
// plain-text unit bytes (empty unless the VIF is 0x7C/0xFC), into a default-constructed
// ValueInformation, which is large to copy.
std::expected<void, DataInformationError> decode_vib_into(std::uint8_t vif, ByteSpan vifes, ByteSpan plain_text,
                                                        ValueInformation& info);

}  // namespace vovudiza
