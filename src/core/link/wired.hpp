// Wired M-Bus link-layer frames: single character, short, long and control.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace vovudiza {

struct FrameError {
    enum class Kind : std::uint8_t {
        EmptyData,
        InvalidStartByte,
        InvalidStopByte,
        WrongLengthIndication,
        LengthShort,
        LengthShorterThanSix,
        WrongLength,
        WrongCrc,
        WrongChecksum,
        InvalidControlInformation,
        InvalidFunction,
    };
    Kind kind = Kind::EmptyData;
    std::uint64_t expected = 0;  // also LengthShorterThanSix's length, the byte of the byte variants
    std::uint64_t actual = 0;

    std::string message() const;  // "Wrong checksum, expected: 88, actual: 89"
};

struct LinkFunction {
    enum class Kind : std::uint8_t { SndNke, SndUd, SndNr, ReqUd1, ReqUd2, RspUd };
    Kind kind = Kind::SndNr;
    bool flag1 = false;  // PRM / FCB / ACD
    bool flag2 = false;  // DFC
    void append_text(std::string& out) const;
};

struct LinkAddress {
    std::uint8_t byte = 0;
    void append_text(std::string& out) const;
};

enum class WiredFrameKind : std::uint8_t { SingleCharacter, Short, Long, Control };
std::string_view wired_frame_kind_text(WiredFrameKind kind);

struct WiredFrame {
    WiredFrameKind kind = WiredFrameKind::SingleCharacter;
    std::optional<LinkFunction> function;
    std::optional<LinkAddress> address;
    ByteSpan payload;  // long and control frames: from offset 6 up to the checksum
};

std::expected<LinkFunction, FrameError> decode_control_field(std::uint8_t c);
LinkAddress decode_address(std::uint8_t a);
std::expected<void, FrameError> wired_checksum_ok(ByteSpan from_c_to_end);
std::expected<WiredFrame, FrameError> parse_wired_frame(ByteSpan frame);

}  // namespace vovudiza
