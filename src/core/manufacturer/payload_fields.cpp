/*
 * Converts between calendar dates and day counts so that a year, month and day that may overflow
 * can be rolled forward the way meters count, and writes dates as zero-padded "YYYY-MM-DD" text.
 * rolled_date turns the year and month into a month count from 2000-01, takes the first day of
 * that month as a day number, adds the day offset and converts back. date_text only formats; it
 * does not check the date.
 */
#include "core/manufacturer/payload_fields.hpp"

namespace vovudiza::payload {

namespace {

// Rounds toward negative infinity where plain division rounds toward zero: floor_div(-1, 400) is
// -1, not 0. This keeps the era arithmetic right for years and day counts below zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (month 1..12).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Counts years from March, so January and February belong to the previous year and a leap day
    // falls at the end of the counted year.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant shifts the count so that 1970-01-01 gives 0: that date gives era 4, yoe 369,
    // doy 306 and doe 135080, and 4 * 146097 + 135080 is 719468.
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    // The sign goes before the padding, so -5 at width 4 becomes "-0005".
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

}  // namespace

CivilDate rolled_date(std::int32_t year, std::int32_t month, std::int32_t day) {
    // Months since 2000-01, so month 13 carries into the next year. For 2023, 13, 1 this gives 288
    // months, which is 2024-01-01.
    const std::int64_t months = (static_cast<std::int64_t>(year) - 2000) * 12 + month - 1;
    const std::int64_t first =
        days_from_civil(2000 + floor_div(months, 12), months - floor_div(months, 12) * 12 + 1, 1);
    // A day of 0 steps back into the previous month: 2024, 3, 0 gives 2024-02-29.
    return civil_from_days(first + day - 1);
}

std::string date_text(const CivilDate& date) {
    std::string out;
    append_padded(out, date.year, 4);
    out.push_back('-');
    append_padded(out, date.month, 2);
    out.push_back('-');
    append_padded(out, date.day, 2);
    return out;
}

}  // namespace vovudiza::payload
