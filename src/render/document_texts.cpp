/*
 * Maps two document flags to fixed words and appends the texts of optional identity and security
 * members to a std::string, each through a shared text helper. The bool results let the table, CSV
 * and Mermaid views skip absent members.
 */
#include "render/document_texts.hpp"

namespace vovudiza {

std::string_view decode_state_text(const CanonicalDocument& document) {
    return document.complete ? "complete" : "partial";
}

std::string_view payload_protection_text(const SecuritySection& security) {
    return security.encrypted ? "encrypted" : "cleartext";
}

bool append_identity_id(std::string& out, const MeterIdentity& identity) {
    // The id text's form depends on id_is_bcd, which goes to the helper unchanged.
    if (!identity.id) return false;
    append_identification_text(out, *identity.id, identity.id_is_bcd);
    return true;
}

bool append_identity_manufacturer(std::string& out, const MeterIdentity& identity) {
    if (!identity.manufacturer_code) return false;
    out.append(identity.manufacturer_code->text());
    return true;
}

bool append_identity_device_type(std::string& out, const MeterIdentity& identity) {
    if (identity.device_type) {
        append_device_type_text(out, *identity.device_type);
        return true;
    }
    // A device type comes first. The fixed medium/unit code is used only when no device type is
    // set, and it is written as hex after a fixed prefix.
    if (identity.fixed_medium_unit) {
        out.append("fixed type/unit 0x");
        append_hex_u16(out, *identity.fixed_medium_unit);
        return true;
    }
    return false;
}

bool append_security_mode(std::string& out, const SecuritySection& security) {
    if (!security.mode_code) return false;
    append_security_mode_text(out, *security.mode_code);
    return true;
}

}  // namespace vovudiza
