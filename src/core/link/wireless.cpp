// Wireless M-Bus link layer: block CRCs of frame format A, link header, trailing CRC of format B.
#include "core/link/wireless.hpp"

#include <algorithm>
#include <array>

namespace vovudiza {
namespace {

// Generator polynomial of CRC-16/EN-13757; the static_assert on the "123456789" check text below
// tests the table and crc16 together at compile time.
constexpr std::uint16_t kCrcPolynomial = 0x3D65;
// Largest input strip_format_a_crc accepts; a longer frame yields nothing.
constexpr std::size_t kMaxFrame = 512;
// Longest data block tried before a CRC pair in format A.
constexpr std::size_t kMaxBlock = 16;
// Format B: the first block runs to byte 125, its CRC stands at 126-127.
constexpr std::size_t kFormatBFirstBlock = 126;
// A one-byte L field makes L + 1 at most 256, so a longer input cannot be a format-B frame.
constexpr std::size_t kFormatBMaxFrame = 256;

// MSB-first lookup table: entry i is the register after shifting byte i through eight steps of the
// polynomial, so crc16 handles a whole byte per lookup.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ kCrcPolynomial)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = make_crc_table();

// The register's high byte XOR the next input byte indexes the table, and the register shifts left
// by eight. It starts at 0 and is inverted at the end, so empty input gives 0xFFFF.
constexpr std::uint16_t crc16(ByteSpan bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
    }
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

constexpr std::array<std::uint8_t, 9> kCheckText{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc16(kCheckText) == 0xC2B7, "CRC-16/EN-13757 check value");

// The high byte comes first, the order in which block CRCs are sent.
std::uint16_t read_u16_be(ByteSpan b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// True when the n bytes at `at` are followed by their own CRC. Caller guarantees at + n + 2 <= size.
bool block_crc_matches(ByteSpan frame, std::size_t at, std::size_t n) {
    return crc16(frame.subspan(at, n)) == read_u16_be(frame, at + n);
}

WirelessFrameError fail(WirelessFrameError::Kind kind) { return WirelessFrameError{kind}; }

}  // namespace

// Public entry to the table-driven crc16.
std::uint16_t frame_crc16(ByteSpan bytes) { return crc16(bytes); }

bool wired_reading_stands(const std::expected<WiredFrame, FrameError>& wired, ByteSpan frame) {
    if (!wired) return false;
    // A failed wired parse never stands. Any wired kind other than a single character, or a
    // one-byte frame, keeps the wired reading without a wireless attempt.
    if (wired->kind != WiredFrameKind::SingleCharacter || frame.size() < 2) return true;
    // When format-A or format-B CRCs can be stripped, only the stripped frame is tried. Otherwise
    // the raw frame is tried, which covers single-CRC format B.
    if (const auto stripped = strip_block_crcs(frame)) return !parse_wireless_frame(*stripped);
    return !parse_wireless_frame(frame);
}

std::string WirelessFrameError::diagnostic() const {
    std::string out = "WirelessFrameError(";
    switch (kind) {
        case Kind::EmptyData: out.append("EmptyData"); break;
        case Kind::TooShort: out.append("TooShort"); break;
        case Kind::InvalidManufacturerCode:
            out.append("InvalidManufacturerCode { code: ");
            append_decimal(out, code);
            out.append(" }");
            break;
        case Kind::WrongLength:
            out.append("WrongLength { expected: ");
            append_decimal(out, expected);
            out.append(", actual: ");
            append_decimal(out, actual);
            out.append(" }");
            break;
    }
    out.push_back(')');
    return out;
}

// The 10-byte header must carry its CRC. After that, each block is found greedily: lengths from
// min(remaining - 2, 16) down to 1 are tried, and the first one followed by its own CRC is taken.
// Example: a 37-byte frame of header, CRC, 16 data, CRC, 5 data, CRC gives offsets 10, 28 and 35,
// and a 31-byte result with L = 30.
std::optional<Bytes> strip_format_a_crc(ByteSpan frame, std::vector<std::size_t>* crc_offsets) {
    // The header and its CRC are the least that can hold a format-A frame.
    if (frame.size() < kWirelessLinkHeaderSize + 2 || frame.size() > kMaxFrame) return std::nullopt;
    if (!block_crc_matches(frame, 0, kWirelessLinkHeaderSize)) return std::nullopt;
    if (crc_offsets != nullptr) crc_offsets->push_back(kWirelessLinkHeaderSize);

    Bytes out;
    out.reserve(frame.size());
    out.insert(out.end(), frame.begin(), frame.begin() + kWirelessLinkHeaderSize);
    std::size_t pos = kWirelessLinkHeaderSize + 2;
    while (pos < frame.size()) {
        const std::size_t remaining = frame.size() - pos;
        std::size_t taken = 0;
        // Fewer than three bytes cannot hold one data byte and a CRC, so they fall to the
        // copy-as-received branch.
        if (remaining >= 3) {
            // Longest block first: the last block of a frame may be shorter than 16.
            for (std::size_t n = std::min(remaining - 2, kMaxBlock); n >= 1; --n) {
                if (block_crc_matches(frame, pos, n)) {
                    taken = n;
                    break;
                }
            }
        }
        if (taken == 0) {
            // A block whose CRC does not match ends the removal; the rest stays as received.
            out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.end());
            break;
        }
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(pos),
                   frame.begin() + static_cast<std::ptrdiff_t>(pos + taken));
        if (crc_offsets != nullptr) crc_offsets->push_back(pos + taken);
        pos += taken + 2;
    }
    // The L field of format A counts the CRCs; rewrite it for the stripped frame.
    out[0] = static_cast<std::uint8_t>(out.size() - 1);
    return out;
}

