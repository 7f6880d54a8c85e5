// The Qundis walk-by block (record 0D FF 5F) of heat cost allocators, water and heat
// meters: the current total, the last year-end and month-end values, twelve months.
#include <optional>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_reads.hpp"

namespace vovudiza {

namespace {

using namespace payload_reads;

constexpr std::size_t kHcaBlockMin = 28;  // allocators send no monthly values that are understood
constexpr std::size_t kMeterBlockSize = 53;
constexpr std::size_t kUnitAt = 9;
constexpr std::size_t kErrorDateAt = 10;
constexpr std::size_t kTotalAt = 12;
constexpr std::size_t kYearEndAt = 16;   // date, then its total: storage 1 in the meters' standard records
constexpr std::size_t kMonthEndAt = 22;  // date, then its total: storage 17 in the meters' standard records
constexpr std::size_t kMonthsAt = 28;
constexpr std::size_t kMonths = 12;
constexpr std::int32_t kNoMonth = -32768;

enum class Kind : std::uint8_t { Hca, Water, Energy };

// The unit code is the standard VIF of the totals' unit. Energy goes to kWh: tenths,
// units, 100 kJ = 1/36 kWh and 1 MJ = 10/36 kWh.
struct Unit {
    std::uint8_t code;
    Kind kind;
    std::int64_t numerator;    // kWh per unit = numerator / denominator (energy only)
    std::int64_t denominator;
};

constexpr Unit kUnits[] = {
    {0x6E, Kind::Hca, 1, 1},    {0x13, Kind::Water, 1, 1},   {0x05, Kind::Energy, 1, 10},
    {0x06, Kind::Energy, 1, 1}, {0x0D, Kind::Energy, 1, 36}, {0x0E, Kind::Energy, 10, 36},
};

// Type G date; FF FF and days the calendar does not have give nothing.
std::optional<std::string> type_g_date(ByteSpan w, std::size_t at) {
    const std::uint8_t b0 = w[at];
    const std::uint8_t b1 = w[at + 1];
    if (b0 == 0xFF && b1 == 0xFF) return std::nullopt;
    const int year = 2000 + (((b0 & 0xE0) >> 5) | ((b1 & 0xF0) >> 1));
    return date_text(year, b1 & 0x0Fu, b0 & 0x1Fu);
}

std::string scaled(const Unit& unit, std::int64_t value) {
    switch (unit.kind) {
        case Kind::Hca: return decimal_text(value, 0);
        case Kind::Water: return decimal_text(value, -3);  // litres
        case Kind::Energy:
            if (unit.denominator == 10) return decimal_text(value, -1);
            if (unit.denominator == 1) return decimal_text(value, 0);
            return ratio_text(value * unit.numerator, unit.denominator, 6);
    }
    return decimal_text(value, 0);
}

// The names the same meters' standard records at storages 0, 1 and 17 get.
std::string total_name(Kind kind) {
    switch (kind) {
        case Kind::Hca: return "current_consumption_hca";
        case Kind::Water: return "total_m3";
        case Kind::Energy: return "total_energy_consumption_kwh";
    }
    return {};
}

std::string stored_name(Kind kind, std::string_view suffix) {
    switch (kind) {
        case Kind::Hca: return "consumption_at_set_date" + std::string(suffix) + "_hca";
        case Kind::Water: return "target" + std::string(suffix) + "_m3";
        case Kind::Energy: return "target" + std::string(suffix) + "_kwh";
    }
    return {};
}

std::string stored_date_name(std::string_view suffix) { return "target" + std::string(suffix) + "_date"; }

}  // namespace

PayloadResult decode_qundis_walkby(const PayloadInput& input) {
    const ByteSpan w = input.payload;
    if (w.size() <= kUnitAt) return std::unexpected(PayloadError::TooShort);
    const Unit* unit = nullptr;
    for (const Unit& row : kUnits) {
        if (row.code == w[kUnitAt]) unit = &row;
    }
    if (unit == nullptr) return std::unexpected(PayloadError::NotThisFormat);
    if (unit->kind == Kind::Hca ? w.size() < kHcaBlockMin : w.size() < kMeterBlockSize) {
        return std::unexpected(PayloadError::TooShort);
    }
    if (unit->kind != Kind::Hca && w.size() != kMeterBlockSize) return std::unexpected(PayloadError::NotThisFormat);

    const auto total = bcd_le(w, kTotalAt, 4);
    const auto year_end = bcd_le(w, kYearEndAt + 2, 4);
    const auto month_end = bcd_le(w, kMonthEndAt + 2, 4);
    if (!total || !year_end || !month_end) return std::unexpected(PayloadError::BadValue);

    const Kind kind = unit->kind;
    Readings readings;
    readings.push_back(number(total_name(kind), scaled(*unit, static_cast<std::int64_t>(*total))));
    if (auto day = type_g_date(w, kYearEndAt)) readings.push_back(date(stored_date_name(""), *day));
    readings.push_back(number(stored_name(kind, ""), scaled(*unit, static_cast<std::int64_t>(*year_end))));
    if (auto day = type_g_date(w, kMonthEndAt)) readings.push_back(date(stored_date_name("_17"), *day));
    readings.push_back(number(stored_name(kind, "_17"), scaled(*unit, static_cast<std::int64_t>(*month_end))));
    if (auto day = type_g_date(w, kErrorDateAt)) readings.push_back(date("error_date", *day));
    if (kind == Kind::Hca) return readings;

    // Twelve months, the last one ending at the month-end date; 0x8000 marks a month
    // without a value. Water counts in 10 litres here (the totals' sums say so).
    for (std::size_t m = 0; m < kMonths; ++m) {
        const auto raw = static_cast<std::int16_t>(le(w, kMonthsAt + 2 * m, 2));
        if (raw == kNoMonth) continue;
        const std::string n = std::to_string(m + 2);
        if (kind == Kind::Water) {
            readings.push_back(number("volume_delta_" + n + "_m3", decimal_text(raw, -2)));
        } else {
            readings.push_back(number("energy_delta_" + n + "_kwh", scaled(*unit, raw)));
        }
    }
    return readings;
}

}  // namespace vovudiza
