// Formats whose facts fit in a line or two: the Zenner 0B water meter and the GWF water
// meter's status block, both after the 0F marker.
#include <array>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_reads.hpp"

namespace vovudiza {

namespace {

using namespace payload_reads;

constexpr std::size_t kZennerSize = 12;  // status, current month, total; a trailing byte may follow
constexpr std::int64_t kZennerTicksPerM3 = 256'000;

constexpr std::uint8_t kGwfBlockVersion = 0x01;
constexpr std::size_t kGwfSize = 3;
constexpr std::array<FlagName, 4> kGwfFlags{{
    {0x02, "CONTINUOUS_FLOW"},
    {0x08, "BROKEN_PIPE"},
    {0x20, "BATTERY_LOW"},
    {0x40, "BACKFLOW"},
}};

}  // namespace

PayloadResult decode_zenner0b(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (p.size() < kZennerSize) return std::unexpected(PayloadError::TooShort);
    if (p.size() > kZennerSize + 1) return std::unexpected(PayloadError::NotThisFormat);
    const std::uint32_t status = le(p, 0, 4);
    Readings readings;
    readings.push_back(text("status", status == 0 ? std::string("OK") : "STATUS_" + hex_digits(status, 1)));
    readings.push_back(number("target_m3", ratio_text(le(p, 4, 4), kZennerTicksPerM3, 6)));
    readings.push_back(number("total_m3", ratio_text(le(p, 8, 4), kZennerTicksPerM3, 6)));
    return readings;
}

PayloadResult decode_gwfwater(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (p.empty()) return std::unexpected(PayloadError::TooShort);
    // Another block version: its bytes are not known, only that it is there.
    if (p[0] != kGwfBlockVersion) return Readings{text("status", "UNKNOWN_MFCT_STATUS_" + hex_digits(p[0], 2))};
    if (p.size() < kGwfSize) return std::unexpected(PayloadError::TooShort);
    Readings readings;
    readings.push_back(text("status", flag_text(p[1], kGwfFlags)));
    readings.push_back(text("power_saving_mode", (p[2] & 0x01) != 0 ? "ON" : "OFF"));
    readings.push_back(number("remaining_battery_life_y", decimal_text((p[2] >> 3) * 5, -1)));
    return readings;
}

}  // namespace vovudiza
