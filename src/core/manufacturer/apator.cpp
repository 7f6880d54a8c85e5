// Apator water meters and heat cost allocators: 08, 16.2, 17.2, E-ITN and the NA-1 module.
#include <array>
#include <cstring>

#include "core/aes.hpp"
#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_reads.hpp"

namespace vovudiza {

namespace {

using namespace payload_reads;

// Body sizes of the 16.2's registers by tag; 0 = a tag the walk does not know.
constexpr std::array<std::uint8_t, 256> kApator162RegisterSizes = [] {
    std::array<std::uint8_t, 256> sizes{};
    const auto set = [&](std::initializer_list<int> tags, int size) {
        for (int tag : tags) sizes[static_cast<std::size_t>(tag)] = static_cast<std::uint8_t>(size);
    };
    set({0x00, 0x10, 0x42, 0xA0, 0xA1, 0xA4, 0xF0}, 4);
    set({0x01, 0x44, 0xA6}, 3);
    set({0x11, 0x41, 0x43, 0xA7, 0xA8, 0xAA, 0xAB, 0xAC, 0xAD, 0xB4}, 2);
    set({0x40}, 6);
    // History: one byte, then (tag - 0x6F) four-byte values.
    for (int tag = 0x71; tag <= 0x7C; ++tag)
        sizes[static_cast<std::size_t>(tag)] = static_cast<std::uint8_t>(1 + 4 * (tag - 0x6F));
    set({0x80, 0x81, 0x82, 0x83, 0x84, 0x86, 0x87}, 10);
    set({0x85, 0x88, 0x8F}, 11);
    set({0x8A}, 9);
    set({0x8B, 0x8C}, 6);
    set({0x8E}, 7);
    set({0xA2, 0xA5, 0xA9, 0xAF}, 1);
    set({0xA3}, 7);
    set({0xB0}, 5);
    set({0xB1, 0xB3}, 8);
    set({0xB2, 0xB5}, 16);
    for (int tag = 0xB6; tag <= 0xC7; ++tag) sizes[static_cast<std::size_t>(tag)] = 3;
    set({0xD0, 0xD3}, 3);
    return sizes;
}();

constexpr std::uint8_t kApator162TotalTag = 0x10;
constexpr std::uint8_t kApator162Padding = 0xFF;
constexpr std::size_t kApator162Head = 7;       // a date and a fault block, not decoded
constexpr std::size_t kApator162CheckWord = 2;  // the last two bytes of the last block

// The E-ITN's packed date: day in bits 0-4, month in bits 5-8, year - 2000 in bits 9-13.
std::optional<std::string> eitn_date(std::uint16_t word) {
    return date_text(2000 + ((word >> 9) & 0x1F), (word >> 5) & 0x0F, word & 0x1F);
}

// High byte degrees, low byte 1/256 degree: word / 256 exactly.
std::string eitn_temperature(std::uint16_t word) { return decimal_text(static_cast<std::int64_t>(word) * 390625, -8); }

constexpr std::size_t kEitnDataSize = 15;
constexpr std::uint8_t kEitnDataMarker = 0xA0;
constexpr std::uint8_t kEitnCiWithHeader = 0xB6;

constexpr std::array<FlagName, 8> kNa1FrameFlags{{
    {0x01, "SUMMER_TIME"},
    {0x02, "HISTORICAL_INDICATION"},
    {0x04, "MAX_SPEED_EXCEEDED"},
    {0x08, "DEVICE_ACCESS_ERROR"},
    {0x10, "TWO_WAY_COM_BLOCK"},
    {0x20, "INSTALL_FRAME"},
    {0x40, "WRONG_TEMPERATURE"},
    {0x80, "SERVICE_EVENT"},
}};

constexpr std::array<FlagName, 8> kNa1CurrentAlarms{{
    {0x80, "MINIMUM_FLOW"},
    {0x40, "MAXIMUM_FLOW"},
    {0x20, "REVERSE_FLOW"},
    {0x10, "MEASUREMENT_UNCHANGED"},
    {0x08, "LEAK"},
    {0x04, "DEVICE_DISCONNECTED"},
    {0x02, "MAGNETIC_FIELD"},
    {0x01, "BATTERY_LOW"},
}};

constexpr std::array<FlagName, 8> kNa1HistoricAlarms{{
    {0x80, "MINIMUM_FLOW"},
    {0x40, "MAXIMUM_FLOW"},
    {0x20, "REVERSE_FLOW"},
    {0x10, "MEASUREMENT_UNCHANGED"},
    {0x08, "LEAK"},
    {0x04, "DEVICE_DISCONNECTED"},
    {0x02, "MAGNETIC_FIELD"},
    {0x01, "BATTERY_LIFETIME_THRESHOLD_EXCEEDED"},
}};

constexpr std::size_t kNa1Header = 2;  // access number, frame flags
constexpr std::uint8_t kNa1Check = 0x2F;
constexpr std::size_t kLinkHeaderEnd = 10;  // M field at 2..3, address at 4..9

}  // namespace

// Thirds of a litre.
PayloadResult decode_apator08(const PayloadInput& input) {
    if (!fits(input.payload, 0, 4)) return std::unexpected(PayloadError::TooShort);
    return Readings{number("total_m3", ratio_text(le(input.payload, 0, 4), 3000, 6))};
}

// Thirds of a cubic metre.
PayloadResult decode_apator172(const PayloadInput& input) {
    if (!fits(input.payload, 0, 4)) return std::unexpected(PayloadError::TooShort);
    return Readings{number("total_m3", ratio_text(le(input.payload, 0, 4), 3, 6))};
}

// A walk over tagged registers; only the volume register is known. The walk has to end
// at the padding or with exactly the check word left, or the sizes are not trusted.
PayloadResult decode_apator162(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (p.size() < kApator162Head + kApator162CheckWord) return std::unexpected(PayloadError::TooShort);
    std::optional<std::uint32_t> total_litres;
    std::size_t at = kApator162Head;
    while (p.size() - at != kApator162CheckWord) {
        if (p.size() - at < kApator162CheckWord) return std::unexpected(PayloadError::TooShort);
        const std::uint8_t tag = p[at];
        if (tag == kApator162Padding) break;
        const std::size_t size = kApator162RegisterSizes[tag];
        if (size == 0) return std::unexpected(PayloadError::NotThisFormat);
        if (!fits(p, at + 1, size)) return std::unexpected(PayloadError::TooShort);
        if (tag == kApator162TotalTag && !total_litres) total_litres = le(p, at + 1, 4);
        at += 1 + size;
    }
    Readings readings;
    if (total_litres) readings.push_back(number("total_m3", decimal_text(*total_litres, -3)));
    return readings;
}

PayloadResult decode_apatoreitn(const PayloadInput& input) {
    ByteSpan data = input.payload;
    if (input.ci == kEitnCiWithHeader) {
        if (data.empty()) return std::unexpected(PayloadError::TooShort);
        const std::size_t header = data[0];
        if (!fits(data, 1 + header, 1)) return std::unexpected(PayloadError::TooShort);
        if (data[1 + header] != kEitnDataMarker) return std::unexpected(PayloadError::NotThisFormat);
        data = data.subspan(2 + header);
    } else if (data.size() == kEitnDataSize + 1 && data[0] == kEitnDataMarker) {
        data = data.subspan(1);
    }
    if (data.size() < kEitnDataSize) return std::unexpected(PayloadError::TooShort);
    if (data.size() > kEitnDataSize) return std::unexpected(PayloadError::NotThisFormat);

    Readings readings;
    readings.push_back(number("current_consumption_hca", decimal_text(le(data, 7, 2), 0)));
    readings.push_back(number("consumption_at_set_date_hca", decimal_text(le(data, 3, 2), 0)));
    if (auto day = eitn_date(static_cast<std::uint16_t>(le(data, 9, 2)))) readings.push_back(date("meter_date", *day));
    // Only month and day are sent (bits 5-7 and 0-4 of the first byte): no year is invented.
    const unsigned season_month = data[0] >> 5;
    const unsigned season_day = data[0] & 0x1F;
    if (season_month != 0 && season_day != 0) {
        readings.push_back(text("season_start", "--" + two_digits(season_month) + "-" + two_digits(season_day)));
    }
    const auto seal = static_cast<std::uint16_t>(le(data, 5, 2));
    if (seal != 0) {
        if (auto day = eitn_date(seal)) readings.push_back(date("seal_broken_date", *day));
    }
    readings.push_back(text("status", seal != 0 ? "SEAL_BROKEN" : "OK"));
    readings.push_back(
        number("average_room_temperature_c", eitn_temperature(static_cast<std::uint16_t>(le(data, 13, 2)))));
    readings.push_back(
        number("target_average_room_temperature_c", eitn_temperature(static_cast<std::uint16_t>(le(data, 11, 2)))));
    return readings;
}

// One AES-CBC block behind the access number and the frame flags; the IV is the link
// header's M field and address and the access number eight times.
PayloadResult decode_apatorna1(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (!fits(p, 0, kNa1Header + kAesBlock) || !fits(input.frame, 2, kLinkHeaderEnd - 2)) {
        return std::unexpected(PayloadError::TooShort);
    }
    if (input.key == nullptr) return std::unexpected(PayloadError::NeedsKey);
    AesBlock iv{};
    std::memcpy(iv.data(), input.frame.data() + 2, kLinkHeaderEnd - 2);
    std::fill(iv.begin() + (kLinkHeaderEnd - 2), iv.end(), p[0]);
    std::array<std::uint8_t, kAesBlock> block{};
    std::memcpy(block.data(), p.data() + kNa1Header, kAesBlock);
    if (!aes_cbc_decrypt_in_place(*input.key, iv, block.data(), block.size())) {
        return std::unexpected(PayloadError::NeedsKey);
    }
    const ByteSpan q{block};
    if (q[0] != kNa1Check) return std::unexpected(PayloadError::BadCheck);

    const std::uint32_t packed = le(q, 1, 4);
    const std::int64_t factor = std::array<std::int64_t, 4>{1, 10, 100, 1000}[(packed >> 4) & 0x3];
    const std::int64_t digits = static_cast<std::int64_t>(packed >> 8) * 16 + (packed & 0x0F);
    const std::int64_t age_hours = static_cast<std::int64_t>(q[10] >> 2) * 256 + q[9];
    const std::int64_t delta = (static_cast<std::int64_t>(q[13]) << 18) + (static_cast<std::int64_t>(q[12]) << 10) +
                               (static_cast<std::int64_t>(q[11]) << 2) + (q[10] & 0x3);
    const std::int64_t clock = le(q, 5, 4);

    Readings readings;
    readings.push_back(number("total_m3", decimal_text(digits * factor, -3)));
    readings.push_back(datetime("meter_datetime", datetime_since_2000(clock)));
    readings.push_back(number("historic_age_h", decimal_text(age_hours, 0)));
    readings.push_back(number("historic_m3", decimal_text((digits - delta) * factor, -3)));
    readings.push_back(datetime("historic_datetime", datetime_since_2000(clock - age_hours * 3600)));
    readings.push_back(text("frame_status", flag_text(p[1], kNa1FrameFlags)));
    readings.push_back(text("current_status", flag_text(q[14], kNa1CurrentAlarms)));
    readings.push_back(text("historic_status", flag_text(q[15], kNa1HistoricAlarms)));
    return readings;
}

}  // namespace vovudiza
