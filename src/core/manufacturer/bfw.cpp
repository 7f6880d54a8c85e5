// BFW 240 radio heat cost allocator: the whole clear payload after the short transport
// header, fillers included, in place of records.
#include <array>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_reads.hpp"

namespace vovudiza {

namespace {

using namespace payload_reads;

constexpr std::size_t kBfwPayloadSize = 40;
constexpr std::size_t kBfwHistoryEnd = 37;  // 18 twelve-bit values packed in nine triplets before it
constexpr std::size_t kBfwMonths = 18;

// Big-endian, unlike the rest of the standard.
unsigned be16(ByteSpan p, std::size_t at) { return (static_cast<unsigned>(p[at]) << 8) | p[at + 1]; }

}  // namespace

PayloadResult decode_bfw240radio(const PayloadInput& input) {
    const ByteSpan p = input.payload;
    if (p.size() < kBfwPayloadSize) return std::unexpected(PayloadError::TooShort);
    if (p.size() > kBfwPayloadSize || p[0] != 0x2F || p[1] != 0x2F) return std::unexpected(PayloadError::NotThisFormat);
    const auto day = bcd_byte(p[37]);
    const auto month = bcd_byte(p[38]);
    const auto year = bcd_byte(p[39]);
    if (!day || !month || !year) return std::unexpected(PayloadError::BadValue);
    const auto device_date = date_text(2000 + *year, *month, *day);
    if (!device_date) return std::unexpected(PayloadError::BadValue);

    Readings readings;
    readings.push_back(number("current_consumption_hca", decimal_text(be16(p, 6), 0)));
    readings.push_back(number("consumption_at_set_date_hca", decimal_text(be16(p, 4), 0)));
    // Triplet j (counted from the end) holds months 2j+1 and 2j+2 ago; the middle byte
    // gives its low nibble to the odd month and its high nibble to the even one.
    std::array<unsigned, kBfwMonths> months{};
    for (std::size_t j = 0; j < kBfwMonths / 2; ++j) {
        const std::size_t at = kBfwHistoryEnd - 3 * (j + 1);
        months[2 * j] = ((p[at + 1] & 0x0Fu) << 8) | p[at + 2];
        months[2 * j + 1] = ((p[at + 1] >> 4) << 8) | p[at];
    }
    for (std::size_t m = 0; m < kBfwMonths; ++m) {
        readings.push_back(
            number("prev_" + two_digits(static_cast<unsigned>(m + 1)) + "_hca", decimal_text(months[m], 0)));
    }
    readings.push_back(date("meter_date", *device_date));
    return readings;
}

}  // namespace vovudiza
