// Techem meters that send their readings as a manufacturer-specific payload right after
// the CI (0xA0..0xB7): no transport header, no records, no encryption.
#include <array>
#include <string>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_fields.hpp"

namespace vovudiza {

namespace {

using payload::CivilDate;
using payload::read_le;

// The fields of a 16-bit date word before any roll-over.
struct DateFields {
    std::int32_t year = 2000;
    std::int32_t month = 1;
    std::int32_t day = 1;
};

// "P date" (the last billing date): day bits 0-4, month bits 5-8, year 2000 + bits 9-15.
DateFields billing_date_fields(std::uint32_t word) {
    return {2000 + static_cast<std::int32_t>(word >> 9), static_cast<std::int32_t>((word >> 5) & 0x0F),
            static_cast<std::int32_t>(word & 0x1F)};
}

// "C date" (the meter's date, without a year): day bits 4-8, month bits 9-12. Its year is
// the billing date's, or the next one when the day is not after the billing day.
DateFields current_date_fields(std::uint32_t word, const DateFields& billing, bool zero_means_first) {
    DateFields current{billing.year, static_cast<std::int32_t>((word >> 9) & 0x0F),
                       static_cast<std::int32_t>((word >> 4) & 0x1F)};
    if (zero_means_first) {
        if (current.day == 0) current.day = 1;
        if (current.month == 0) current.month = 12;
    }
    if (current.month < billing.month || (current.month == billing.month && current.day <= billing.day)) {
        ++current.year;
    }
    return current;
}

CivilDate rolled(const DateFields& fields) { return payload::rolled_date(fields.year, fields.month, fields.day); }

std::unexpected<PayloadError> too_short() { return std::unexpected(PayloadError::TooShort); }

// Energy of the current and the previous billing period, in kWh, summed to the total.
void add_period_energies(Readings& readings, std::int64_t previous, std::int64_t current, bool megajoules) {
    // 1 kWh = 3.6 MJ: a ratio, given to 6 decimals.
    const auto kwh = [&](std::string_view name, std::int64_t value) {
        return megajoules ? Reading{std::string(name), ReadingKind::Number, ratio_text(value * 10, 36, 6)}
                          : payload::number(name, value, 0);
    };
    readings.push_back(kwh("total_energy_consumption_kwh", previous + current));
    readings.push_back(kwh("current_period_kwh", current));
    readings.push_back(kwh("previous_period_kwh", previous));
}

}  // namespace

PayloadResult decode_techem_compact5(const PayloadInput& input) {
    const auto previous = read_le(input.payload, 3, 3);
    const auto current = read_le(input.payload, 7, 3);
    if (!previous || !current) return too_short();
    Readings readings;
    add_period_energies(readings, *previous, *current, false);
    return readings;
}

PayloadResult decode_techem_vario451(const PayloadInput& input) {
    // 16 bits each, as in the one known sample; the byte after each was zero there.
    const auto previous = read_le(input.payload, 3, 2);
    const auto current = read_le(input.payload, 7, 2);
    if (!previous || !current) return too_short();
    Readings readings;
    add_period_energies(readings, *previous, *current, true);
    return readings;
}

PayloadResult decode_techem_fhkvdataiii(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (p.empty()) return too_short();
    // The variant byte places the temperatures: 0x0F puts an extra byte before them.
    std::size_t temperatures = 0;
    if (p[0] == 0x01 || p[0] == 0x11) {
        temperatures = 9;
    } else if (p[0] == 0x0F) {
        temperatures = 10;
    } else {
        return std::unexpected(PayloadError::NotThisFormat);
    }
    const auto billing_word = read_le(p, 1, 2);
    const auto billing_hca = read_le(p, 3, 2);
    const auto current_word = read_le(p, 5, 2);
    const auto current_hca = read_le(p, 7, 2);
    const auto room = read_le(p, temperatures, 2);
    const auto radiator = read_le(p, temperatures + 2, 2);
    if (!billing_word || !billing_hca || !current_word || !current_hca || !room || !radiator) return too_short();
    const DateFields billing = billing_date_fields(*billing_word);
    Readings readings;
    readings.push_back(payload::number("current_consumption_hca", *current_hca, 0));
    readings.push_back(payload::date("meter_date", rolled(current_date_fields(*current_word, billing, true))));
    readings.push_back(payload::number("consumption_at_set_date_hca", *billing_hca, 0));
    readings.push_back(payload::date("target_date", rolled(billing)));
    // Temperatures are signed (an unheated room in winter); counts are not.
    readings.push_back(payload::number("room_temperature_c", static_cast<std::int16_t>(*room), -2));
    readings.push_back(payload::number("radiator_temperature_c", static_cast<std::int16_t>(*radiator), -2));
    return readings;
}

PayloadResult decode_techem_mkradio3(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    const auto billing_word = read_le(p, 1, 2);
    const auto target = read_le(p, 3, 2);
    const auto current_word = read_le(p, 5, 2);
    const auto current = read_le(p, 7, 2);
    if (!billing_word || !target || !current_word || !current) return too_short();
    const DateFields billing = billing_date_fields(*billing_word);
    Readings readings;
    readings.push_back(payload::number("total_m3", std::int64_t{*target} + *current, -1));
    readings.push_back(payload::number("target_m3", *target, -1));
    readings.push_back(payload::date("target_date", rolled(billing)));
    readings.push_back(payload::number("current_period_m3", *current, -1));
    readings.push_back(payload::date("meter_date", rolled(current_date_fields(*current_word, billing, false))));
    return readings;
}

PayloadResult decode_techem_mkradio3a(const PayloadInput& input) {
    constexpr std::size_t kLength = 44;
    const ByteSpan p = input.payload;
    if (p.size() < kLength) return too_short();
    // Another firmware would lay out its bytes otherwise: only the known length is read.
    if (p.size() != kLength) return std::unexpected(PayloadError::NotThisFormat);
    const DateFields date = billing_date_fields(*read_le(p, 2, 2));
    // Twelve monthly consumptions, each the sum of two bytes; before the 16th the pairs
    // are shifted by one byte.
    const auto low = [&](std::size_t k) { return std::int64_t{p[8 + 3 * k]}; };
    const auto high = [&](std::size_t k) { return std::int64_t{p[9 + 3 * k]}; };
    std::array<std::int64_t, 12> months{};
    for (std::size_t k = 0; k < months.size(); ++k) {
        if (date.day <= 15) {
            months[k] = k == 0 ? low(0) : high(k - 1) + low(k);
        } else {
            months[k] = low(k) + high(k);
        }
    }
    Readings readings;
    readings.push_back(payload::number("total_m3", *read_le(p, 4, 3), -1));
    readings.push_back(payload::date("target_date", rolled(date)));
    constexpr std::array<std::string_view, 12> kNames{"last_jan_m3", "last_feb_m3", "last_mar_m3", "last_apr_m3",
                                                      "last_may_m3", "last_jun_m3", "last_jul_m3", "last_aug_m3",
                                                      "last_sep_m3", "last_oct_m3", "last_nov_m3", "last_dec_m3"};
    for (std::int32_t month = 1; month <= 12; ++month) {
        const auto back = static_cast<std::size_t>(((date.month - month) % 12 + 12) % 12);
        readings.push_back(payload::number(kNames[static_cast<std::size_t>(month - 1)], months[back], -1));
    }
    return readings;
}

PayloadResult decode_techem_mkradio4(const PayloadInput& input) {
    const auto target = read_le(input.payload, 3, 2);
    const auto current = read_le(input.payload, 7, 2);
    if (!target || !current) return too_short();
    Readings readings;
    readings.push_back(payload::number("total_m3", std::int64_t{*target} + *current, -1));
    readings.push_back(payload::number("target_m3", *target, -1));
    readings.push_back(payload::number("current_period_m3", *current, -1));
    return readings;
}

PayloadResult decode_techem_tsd2(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    const auto billing_word = read_le(p, 1, 2);
    if (!billing_word) return too_short();
    std::string status;
    if (p[0] == 0x00) {
        status = "OK";
    } else if (p[0] == 0x01) {
        status = "SMOKE";
    } else {
        status = "STATUS_";
        if (p[0] >= 0x10) status.push_back("0123456789ABCDEF"[p[0] >> 4]);
        status.push_back("0123456789ABCDEF"[p[0] & 0x0F]);
    }
    Readings readings;
    readings.push_back(payload::text("status", std::move(status)));
    readings.push_back(payload::date("target_date", rolled(billing_date_fields(*billing_word))));
    return readings;
}

}  // namespace vovudiza
