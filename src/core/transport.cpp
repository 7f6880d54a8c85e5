#include "core/transport.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

namespace vovudiza {

namespace {

using ErrorKind = ApplicationLayerError::Kind;

constexpr std::array<std::string_view, 5> kApplicationErrorTexts{{
    "Missing control information",
    "Invalid control information: ",
    "Invalid identification number: ",
    "Insufficient data",
    "Unimplemented feature: ",
}};

constexpr std::uint8_t kModeAesCbcIvZero = 7;

// CI values that are recognised but not decoded, with their full feature text.
struct UnimplementedCi {
    std::uint8_t ci;
    std::string_view feature;
};

constexpr std::array<UnimplementedCi, 48> kUnimplementedCis{{
    {0x51, "SendData control information"},
    {0x52, "SelectSlave control information"},
    {0x54, "SynchronizeSlave control information"},
    {0x5A, "DataSentWithShortTransportLayer control information"},
    {0x5B, "DataSentWithLongTransportLayer control information"},
    {0x60, "CosemDataWithLongTransportLayer control information"},
    {0x61, "CosemDataWithShortTransportLayer control information"},
    {0x64, "ObisDataReservedLongTransportLayer control information"},
    {0x65, "ObisDataReservedShortTransportLayer control information"},
    {0x69, "ApplicationLayerFormatFrameNoTransport control information"},
    {0x6A, "ApplicationLayerFormatFrameShortTransport control information"},
    {0x6B, "ApplicationLayerFormatFrameLongTransport control information"},
    {0x6C, "ClockSyncAbsolute control information"},
    {0x6D, "ClockSyncRelative control information"},
    {0x6E, "ApplicationErrorShortTransport control information"},
    {0x6F, "ApplicationErrorLongTransport control information"},
    {0x70, "SendErrorStatus control information"},
    {0x71, "SendAlarmStatus control information"},
    {0x74, "AlarmShortTransport control information"},
    {0x75, "AlarmLongTransport control information"},
    {0x79, "ApplicationLayerCompactFrameNoTransport control information"},
    {0x7B, "ApplicationLayerCompactFrameShortTransport control information"},
    {0x7C, "CosemApplicationLayerLongTransport control information"},
    {0x7D, "CosemApplicationLayerShortTransport control information"},
    {0x7E, "ObisApplicationLayerReservedLongTransport control information"},
    {0x7F, "ObisApplicationLayerReservedShortTransport control information"},
    {0x80, "TransportLayerLongReadoutToMeter control information"},
    {0x81, "NetworkLayerData control information"},
    {0x82, "FutureUse control information"},
    {0x83, "NetworkManagementApplication control information"},
    {0x84, "TransportLayerCompactFrame control information"},
    {0x85, "TransportLayerFormatFrame control information"},
    {0x89, "NetworkManagementDataReserved control information"},
    {0x8A, "TransportLayerShortMeterToReadout control information"},
    {0x8B, "TransportLayerLongMeterToReadout control information"},
    {0xB1, "OutputRAMContent control information"},
    {0xB2, "WriteRAMContent control information"},
    {0xB3, "StartCalibrationTestMode control information"},
    {0xB4, "ReadEEPROM control information"},
    {0xB6, "StartSoftwareTest control information"},
    {0xB8, "SetBaudRate300 control information"},
    {0xB9, "SetBaudRate600 control information"},
    {0xBA, "SetBaudRate1200 control information"},
    {0xBB, "SetBaudRate2400 control information"},
    {0xBC, "SetBaudRate4800 control information"},
    {0xBD, "SetBaudRate9600 control information"},
    {0xBE, "SetBaudRate19200 control information"},
    {0xBF, "SetBaudRate38400 control information"},
}};

// Looked up by binary search, so rows must be strictly ascending.
consteval bool strictly_ascending() {
    for (std::size_t i = 1; i < kUnimplementedCis.size(); ++i) {
        if (kUnimplementedCis[i - 1].ci >= kUnimplementedCis[i].ci) return false;
    }
    return true;
}
static_assert(strictly_ascending());

constexpr std::string_view kHashProcedureFeature = "HashProcedure control information";

constexpr bool is_hash_procedure(std::uint8_t ci) { return ci >= 0x91 && ci <= 0x97; }

ApplicationLayerError error(ErrorKind kind) {
    ApplicationLayerError e;
    e.kind = kind;
    return e;
}

ApplicationLayerError invalid_identification(const InvalidIdentificationNumber& invalid) {
    ApplicationLayerError e;
    e.kind = ErrorKind::IdentificationNumberError;
    for (std::size_t i = 0; i < e.digits.size(); ++i) e.digits[i] = static_cast<std::uint8_t>(invalid.raw >> (8 * i));
    e.number = invalid.number;
    return e;
}

ApplicationLayerError unimplemented(std::string_view feature) {
    ApplicationLayerError e;
    e.kind = ErrorKind::Unimplemented;
    e.feature = feature;
    return e;
}

ApplicationLayerError invalid_control_information(std::uint8_t ci) {
    ApplicationLayerError e;
    e.kind = ErrorKind::InvalidControlInformation;
    e.byte = ci;
    return e;
}

std::expected<TransportHeader, ApplicationLayerError> parse_application_reset(ByteSpan data) {
    if (data.size() < 2) return std::unexpected(error(ErrorKind::InsufficientData));
    return ApplicationReset{static_cast<std::uint8_t>(data[1] & 0x0F), data[1]};
}

std::expected<TransportHeader, ApplicationLayerError> parse_long(ByteSpan data, bool msb_first) {
    if (data.size() < 5) return std::unexpected(error(ErrorKind::InsufficientData));
    std::uint32_t raw_id = read_u32_le(data, 1);
    if (msb_first) raw_id = std::byteswap(raw_id);
    if (data.size() < kLongHeaderSize) return std::unexpected(error(ErrorKind::InsufficientData));

    LongHeader header;
    // A hexadecimal id is kept as received, as in the link header.
    if (auto id = decode_identification_number(raw_id)) {
        header.identification_number = *id;
    } else {
        header.identification_number = raw_id;
        header.identification_is_bcd = false;
    }
    header.manufacturer_raw = read_u16_le(data, 5);
    if (auto code = decode_manufacturer_code(header.manufacturer_raw)) header.manufacturer = *code;
    header.version = data[7];
    header.device_type = device_type_from_byte(data[8]);
    header.access_number = data[9];
    header.status = data[10];
    header.configuration = read_u16_le(data, 11);
    header.msb_first = msb_first;
    header.payload = data.subspan(kLongHeaderSize);
    return header;
}

std::expected<TransportHeader, ApplicationLayerError> parse_fixed(ByteSpan data) {
    // Field by field, so that a bad BCD field is reported before a short input behind it.
    auto bcd_at = [&](std::size_t at) -> std::expected<std::uint32_t, ApplicationLayerError> {
        if (data.size() < at + 4) return std::unexpected(error(ErrorKind::InsufficientData));
        auto number = decode_identification_number(read_u32_le(data, at));
        if (!number) return std::unexpected(invalid_identification(number.error()));
        return *number;
    };

    FixedHeader header;
    auto id = bcd_at(1);
    if (!id) return std::unexpected(id.error());
    header.identification_number = *id;
    if (data.size() < 9) return std::unexpected(error(ErrorKind::InsufficientData));
    header.access_number = data[5];
    header.status = data[6];
    header.medium_unit = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
    auto counter1 = bcd_at(9);
    if (!counter1) return std::unexpected(counter1.error());
    header.counter1 = *counter1;
    auto counter2 = bcd_at(13);
    if (!counter2) return std::unexpected(counter2.error());
    header.counter2 = *counter2;
    return header;
}

std::expected<TransportHeader, ApplicationLayerError> parse_short(ByteSpan data) {
    const std::size_t at = short_header_fields_at(data[0]);
    if (data.size() < at + kShortHeaderFieldsSize) return std::unexpected(error(ErrorKind::InsufficientData));
    ShortHeader header;
    header.access_number = data[at];
    header.status = data[at + 1];
    header.configuration = read_u16_le(data, at + 2);
    header.payload = data.subspan(at + kShortHeaderFieldsSize);
    return header;
}

std::expected<TransportHeader, ApplicationLayerError> parse_ell_ii_iii(ByteSpan data, EllKind kind) {
    const std::size_t size = kind == EllKind::II ? kEllIISize : kEllIIISize;
    if (data.size() < size) return std::unexpected(error(ErrorKind::InsufficientData));

    EllHeader header;
    header.ell.kind = kind;
    header.ell.communication_control = data[1];
    header.ell.access_number = data[2];
    std::size_t at = 3;
    if (kind == EllKind::III) {
        header.ell.receiver_manufacturer = read_u16_le(data, at);
        std::array<std::uint8_t, 6> address{};
        std::copy_n(data.begin() + at + 2, address.size(), address.begin());
        header.ell.receiver_address = address;
        at += 8;
    }
    std::array<std::uint8_t, 4> session{};
    std::copy_n(data.begin() + at, session.size(), session.begin());
    header.ell.session_number = session;
    header.ell.payload_crc = read_u16_le(data, at + 4);
    header.payload = data.subspan(size);
    header.protected_bytes = data.subspan(size - 2);
    return header;
}

std::expected<TransportHeader, ApplicationLayerError> parse_afl(ByteSpan data, LinkLayer link);

// A compact frame after a short (0x7B) or long (0x73) header of a wireless frame.
std::expected<TransportHeader, ApplicationLayerError> parse_compact_header(ByteSpan data) {
    auto result = data[0] == kCiCompactShort ? parse_short(data) : parse_long(data, false);
    if (!result) return result;
    std::visit(
        [](auto& h) {
            if constexpr (requires { h.compact; }) h.compact = true;
        },
        *result);
    return result;
}

// Every CI but the ELL I wrapper.
std::expected<TransportHeader, ApplicationLayerError> parse_plain(ByteSpan data, LinkLayer link) {
    if (data.empty()) return std::unexpected(error(ErrorKind::MissingControlInformation));
    const std::uint8_t ci = data[0];
    if (link == LinkLayer::Wireless && (ci == kCiCompactShort || ci == kCiCompactLong)) {
        return parse_compact_header(data);
    }
    switch (ci) {
        case kCiApplicationReset: return parse_application_reset(data);
        case kCiLong: return parse_long(data, false);
        case kCiLongMsbFirst: return parse_long(data, true);
        case kCiFixed:
        case kCiFixedAlt: return parse_fixed(data);
        case kCiNone: return NoHeader{std::nullopt, data.subspan(1), std::nullopt};
        case kCiEllII: return parse_ell_ii_iii(data, EllKind::II);
        case kCiEllIII: return parse_ell_ii_iii(data, EllKind::III);
        case kCiAfl: return parse_afl(data, link);
        default: break;
    }
    if (is_short_ci(ci)) return parse_short(data);
    if (is_hash_procedure(ci)) return std::unexpected(unimplemented(kHashProcedureFeature));
    const auto* row = std::ranges::lower_bound(kUnimplementedCis, ci, {}, &UnimplementedCi::ci);
    if (row != kUnimplementedCis.end() && row->ci == ci) return std::unexpected(unimplemented(row->feature));
    return std::unexpected(invalid_control_information(ci));
}

// ELL I wraps a short or long header (either behind an AFL), no header, or another ELL;
// the outermost CC/ACC win.
// Nested ELL I prefixes are walked in a loop so that hostile input cannot drive recursion.
std::expected<TransportHeader, ApplicationLayerError> parse_ell_i(ByteSpan data, LinkLayer link) {
    if (data.size() < kEllIPrefixSize) return std::unexpected(error(ErrorKind::InsufficientData));
    EllInfo ell;
    ell.kind = EllKind::I;
    ell.communication_control = data[1];
    ell.access_number = data[2];

    ByteSpan inner = data.subspan(kEllIPrefixSize);
    while (!inner.empty() && inner[0] == kCiEllI) {
        if (inner.size() < kEllIPrefixSize) return std::unexpected(error(ErrorKind::MissingControlInformation));
        inner = inner.subspan(kEllIPrefixSize);
    }
    auto result = parse_plain(inner, link);
    if (!result) return std::unexpected(error(ErrorKind::MissingControlInformation));

    if (auto* short_header = std::get_if<ShortHeader>(&*result)) {
        short_header->ell = ell;
        return *short_header;
    }
    if (auto* none = std::get_if<NoHeader>(&*result)) {
        none->ell = ell;
        return *none;
    }
    if (auto* long_header = std::get_if<LongHeader>(&*result)) {
        long_header->ell = ell;
        return *long_header;
    }
    if (auto* ell_header = std::get_if<EllHeader>(&*result)) {
        ShortHeader header;
        header.access_number = ell_header->ell.access_number;
        header.status = ell_header->ell.communication_control;
        header.configuration = 0;
        header.ell = ell;
        header.payload = ell_header->payload;
        return header;
    }
    return std::unexpected(error(ErrorKind::MissingControlInformation));
}

// Fields in wire order after FCL; each is read only when FCL announces it.
constexpr std::uint16_t kFclKeyInformation = 0x0200;
constexpr std::uint16_t kFclMac = 0x0400;
constexpr std::uint16_t kFclMessageCounter = 0x0800;
constexpr std::uint16_t kFclMessageLength = 0x1000;
constexpr std::uint16_t kFclMessageControl = 0x2000;

// The AFL, then the transport header behind it (which is never another AFL, so hostile
// input cannot nest them). Mode 7 behind an AFL carries the configuration extension byte.
std::expected<AflInfo, ApplicationLayerError> read_afl_fields(ByteSpan data) {
    if (data.size() < 2) return std::unexpected(error(ErrorKind::InsufficientData));
    const std::size_t length = data[1];
    if (data.size() < 2 + length) return std::unexpected(error(ErrorKind::InsufficientData));
    const ByteSpan fields = data.subspan(2, length);

    AflInfo afl;
    if (fields.size() < 2) {
        afl.problem = AflInfo::Problem::LengthMismatch;
    } else {
        afl.fragmentation_control = read_u16_le(fields, 0);
        const std::uint16_t fcl = afl.fragmentation_control;
        std::size_t at = 2;
        // Every field is read only when the announced fields fit the length byte.
        std::size_t needed = 2;
        if (fcl & kFclMessageControl) needed += 1;
        if (fcl & kFclKeyInformation) needed += 2;
        if (fcl & kFclMessageCounter) needed += 4;
        if (fcl & kFclMessageLength) needed += 2;
        if (needed <= fields.size()) {
            if (fcl & kFclMessageControl) afl.message_control = fields[at++];
            if (fcl & kFclKeyInformation) {
                afl.key_information = read_u16_le(fields, at);
                at += 2;
            }
            if (fcl & kFclMessageCounter) {
                afl.message_counter = read_u32_le(fields, at);
                at += 4;
            }
            if (fcl & kFclMessageLength) {
                afl.message_length = read_u16_le(fields, at);
                at += 2;
            }
        }
        std::optional<std::size_t> mac_length = std::size_t{0};
        if (fcl & kFclMac) mac_length = afl.message_control ? afl_mac_length(afl.authentication_type()) : std::nullopt;
        if (afl.message_control && !afl_mac_length(afl.authentication_type())) {
            afl.problem = AflInfo::Problem::ReservedAuthentication;
        } else if (!mac_length || needed + *mac_length != fields.size()) {
            afl.problem = AflInfo::Problem::LengthMismatch;
        } else {
            afl.mac = fields.subspan(at, *mac_length);
            // Fragment id 0 without more fragments is a whole message.
            if (afl.more_fragments() || afl.fragment_id() != 0) afl.problem = AflInfo::Problem::Fragmented;
        }
    }
    afl.authenticated = data.subspan(2 + length);
    return afl;
}

std::expected<TransportHeader, ApplicationLayerError> parse_afl(ByteSpan data, LinkLayer link) {
    auto fields = read_afl_fields(data);
    if (!fields) return std::unexpected(fields.error());
    AflInfo afl = *fields;
    const ByteSpan after = afl.authenticated;
    if (afl.problem != AflInfo::Problem::None) {
        afl.authenticated = {};
        NoHeader header;
        header.payload = after;
        header.afl = afl;
        return header;
    }

    if (after.empty()) return std::unexpected(error(ErrorKind::MissingControlInformation));
    if (after[0] == kCiAfl) return std::unexpected(error(ErrorKind::MissingControlInformation));
    auto result = parse_plain(after, link);
    if (!result) return result;
    const auto take_extension = [](auto& header) -> bool {
        if (security_mode_bits(header.configuration) != kModeAesCbcIvZero) return true;
        if (header.payload.empty()) return false;
        header.configuration_extension = header.payload[0];
        header.payload = header.payload.subspan(1);
        return true;
    };
    if (auto* short_header = std::get_if<ShortHeader>(&*result)) {
        short_header->afl = afl;
        if (!take_extension(*short_header)) return std::unexpected(error(ErrorKind::InsufficientData));
        return result;
    }
    if (auto* long_header = std::get_if<LongHeader>(&*result)) {
        long_header->afl = afl;
        if (!take_extension(*long_header)) return std::unexpected(error(ErrorKind::InsufficientData));
        return result;
    }
    if (auto* none = std::get_if<NoHeader>(&*result)) {
        none->afl = afl;
        return result;
    }
    return std::unexpected(error(ErrorKind::MissingControlInformation));
}

}  // namespace

std::expected<AflInfo, ApplicationLayerError> parse_afl_fields(ByteSpan data) { return read_afl_fields(data); }

std::optional<AflInfo> locate_afl(ByteSpan user_data) {
    ByteSpan inner = user_data;
    while (inner.size() >= kEllIPrefixSize && inner[0] == kCiEllI) inner = inner.subspan(kEllIPrefixSize);
    if (inner.empty() || inner[0] != kCiAfl) return std::nullopt;
    auto afl = read_afl_fields(inner);
    if (!afl) return std::nullopt;
    return *afl;
}

std::optional<std::size_t> afl_mac_length(std::uint8_t authentication_type) {
    switch (authentication_type) {
        case 0: return 0;
        case 3: return 2;
        case 4: return 4;
        case 5: return 8;
        case 6: return 12;
        case 7: return 16;
        case 8: return 12;
        default: return std::nullopt;
    }
}

void append_afl_authentication_text(std::string& out, std::uint8_t authentication_type) {
    const auto length = afl_mac_length(authentication_type);
    if (authentication_type == 0) {
        out.append("none");
    } else if (!length) {
        out.append("reserved (");
        out.append(std::to_string(authentication_type));
        out.push_back(')');
    } else {
        out.append(authentication_type == 8 ? "AES-GMAC-128, " : "AES-CMAC-128, ");
        out.append(std::to_string(*length));
        out.append("-byte MAC");
    }
}

std::string ApplicationLayerError::message() const {
    std::string out(kApplicationErrorTexts[static_cast<std::size_t>(kind)]);
    switch (kind) {
        case Kind::InvalidControlInformation: append_decimal(out, byte); break;
        case Kind::IdentificationNumberError:
            out.push_back('[');
            for (std::size_t i = 0; i < digits.size(); ++i) {
                if (i != 0) out.append(", ");
                append_decimal(out, digits[i]);
            }
            out.append("], number: ");
            append_decimal(out, number);
            break;
        case Kind::Unimplemented: out.append(feature); break;
        case Kind::MissingControlInformation:
        case Kind::InsufficientData: break;
    }
    return out;
}

std::expected<TransportHeader, ApplicationLayerError> parse_transport_header(ByteSpan user_data, LinkLayer link) {
    if (!user_data.empty() && user_data[0] == kCiEllI) return parse_ell_i(user_data, link);
    return parse_plain(user_data, link);
}

bool compact_header_payload(const TransportHeader& header, ByteSpan& payload) {
    if (const auto* lh = std::get_if<LongHeader>(&header); lh != nullptr && lh->compact) {
        payload = lh->payload;
        return true;
    }
    if (const auto* sh = std::get_if<ShortHeader>(&header); sh != nullptr && sh->compact) {
        payload = sh->payload;
        return true;
    }
    return false;
}

const AflInfo* afl_of(const TransportHeader& header) {
    return std::visit(
        [](const auto& h) -> const AflInfo* {
            if constexpr (requires { h.afl; }) {
                return h.afl ? &*h.afl : nullptr;
            } else {
                return nullptr;
            }
        },
        header);
}

}  // namespace vovudiza
