// The bundled manufacturer payload formats on random payloads under every registered
// identity: each decoder directly, and the decode driver with payload formats on.
//
// Byte 0 picks the format row (modulo the table), byte 1 the CI within the row's range and
// bit 7 of byte 1 supplies a meter key (the next 16 bytes); the rest is the payload where the
// row's place puts it (after the CI, the 0F marker, a 0D FF 5F record's length byte, or a
// short transport header). Readings must have unique lower snake case names and values
// of their kind; the document with them must be valid JSON.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/decode.hpp"
#include "core/link/wireless.hpp"
#include "core/manufacturer/payload.hpp"
#include "json_check.hpp"
#include "render/document_json.hpp"

namespace {

using vovudiza::Bytes;
using vovudiza::ByteSpan;

bool snake_case(std::string_view name) {
    if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
    return std::ranges::all_of(name,
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool decimal(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t point = text.find('.');
    if (i >= text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (j == point) continue;
        if (text[j] < '0' || text[j] > '9') return false;
    }
    return point == std::string_view::npos || (point > i && point + 1 < text.size() && text.back() != '0');
}

bool iso_date(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

void check_readings(const vovudiza::Readings& readings) {
    std::set<std::string_view> names;
    for (const vovudiza::Reading& reading : readings) {
        if (!snake_case(reading.name)) fuzzcheck::fail("reading name not lower snake case", reading.name, 0);
        if (!names.insert(reading.name).second) fuzzcheck::fail("reading name twice", reading.name, 0);
        fuzzcheck::require_utf8(reading.value);
        switch (reading.kind) {
            case vovudiza::ReadingKind::Number:
                if (!decimal(reading.value)) fuzzcheck::fail("number reading not decimal text", reading.value, 0);
                break;
            case vovudiza::ReadingKind::Date:
            case vovudiza::ReadingKind::DateTime:
                if (!iso_date(reading.value)) fuzzcheck::fail("date reading not ISO", reading.value, 0);
                break;
            case vovudiza::ReadingKind::Text:
                if (reading.value.empty()) fuzzcheck::fail("empty text reading", reading.name, 0);
                break;
        }
    }
}

// A wireless frame: L C M M ID ID ID ID V T, then the user data.
Bytes wireless_frame(const vovudiza::PayloadFormat& format, std::uint8_t version, std::uint8_t type,
                     ByteSpan user_data) {
    Bytes frame{0x00,
                0x44,
                static_cast<std::uint8_t>(format.manufacturer & 0xFF),
                static_cast<std::uint8_t>(format.manufacturer >> 8),
                0x78,
                0x56,
                0x34,
                0x12,
                version,
                type};
    frame.insert(frame.end(), user_data.begin(), user_data.end());
    frame[0] = static_cast<std::uint8_t>(std::min<std::size_t>(frame.size() - 1, 0xFF));
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto formats = vovudiza::payload_formats();
    if (size < 2 || formats.empty()) return 0;
    const vovudiza::PayloadFormat& format = formats[data[0] % formats.size()];
    const bool with_key = (data[1] & 0x80) != 0;
    std::size_t at = 2;
    std::optional<vovudiza::SecretKey> key;
    if (with_key) {
        if (size < at + vovudiza::SecretKey::kSize) return 0;
        key.emplace(std::span<const std::uint8_t, vovudiza::SecretKey::kSize>(data + at, vovudiza::SecretKey::kSize));
        at += vovudiza::SecretKey::kSize;
    }
    const ByteSpan payload(data + at, size - at);
    const std::uint8_t span = static_cast<std::uint8_t>(format.ci_high - format.ci_low + 1);
    const bool in_block = format.place == vovudiza::PayloadPlace::BlockAfter0F;
    const bool in_record = format.place == vovudiza::PayloadPlace::VendorRecord;
    const bool whole = format.place == vovudiza::PayloadPlace::WholePayload;
    const std::uint8_t ci = in_block || in_record ? 0x78
                            : whole               ? 0x7A
                                                  : static_cast<std::uint8_t>(format.ci_low + (data[1] & 0x7F) % span);
    const std::uint8_t version = format.version >= 0 ? static_cast<std::uint8_t>(format.version)
                                 : payload.empty()   ? 0
                                                     : payload[0];
    const std::uint8_t type = format.device_type >= 0 ? static_cast<std::uint8_t>(format.device_type) : 0x07;

    // Random keys of the setting, too: the first 8 bytes of the payload.
    std::array<std::uint8_t, vovudiza::SecretKey::kSize> setting_bytes{};
    std::copy_n(payload.begin(), std::min<std::size_t>(8, payload.size()), setting_bytes.begin());
    const std::array<vovudiza::SecretKey, 1> setting_keys{vovudiza::SecretKey(setting_bytes)};
    const vovudiza::PayloadSettings settings{setting_keys};

    // The decoder alone, on the bytes as they would follow its CI or marker: a 0F, a
    // 0D FF 5F record (its length byte first) or a short transport header without encryption.
    Bytes user_data{ci};
    if (in_block) user_data.push_back(0x0F);
    ByteSpan decoded = payload;
    if (in_record) {
        decoded = payload.first(std::min<std::size_t>(payload.size(), 0xBF));
        user_data.insert(user_data.end(), {0x0D, 0xFF, 0x5F, static_cast<std::uint8_t>(decoded.size())});
    }
    if (whole) user_data.insert(user_data.end(), {0x01, 0x00, 0x00, 0x00});
    user_data.insert(user_data.end(), decoded.begin(), decoded.end());
    const Bytes frame = wireless_frame(format, version, type, user_data);
    const vovudiza::PayloadIdentity identity{format.manufacturer, 0x12345678, version, type};
    const vovudiza::PayloadInput input{identity, frame, ci, decoded, key ? &*key : nullptr, &settings};
    if (auto readings = format.decode(input)) check_readings(*readings);
    if (format.address != nullptr) (void)format.address(frame, identity);

    // The decode driver finds the same payload in the frame and writes the document.
    vovudiza::DecodeOptions options;
    options.key = key ? &*key : nullptr;
    options.payloads = &settings;
    vovudiza::DecodeSession session;
    if (vovudiza::decode_frame(frame, options, session)) {
        if (session.document.manufacturer_payload) check_readings(session.document.manufacturer_payload->readings);
        vovudiza::TextBuffer buffer(16);
        vovudiza::append_document_json(buffer, session.document);
        fuzzcheck::require_json(buffer.view());
    }
    return 0;
}
