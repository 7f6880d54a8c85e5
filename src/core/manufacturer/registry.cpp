// The one table of bundled manufacturer payload formats.
#include <array>

#include "core/manufacturer/payload.hpp"

namespace vovudiza {

namespace {

// Rows are added by each maker family's file (declared in formats.hpp); order matters
// only where two rows could match the same telegram: the narrower row comes first.
constexpr std::array<PayloadFormat, 0> kPayloadFormats{};

}  // namespace

std::string_view payload_error_text(PayloadError error) {
    switch (error) {
        case PayloadError::TooShort: return "payload too short for its format";
        case PayloadError::BadCheck: return "check value of the payload does not match";
        case PayloadError::NeedsKey: return "payload is encrypted and no usable key is known";
        case PayloadError::NotThisFormat: return "payload does not carry its format's marker";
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
