// The one table of bundled manufacturer payload formats.
#include <array>

#include "core/manufacturer/formats.hpp"
#include "core/manufacturer/payload.hpp"

namespace vovudiza {

namespace {

// Rows are added by each maker family's file (declared in formats.hpp); order matters
// only where two rows could match the same telegram: the narrower row comes first.
constexpr std::uint16_t kApa = 0x0601;  // Apator: two codes, both sent with bit 15 set
constexpr std::uint16_t kApt = 0x0614;
constexpr std::uint16_t kBfw = 0x08D7;
constexpr std::uint16_t kBmt = 0x09B4;
constexpr std::uint16_t kGwf = 0x1EE6;
constexpr std::uint16_t kLse = 0x3265;
constexpr std::uint16_t kQds = 0x4493;
constexpr std::uint16_t kZri = 0x6A49;

constexpr auto kCi = PayloadPlace::ManufacturerCi;
constexpr auto k0F = PayloadPlace::BlockAfter0F;
constexpr auto kRecord = PayloadPlace::VendorRecord;
constexpr auto kWhole = PayloadPlace::WholePayload;

constexpr std::array kPayloadFormats{
    PayloadFormat{"apator08", kApt, 0x03, 0x03, kCi, 0xA0, 0xA0, decode_apator08},
    PayloadFormat{"apator08", kApt, 0x0F, 0x0F, kCi, 0xA0, 0xA0, decode_apator08},
    PayloadFormat{"apator162", kApa, 0x05, 0x06, k0F, 0, 0, decode_apator162},
    PayloadFormat{"apator162", kApa, 0x05, 0x07, k0F, 0, 0, decode_apator162},
    PayloadFormat{"apator172", kApt, 0x04, 0x11, kCi, 0xA0, 0xA0, decode_apator172},
    PayloadFormat{"apatoreitn", kApa, 0x04, 0x08, kCi, 0xA0, 0xA0, decode_apatoreitn},
    PayloadFormat{"apatoreitn", kApa, 0x04, 0x08, kCi, 0xB6, 0xB6, decode_apatoreitn},
    PayloadFormat{"apatoreitn", kApt, 0x04, 0x08, kCi, 0xA0, 0xA0, decode_apatoreitn},
    PayloadFormat{"apatoreitn", kApt, 0x04, 0x08, kCi, 0xB6, 0xB6, decode_apatoreitn},
    PayloadFormat{"apatorna1", kApa, 0x14, 0x07, kCi, 0xA0, 0xA1, decode_apatorna1},
    PayloadFormat{"bfw240radio", kBfw, 0x02, 0x08, kWhole, 0, 0, decode_bfw240radio},
    PayloadFormat{"hydrodigit", kBmt, 0x13, 0x06, k0F, 0, 0, decode_hydrodigit},
    PayloadFormat{"hydrodigit", kBmt, 0x17, 0x06, k0F, 0, 0, decode_hydrodigit},
    PayloadFormat{"hydrodigit", kBmt, 0x13, 0x07, k0F, 0, 0, decode_hydrodigit},
    PayloadFormat{"hydrodigit", kBmt, 0x15, 0x07, k0F, 0, 0, decode_hydrodigit},
    PayloadFormat{"hydrodigit", kBmt, 0x17, 0x07, k0F, 0, 0, decode_hydrodigit},
    // The block's unit code tells allocator, water and heat meter apart.
    PayloadFormat{"qundis_walkby", kQds, -1, -1, kRecord, 0, 0, decode_qundis_walkby},
    PayloadFormat{"qundis_walkby", kLse, -1, -1, kRecord, 0, 0, decode_qundis_walkby},
    PayloadFormat{"qundis_walkby", kZri, 0xFD, 0x08, kRecord, 0, 0, decode_qundis_walkby},
    PayloadFormat{"zenner0b", kZri, 0x0B, 0x16, k0F, 0, 0, decode_zenner0b},
    PayloadFormat{"gwfwater", kGwf, 0x01, 0x0E, k0F, 0, 0, decode_gwfwater},
    PayloadFormat{"gwfwater", kGwf, 0x3C, 0x07, k0F, 0, 0, decode_gwfwater},
};

}  // namespace

std::string_view payload_error_text(PayloadError error) {
    switch (error) {
        case PayloadError::TooShort: return "payload too short for its format";
        case PayloadError::BadCheck: return "check value of the payload does not match";
        case PayloadError::NeedsKey: return "payload is encrypted and no usable key is known";
        case PayloadError::NotThisFormat: return "payload does not carry its format's marker";
        case PayloadError::BadValue: return "a field of the payload holds a value its encoding cannot have";
    }
    return "payload does not fit its format";
}

std::span<const PayloadFormat> payload_formats() { return kPayloadFormats; }

const PayloadFormat* find_payload_format(const PayloadIdentity& identity, PayloadPlace place, std::uint8_t ci) {
    for (const PayloadFormat& format : kPayloadFormats) {
        if (format.manufacturer != identity.manufacturer || format.place != place) continue;
        if (format.version >= 0 && format.version != identity.version) continue;
        if (format.device_type >= 0 && format.device_type != identity.device_type) continue;
        if (place == PayloadPlace::ManufacturerCi && (ci < format.ci_low || ci > format.ci_high)) continue;
        return &format;
    }
    return nullptr;
}

}  // namespace vovudiza