// L must equal size - 1. Bytes 0-125 are checked against 126-127, and bytes 128 up to size - 3
// against the last two. Example: a 140-byte frame checks 10 bytes at 128-137 against 138-139,
// reports offsets 126 and 138, and returns 136 bytes with L = 135.
std::optional<Bytes> strip_format_b_crcs(ByteSpan frame, std::vector<std::size_t>* crc_offsets) {
    // At least one byte in the second block; L counts everything after itself.
    constexpr std::size_t second = kFormatBFirstBlock + 2;
    // 131 bytes is the first block, its CRC, one data byte and the final CRC.
    if (frame.size() < second + 3 || frame.size() > kFormatBMaxFrame) return std::nullopt;
    if (static_cast<std::size_t>(frame[0]) + 1 != frame.size()) return std::nullopt;
    if (!block_crc_matches(frame, 0, kFormatBFirstBlock)) return std::nullopt;
    if (!block_crc_matches(frame, second, frame.size() - second - 2)) return std::nullopt;
    if (crc_offsets != nullptr) {
        crc_offsets->push_back(kFormatBFirstBlock);
        crc_offsets->push_back(frame.size() - 2);
    }
    Bytes out;
    out.reserve(frame.size() - 4);
    out.insert(out.end(), frame.begin(), frame.begin() + kFormatBFirstBlock);
    out.insert(out.end(), frame.begin() + second, frame.end() - 2);
    out[0] = static_cast<std::uint8_t>(out.size() - 1);
    return out;
}

// format_a is false unless format A was removed.
std::optional<Bytes> strip_block_crcs(ByteSpan frame, std::vector<std::size_t>* crc_offsets, bool* format_a) {
    if (format_a != nullptr) *format_a = false;
    if (auto stripped = strip_format_a_crc(frame, crc_offsets)) {
        if (format_a != nullptr) *format_a = true;
        return stripped;
    }
    // The vector is emptied before format B, including anything the caller had put in it, so it
    // holds only format B's offsets.
    if (crc_offsets != nullptr) crc_offsets->clear();
    return strip_format_b_crcs(frame, crc_offsets);
}

std::expected<WirelessLinkHeader, WirelessFrameError> parse_wireless_frame(ByteSpan frame) {
    using Kind = WirelessFrameError::Kind;
    if (frame.empty()) return std::unexpected(fail(Kind::EmptyData));
    // For frames of 4 to 7 bytes, a bad manufacturer code is reported ahead of TooShort.
    if (frame.size() < 4) return std::unexpected(fail(Kind::TooShort));

    WirelessLinkHeader header;
    header.manufacturer_raw = read_u16_le(frame, 2);
    auto manufacturer = decode_manufacturer_code(header.manufacturer_raw);
    if (!manufacturer) {
        WirelessFrameError error = fail(Kind::InvalidManufacturerCode);
        error.code = header.manufacturer_raw;
        return std::unexpected(error);
    }
    header.manufacturer = *manufacturer;

    if (frame.size() < 8) return std::unexpected(fail(Kind::TooShort));
    // Some makers print hexadecimal ids: such an id is kept as received, not refused.
    const std::uint32_t raw_id = read_u32_le(frame, 4);
    if (auto id = decode_identification_number(raw_id)) {
        header.identification_number = *id;
    } else {
        header.identification_number = raw_id;
        header.identification_is_bcd = false;
    }

    // Byte 10, the CI field, is needed for the device-type choice below.
    if (frame.size() < kWirelessLinkHeaderSize + 1) return std::unexpected(fail(Kind::TooShort));
    header.version = frame[8];
    // CI 0xA0-0xAF carry the device type in the high nibble of the type byte.
    const bool nibble_device_type = (frame[kWirelessLinkHeaderSize] & 0xF0) == 0xA0;
    header.device_type =
        device_type_from_byte(nibble_device_type ? static_cast<std::uint8_t>(frame[9] >> 4) : frame[9]);

    const std::size_t expected = static_cast<std::size_t>(frame[0]) + 1;
    if (expected != frame.size()) {
        WirelessFrameError error = fail(Kind::WrongLength);
        error.expected = expected;
        error.actual = frame.size();
        return std::unexpected(error);
    }

    // Single-block format B: L counts a CRC over everything before it.
    std::size_t payload_end = frame.size();
    // The L check has already passed, so this only decides whether the last two bytes belong to
    // the payload.
    if (frame.size() >= kWirelessLinkHeaderSize + 2 && block_crc_matches(frame, 0, frame.size() - 2)) {
        payload_end = frame.size() - 2;
    }

    header.c_field = frame[1];
    // function stays empty when the control field does not decode; c_field still keeps the raw
    // byte.
    if (auto function = decode_control_field(header.c_field)) header.function = *function;
    // The payload views the caller's frame bytes, which must outlive the header.
    header.payload = frame.subspan(kWirelessLinkHeaderSize, payload_end - kWirelessLinkHeaderSize);
    return header;
}

}  // namespace vovudiza
