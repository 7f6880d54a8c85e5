// The one table of bundled manufacturer payload formats.
#include <array>

#include "core/manufacturer/formats.hpp"

namespace vovudiza {

namespace {

// Rows are added by each maker family's file (declared in formats.hpp); order matters
// only where two rows could match the same telegram: the narrower row comes first.
constexpr std::uint16_t kApa = 0x0601;  // Apator: two codes, both sent with bit 15 set
// Each code is compared with PayloadIdentity::manufacturer, which has bit 15 cleared, so none of
// these has that bit set.
constexpr std::uint16_t kApt = 0x0614;
constexpr std::uint16_t kBfw = 0x08D7;
constexpr std::uint16_t kBmt = 0x09B4;
constexpr std::uint16_t kDme = 0x11A5;
constexpr std::uint16_t kEwt = 0x16F4;
constexpr std::uint16_t kGwf = 0x1EE6;
constexpr std::uint16_t kHyd = 0x2324;
constexpr std::uint16_t kLse = 0x3265;
constexpr std::uint16_t kQds = 0x4493;
constexpr std::uint16_t kSap = 0x4C30;
constexpr std::uint16_t kSpl = 0x4E0C;
constexpr std::uint16_t kTch = 0x5068;
constexpr std::uint16_t kZri = 0x6A49;

// Short names for the four places, so that each row fits on one line.
constexpr auto kCi = PayloadPlace::ManufacturerCi;
constexpr auto k0F = PayloadPlace::BlockAfter0F;
constexpr auto kRecord = PayloadPlace::VendorRecord;
constexpr auto kWhole = PayloadPlace::WholePayload;

// A -1 version or device type matches any value. Rows for places other than ManufacturerCi carry
// 0, 0 as their CI range because the lookup never reads it there. The two Zenner rows cannot both
// match, since one is a vendor record and the other follows 0F. Each apatoreitn row covers a
// single CI, 0xA0 or 0xB6, so the CIs in between match no row.
constexpr std::array kPayloadFormats{
    // Diehl PRIOS: the address field is not in the standard order, so any version and type.
    PayloadFormat{"prios", kDme, -1, -1, kCi, 0xA0, 0xA7, decode_prios, prios_address},
    PayloadFormat{"prios", kEwt, -1, -1, kCi, 0xA0, 0xA7, decode_prios, prios_address},
    PayloadFormat{"prios", kHyd, -1, -1, kCi, 0xA0, 0xA7, decode_prios, prios_address},
    PayloadFormat{"prios", kSap, -1, -1, kCi, 0xA0, 0xA7, decode_prios, prios_address},
    PayloadFormat{"prios", kSpl, -1, -1, kCi, 0xA0, 0xA7, decode_prios, prios_address},
    // Techem: one row per (version, device type) a format is known from.
    PayloadFormat{"compact5", kTch, 0x45, 0x04, kCi, 0xA0, 0xB7, decode_techem_compact5},
    PayloadFormat{"compact5", kTch, 0x45, 0xC3, kCi, 0xA0, 0xB7, decode_techem_compact5},
    PayloadFormat{"compact5", kTch, 0x22, 0x43, kCi, 0xA0, 0xB7, decode_techem_compact5},
    PayloadFormat{"compact5", kTch, 0x45, 0x43, kCi, 0xA0, 0xB7, decode_techem_compact5},
    PayloadFormat{"compact5", kTch, 0x39, 0x43, kCi, 0xA0, 0xB7, decode_techem_compact5},
    PayloadFormat{"vario451", kTch, 0x27, 0x04, kCi, 0xA0, 0xB7, decode_techem_vario451},
    PayloadFormat{"vario451", kTch, 0x27, 0xC3, kCi, 0xA0, 0xB7, decode_techem_vario451},
    PayloadFormat{"fhkvdataiii", kTch, 0x69, 0x80, kCi, 0xA0, 0xB7, decode_techem_fhkvdataiii},
    PayloadFormat{"fhkvdataiii", kTch, 0x94, 0x80, kCi, 0xA0, 0xB7, decode_techem_fhkvdataiii},
    PayloadFormat{"mkradio3", kTch, 0x74, 0x62, kCi, 0xA0, 0xB7, decode_techem_mkradio3},
    PayloadFormat{"mkradio3", kTch, 0x74, 0x72, kCi, 0xA0, 0xB7, decode_techem_mkradio3},
    PayloadFormat{"mkradio3a", kTch, 0x50, 0x72, kCi, 0xA0, 0xB7, decode_techem_mkradio3a},
    PayloadFormat{"mkradio4", kTch, 0x95, 0x62, kCi, 0xA0, 0xB7, decode_techem_mkradio4},
    PayloadFormat{"mkradio4", kTch, 0x70, 0x62, kCi, 0xA0, 0xB7, decode_techem_mkradio4},
    PayloadFormat{"mkradio4", kTch, 0x95, 0x72, kCi, 0xA0, 0xB7, decode_techem_mkradio4},
    PayloadFormat{"mkradio4", kTch, 0x70, 0x72, kCi, 0xA0, 0xB7, decode_techem_mkradio4},
    PayloadFormat{"tsd2", kTch, 0x76, 0xF0, kCi, 0xA0, 0xB7, decode_techem_tsd2},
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

// Gives each error a fixed sentence. The return after the switch covers a value outside the five
// enumerators, for example one cast from a number.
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

// The span views the namespace-level constexpr array, so it stays valid for the whole run.
std::span<const PayloadFormat> payload_formats() { return kPayloadFormats; }

// Scans the rows in table order and returns a pointer to the first match, or null when none
// matches. A telegram from the Apator code 0x0601 with version 0x04 and device type 0x08 at CI
// 0xB6 skips the A0 row and lands on the B6 row.
const PayloadFormat* find_payload_format(const PayloadIdentity& identity, PayloadPlace place, std::uint8_t ci) {
    for (const PayloadFormat& format : kPayloadFormats) {
        if (format.manufacturer != identity.manufacturer || format.place != place) continue;
        // The fields are int16, so the -1 wildcard stays apart from every real version 0..255 in
        // the uint8 identity.
        if (format.version >= 0 && format.version != identity.version) continue;
        if (format.device_type >= 0 && format.device_type != identity.device_type) continue;
        // The range is inclusive: compact5 accepts CI 0xA0..0xB7, while apator08 accepts only
        // 0xA0. For every other place the ci argument is ignored.
        if (place == PayloadPlace::ManufacturerCi && (ci < format.ci_low || ci > format.ci_high)) continue;
        return &format;
    }
    return nullptr;
}

}  // namespace vovudiza
