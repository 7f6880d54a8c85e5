/*
 * Parses wired M-Bus link frames and turns their parts into text. parse_wired_frame picks the
 * frame kind from the first byte, then checks the checksum, length and stop byte. It decodes C and
 * A through decode_control_field and decode_address. Every failure comes back as a FrameError,
 * whose message takes its wording from kFrameErrors by kind. The returned payload is a view into
 * the caller's bytes, so those must outlive the frame.
 */
#include "core/link/wired.hpp"

#include <array>

namespace vovudiza {

namespace {

// The wording of one FrameError kind, and which of its numbers follow that text.
struct FrameErrorText {
    std::string_view display;  // text before the fields
    enum class Fields : std::uint8_t { None, Length, ExpectedActual, Byte } fields;
};

// One row per FrameError::Kind, in its order.
constexpr std::array<FrameErrorText, 11> kFrameErrors{{
    {"Data is empty", FrameErrorText::Fields::None},
    {"Invalid start byte", FrameErrorText::Fields::None},
    {"Invalid stop byte", FrameErrorText::Fields::None},
    {"Wrong length indication", FrameErrorText::Fields::None},
    {"Length mismatch", FrameErrorText::Fields::None},
    {"Length is shorter than six: ", FrameErrorText::Fields::Length},
    {"Wrong length, expected: ", FrameErrorText::Fields::ExpectedActual},
    {"Wrong CRC, expected: ", FrameErrorText::Fields::ExpectedActual},
    {"Wrong checksum, expected: ", FrameErrorText::Fields::ExpectedActual},
    {"Invalid control information: ", FrameErrorText::Fields::Byte},
    {"Invalid function: ", FrameErrorText::Fields::Byte},
}};

// C byte → function, the complete list of accepted values.
struct ControlFieldRow {
    std::uint8_t c;
    LinkFunction function;
};

// Searched linearly by decode_control_field. For RSP_UD the 0x20 bit gives ACD and the 0x10 bit
// gives DFC. For SND_UD and the requests the 0x20 bit gives FCB, so 0x73 is SND_UD with FCB set.
constexpr std::array<ControlFieldRow, 12> kControlFields{{
    {0x08, {LinkFunction::Kind::RspUd, false, false}},
    {0x18, {LinkFunction::Kind::RspUd, false, true}},
    {0x28, {LinkFunction::Kind::RspUd, true, false}},
    {0x38, {LinkFunction::Kind::RspUd, true, true}},
    {0x40, {LinkFunction::Kind::SndNke, false, false}},
    {0x44, {LinkFunction::Kind::SndNr, false, false}},
    {0x53, {LinkFunction::Kind::SndUd, false, false}},
    {0x73, {LinkFunction::Kind::SndUd, true, false}},
    {0x5A, {LinkFunction::Kind::ReqUd1, false, false}},
    {0x7A, {LinkFunction::Kind::ReqUd1, true, false}},
    {0x5B, {LinkFunction::Kind::ReqUd2, false, false}},
    {0x7B, {LinkFunction::Kind::ReqUd2, true, false}},
}};

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

FrameError error(FrameError::Kind kind, std::uint64_t expected = 0, std::uint64_t actual = 0) {
    return FrameError{kind, expected, actual};
}

}  // namespace

// Indexes kFrameErrors by the kind's value, so the table's rows must stay in the enum's order.
// Kinds with Length or Byte fields print only expected.
std::string FrameError::message() const {
    const auto& row = kFrameErrors[static_cast<std::size_t>(kind)];
    std::string out(row.display);
    switch (row.fields) {
        case FrameErrorText::Fields::None: break;
        case FrameErrorText::Fields::Length:
        case FrameErrorText::Fields::Byte: append_decimal(out, expected); break;
        case FrameErrorText::Fields::ExpectedActual:
            append_decimal(out, expected);
            out.append(", actual: ");
            append_decimal(out, actual);
            break;
    }
    return out;
}

// flag1 is labelled PRM for SND_NKE, FCB for SND_UD and the requests, and ACD for RSP_UD; SND_NR
// prints no flags.
void LinkFunction::append_text(std::string& out) const {
    switch (kind) {
        case Kind::SndNke: out.append("SND_NKE (PRM: ").append(bool_text(flag1)).push_back(')'); break;
        case Kind::SndUd: out.append("SND_UD (FCB: ").append(bool_text(flag1)).push_back(')'); break;
        case Kind::SndNr: out.append("SND_NR"); break;
        case Kind::ReqUd1: out.append("REQ_UD1 (FCB: ").append(bool_text(flag1)).push_back(')'); break;
        case Kind::ReqUd2: out.append("REQ_UD2 (FCB: ").append(bool_text(flag1)).push_back(')'); break;
        case Kind::RspUd:
            out.append("RSP_UD (ACD: ").append(bool_text(flag1)).append(", DFC: ").append(bool_text(flag2));
            out.push_back(')');
            break;
    }
}

// 0x00 and 0xFD to 0xFF have names of their own; any other byte is printed as a primary address
// number.
void LinkAddress::append_text(std::string& out) const {
    switch (byte) {
        case 0x00: out.append("Uninitalized"); break;
        case 0xFD: out.append("Secondary"); break;
        case 0xFE: out.append("Broadcast (Reply Required: true)"); break;
        case 0xFF: out.append("Broadcast (Reply Required: false)"); break;
        default:
            out.append("Primary (");
            append_decimal(out, byte);
            out.push_back(')');
    }
}

std::string_view wired_frame_kind_text(WiredFrameKind kind) {
    switch (kind) {
        case WiredFrameKind::SingleCharacter: return "single_character";
        case WiredFrameKind::Short: return "short";
        case WiredFrameKind::Long: return "long";
        case WiredFrameKind::Control: return "control";
    }
    // Reached only for a value outside the enumerators.
    return "long";
}

// An unknown C byte gives InvalidFunction, with the byte carried in expected.
std::expected<LinkFunction, FrameError> decode_control_field(std::uint8_t c) {
    for (const auto& row : kControlFields) {
        if (row.c == c) return row.function;
    }
    return std::unexpected(error(FrameError::Kind::InvalidFunction, c));
}

LinkAddress decode_address(std::uint8_t a) { return LinkAddress{a}; }

// run starts at the C field and ends with the checksum, then the stop byte. The checksum is the
// 8-bit wrapping sum of every byte before it. Example: C 0x53 and A 0xFE sum to 0x151, so 0x51 is
// expected.
std::expected<void, FrameError> wired_checksum_ok(ByteSpan run) {
    if (run.size() < 2) return std::unexpected(error(FrameError::Kind::LengthShort));
    const std::uint8_t expected = run[run.size() - 2];
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 2 < run.size(); ++i) sum = static_cast<std::uint8_t>(sum + run[i]);
    if (sum != expected) return std::unexpected(error(FrameError::Kind::WrongChecksum, expected, sum));
    return {};
}

