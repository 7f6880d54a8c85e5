// B Meters Hydrodigit: the block after the 0F marker. A content byte says which sections
// follow, always in the same order.
#include <array>
#include <string_view>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_reads.hpp"

namespace vovudiza {

namespace {

using namespace payload_reads;

// Bits of the contents byte. The sections follow in the order battery, fraud, leak, backflow,
// monthly, not in bit order.
constexpr std::uint8_t kBattery = 0x01;
constexpr std::uint8_t kFraud = 0x02;
constexpr std::uint8_t kBackflow = 0x04;
constexpr std::uint8_t kMonthly = 0x10;
constexpr std::uint8_t kLeak = 0x80;

// Names for the contents reading, which lists only these five bits.
constexpr std::array<FlagName, 5> kContents{{
    {kBattery, "BATTERY_VOLTAGE"},
    {kFraud, "FRAUD_DATE"},
    {kBackflow, "BACKFLOW"},
    {kMonthly, "MONTHLY_DATA"},
    {kLeak, "LEAK_DATE"},
}};

constexpr std::array<FlagName, 3> kFraudTypes{{
    {0x80, "MAGNETIC_FRAUD"},
    {0x40, "SENSOR_FRAUD"},
    {0x20, "MODULE_REMOVED"},
}};

// Volts by the low nibble of the battery byte; codes 0, 14 and 15 mean full.
constexpr std::array<std::string_view, 16> kBatteryVolts{"3.7", "1.9", "2.1",  "2.2", "2.3",  "2.4", "2.5", "2.65",
                                                         "2.8", "2.9", "3.05", "3.2", "3.35", "3.5", "3.7", "3.7"};

// The current firmware's four bytes: type, then year (BCD), month (low nibble), day (BCD).
constexpr std::size_t kFraudSize = 4;
// Leak date: year (BCD), month (BCD), day (BCD).
constexpr std::size_t kLeakSize = 3;
constexpr std::size_t kBackflowSize = 4;
// Each monthly total is three little-endian bytes, twelve months in a row.
constexpr std::size_t kMonthSize = 3;
constexpr std::array<std::string_view, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
// Counts at or above this are skipped; FF FF FF reads as 16777215.
constexpr std::uint32_t kMonthNotActive = 10'000'000;  // FF FF FF before the module counted

// Year, month, day; all zero is "none", and so is a day the calendar does not have.
std::optional<std::string> section_date(std::uint8_t year, std::uint8_t month, std::uint8_t day) {
    // An all-zero date means no event, and a non-BCD year or day is dropped as well.
    if (year == 0 && month == 0 && day == 0) return std::nullopt;
    const auto y = bcd_byte(year);
    const auto d = bcd_byte(day);
    if (!y || !d) return std::nullopt;
    return date_text(2000 + *y, month, *d);
}

}  // namespace

PayloadResult decode_hydrodigit(const PayloadInput& input) {
    const ByteSpan m = input.payload;
    if (m.empty()) return std::unexpected(PayloadError::TooShort);
    const std::uint8_t contents = m[0];
    std::size_t at = 1;
    // Returns the section's start offset and moves the cursor past it. When the section does not
    // fit, it returns nothing and the caller answers TooShort. Example: contents 0x05 needs 1 + 1
    // + 4 = 6 bytes.
    const auto take = [&](std::size_t length) -> std::optional<std::size_t> {
        if (!fits(m, at, length)) return std::nullopt;
        const std::size_t start = at;
        at += length;
        return start;
    };

    Readings readings;
    // With contents 0, no section is read and the result is empty.
    if (contents != 0) readings.push_back(text("contents", flag_text(contents, kContents)));
    if ((contents & kBattery) != 0) {
        const auto s = take(1);
        if (!s) return std::unexpected(PayloadError::TooShort);
        // The low nibble indexes all 16 entries, so every byte has a voltage.
        readings.push_back(number("voltage_v", std::string(kBatteryVolts[m[*s] & 0x0F])));
    }
    if ((contents & kFraud) != 0) {
        const auto s = take(kFraudSize);
        if (!s) return std::unexpected(PayloadError::TooShort);
        readings.push_back(text("fraud_type", flag_text(m[*s], kFraudTypes, "NO_TYPE_INFO")));
        if (auto day = section_date(m[*s + 1], m[*s + 2] & 0x0F, m[*s + 3]))
            readings.push_back(date("fraud_date", *day));
    }
    if ((contents & kLeak) != 0) {
        const auto s = take(kLeakSize);
        if (!s) return std::unexpected(PayloadError::TooShort);
        // A non-BCD month is passed on as 0xFF, so it never counts as the all-zero "none".
        const auto month = bcd_byte(m[*s + 1]);
        if (auto day = section_date(m[*s], month.value_or(0xFF), m[*s + 2]))
            readings.push_back(date("leak_date", *day));
    }
    if ((contents & kBackflow) != 0) {
        const auto s = take(kBackflowSize);
        if (!s) return std::unexpected(PayloadError::TooShort);
        readings.push_back(number("total_backward_m3", decimal_text(le(m, *s, 4), -3)));
    }
    if ((contents & kMonthly) != 0) {
        // Twelve three-byte counts, January first, 36 bytes in all.
        const auto s = take(kMonthSize * kMonthNames.size());
        if (!s) return std::unexpected(PayloadError::TooShort);
        for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
            const std::uint32_t raw = le(m, *s + kMonthSize * i, kMonthSize);
            if (raw >= kMonthNotActive) continue;
            // Two decimals: for example, raw 12345 gives "123.45".
            readings.push_back(number("total_" + std::string(kMonthNames[i]) + "_m3", decimal_text(raw, -2)));
        }
    }
    return readings;
}

}  // namespace vovudiza
