// Diehl PRIOS water meters (IZAR and its kin): manufacturer CI 0xA0..0xA7, three status
// bytes, then a payload scrambled by a 32-bit LFSR seeded from a key word and the header.
#include <algorithm>
#include <array>
#include <string>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload_fields.hpp"

namespace vovudiza {

namespace {

constexpr std::uint16_t kSap = 0x4C30;  // its meters carry a meter number in the address
constexpr std::uint8_t kCheckByte = 0x4B;
// Status bytes A, B, C and one unknown byte precede the scrambled bytes.
constexpr std::size_t kScrambledAt = 4;
// The check byte, total (4), billing volume (4) and billing date (2).
constexpr std::size_t kTotalOnly = 5;
constexpr std::size_t kWithBilling = 11;

std::uint32_t be32(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

// Descrambles the first bytes of `scrambled` into `out` with one key word; false when
// the check byte does not come out (a wrong key, 255 times in 256).
bool descramble(std::uint32_t key_word, const std::array<std::uint8_t, 12>& header, ByteSpan scrambled,
                std::span<std::uint8_t> out) {
    std::uint32_t s = key_word ^ be32(&header[0]) ^ be32(&header[4]) ^ be32(&header[8]);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (int clock = 0; clock < 8; ++clock) {
            const std::uint32_t bit = ((s >> 1) ^ (s >> 2) ^ (s >> 11) ^ (s >> 31)) & 1U;
            s = (s << 1) | bit;
        }
        out[i] = static_cast<std::uint8_t>(scrambled[i] ^ (s & 0xFF));
        if (i == 0 && out[0] != kCheckByte) return false;
    }
    return true;
}

// An 8-byte key word from the first half of a key.
std::uint32_t key_word_of(const SecretKey& key) { return be32(key.data()) ^ be32(key.data() + 4); }

// Alarm bits of the three status bytes read as one little-endian number, by token name
// (so that the text comes out sorted).
struct AlarmBit {
    std::string_view token;
    std::uint8_t bit;
};
constexpr std::array<AlarmBit, 11> kAlarmBits{{
    {"BACK_FLOW", 23},
    {"LEAKAGE", 15},
    {"MECHANICAL_FRAUD", 17},
    {"METER_BLOCKED", 13},
    {"OVERFLOW", 21},
    {"PREV_LEAKAGE", 14},
    {"PREV_MECHANICAL_FRAUD", 16},
    {"PREV_SENSOR_FRAUD", 18},
    {"SENSOR_FRAUD", 19},
    {"SUBMARINE", 20},
    {"UNDERFLOW", 22},
}};
static_assert(std::ranges::is_sorted(kAlarmBits, {}, &AlarmBit::token));

std::string status_text(std::uint32_t status) {
    std::string text;
    for (const AlarmBit& alarm : kAlarmBits) {
        if ((status >> alarm.bit & 1U) == 0) continue;
        if (!text.empty()) text.push_back(' ');
        text += alarm.token;
    }
    return text.empty() ? std::string("OK") : text;
}

// A type G date with the meter's roll-over of impossible values.
payload::CivilDate billing_date(std::uint8_t low, std::uint8_t high) {
    const std::int32_t year7 = ((high & 0xF0) >> 1) | ((low & 0xE0) >> 5);
    return payload::rolled_date(year7 > 80 ? 1900 + year7 : 2000 + year7, high & 0x0F, low & 0x1F);
}

// The six address bytes of a SAP meter are its printed meter number.
void add_sap_meter_number(ByteSpan frame, Readings& readings) {
    const std::uint32_t number = ((frame[7] & 0x03U) << 24) | (static_cast<std::uint32_t>(frame[6]) << 16) |
                                 (static_cast<std::uint32_t>(frame[5]) << 8) | frame[4];
    std::string digits = std::to_string(number);
    digits.insert(0, 8 - std::min<std::size_t>(8, digits.size()), '0');
    const int yy = (digits[0] - '0') * 10 + (digits[1] - '0');
    const auto letter = [](unsigned value) { return static_cast<char>('@' + value); };
    std::string prefix;
    prefix.push_back(letter(((frame[9] & 0x0FU) << 1) | (frame[8] >> 7)));
    prefix += digits.substr(0, 2);
    prefix.push_back(letter((frame[8] & 0x7CU) >> 2));
    prefix.push_back(letter(((frame[8] & 0x03U) << 3) | (frame[7] >> 5)));
    readings.push_back(payload::text("prefix", std::move(prefix)));
    readings.push_back(payload::text("serial_number", digits.substr(2)));
    readings.push_back(payload::text("manufacture_year", std::to_string(yy > 70 ? 1900 + yy : 2000 + yy)));
}

}  // namespace

std::optional<PayloadIdentity> prios_address(ByteSpan frame, const PayloadIdentity& header) {
    if (frame.size() < 10) return std::nullopt;
    PayloadIdentity identity = header;
    if (header.manufacturer == kSap) {
        // The id stays where it is; the rest of the meter number is no version or type.
        identity.version = 0x00;
        identity.device_type = 0x07;
    } else {
        // Sent as version, type, id0..id3.
        identity.version = frame[4];
        identity.device_type = frame[5];
        identity.id = read_u32_le(frame, 6);
    }
    return identity;
}

PayloadResult decode_prios(const PayloadInput& input) {
    const ByteSpan frame = input.frame;
    const ByteSpan payload = input.payload;
    if (frame.size() < 10 || payload.size() < kScrambledAt + 1) return std::unexpected(PayloadError::TooShort);
    const ByteSpan scrambled = payload.subspan(kScrambledAt);
    const std::size_t length = scrambled.size();
    if (length != kTotalOnly && length < kWithBilling) return std::unexpected(PayloadError::TooShort);

    // The seed covers the address as sent, the CI and the three status bytes.
    std::array<std::uint8_t, 12> header{};
    std::copy_n(frame.begin() + 2, 8, header.begin());
    header[8] = input.ci;
    std::copy_n(payload.begin(), 3, header.begin() + 9);

    // The meter's own key alone when it has one, else the configured key words in order.
    std::array<std::uint8_t, kWithBilling> d{};
    const std::span<std::uint8_t> decoded(d.data(), std::min(length, kWithBilling));
    bool found = false;
    if (input.key != nullptr) {
        found = descramble(key_word_of(*input.key), header, scrambled, decoded);
    } else if (input.settings != nullptr) {
        for (const SecretKey& key : input.settings->prios_keys) {
            if ((found = descramble(key_word_of(key), header, scrambled, decoded))) break;
        }
    }
    if (!found) {
        const bool tried = input.key != nullptr || (input.settings != nullptr && !input.settings->prios_keys.empty());
        return std::unexpected(tried ? PayloadError::BadCheck : PayloadError::NeedsKey);
    }

    const std::uint8_t a = payload[0];
    const std::uint8_t b = payload[1];
    const std::uint8_t c = payload[2];
    Readings readings;
    readings.push_back(payload::number("total_m3", read_u32_le(d, 1), -3));
    if (length >= kWithBilling) {
        readings.push_back(payload::number("target_m3", read_u32_le(d, 5), -3));
        readings.push_back(payload::date("target_date", billing_date(d[9], d[10])));
    }
    readings.push_back(payload::number("remaining_battery_life_y", (b & 0x1F) * 5, -1));
    readings.push_back(payload::number("transmit_period_s", std::int64_t{1} << ((a & 0x0F) + 2), 0));
    readings.push_back(payload::text("status", status_text((static_cast<std::uint32_t>(c) << 16) | (b << 8) | a)));
    if (input.identity.manufacturer == kSap) add_sap_meter_number(frame, readings);
    return readings;
}

}  // namespace vovudiza