std::expected<WiredFrame, FrameError> parse_wired_frame(ByteSpan frame) {
    using Kind = FrameError::Kind;
    if (frame.empty()) return std::unexpected(error(Kind::EmptyData));
    // A single 0xE5 acknowledgement is accepted whatever bytes follow it.
    if (frame[0] == 0xE5) return WiredFrame{WiredFrameKind::SingleCharacter, std::nullopt, std::nullopt, {}};
    if (frame.size() <= 2) return std::unexpected(error(Kind::LengthShort));

    if (frame[0] == 0x10) {
        // The checksum is taken at length-2 before the length itself is checked.
        if (auto ok = wired_checksum_ok(frame.subspan(1)); !ok) return std::unexpected(ok.error());
        // A short frame is 0x10, C, A, checksum, 0x16; a wrong size and a wrong stop byte both
        // report LengthShort.
        if (frame.size() != 5 || frame[4] != 0x16) return std::unexpected(error(Kind::LengthShort));
        auto function = decode_control_field(frame[1]);
        if (!function) return std::unexpected(function.error());
        return WiredFrame{WiredFrameKind::Short, *function, decode_address(frame[2]), {}};
    }

    if (frame[0] == 0x68) {
        // Four bytes are needed before subspan(4) can be taken.
        if (frame.size() == 3) return std::unexpected(error(Kind::LengthShort));
        if (auto ok = wired_checksum_ok(frame.subspan(4)); !ok) return std::unexpected(ok.error());
        // L counts C through the last data byte, so the frame is L plus six bytes: 68 L L 68, then
        // L bytes, the checksum and the stop byte. Example: L = 3 gives 9 bytes and a one-byte
        // payload starting at CI.
        if (frame[1] != frame[2] || frame.size() != static_cast<std::size_t>(frame[1]) + 6) {
            return std::unexpected(error(Kind::WrongLengthIndication));
        }
        if (frame.back() != 0x16) return std::unexpected(error(Kind::InvalidStopByte));
        const std::uint8_t c = frame[4];
        // C 0x53 is reported as a control frame rather than a long one, with SND_UD and FCB
        // cleared.
        if (c == 0x53) {
            if (frame.size() < 8) return std::unexpected(error(Kind::LengthShort));
            return WiredFrame{WiredFrameKind::Control, LinkFunction{LinkFunction::Kind::SndUd, false, false},
                              decode_address(frame[5]), frame.subspan(6, frame.size() - 8)};
        }
        auto function = decode_control_field(c);
        if (!function) return std::unexpected(function.error());
        // Eight bytes is the four-byte header plus C, A, checksum and stop; the payload may then
        // be empty.
        if (frame.size() <= 7) return std::unexpected(error(Kind::LengthShort));
        return WiredFrame{WiredFrameKind::Long, *function, decode_address(frame[5]),
                          frame.subspan(6, frame.size() - 8)};
    }

    return std::unexpected(error(Kind::InvalidStartByte));
}

}  // namespace vovudiza
