// Texts of canonical-document members as the document's JSON form holds them, for the
// views that show members one by one (table, CSV, Mermaid).
#pragma once

#include <string>
#include <string_view>

#include "core/document/document.hpp"

namespace vovudiza {

// "complete" or "partial".
std::string_view decode_state_text(const CanonicalDocument& document);
// "encrypted" or "cleartext".
std::string_view payload_protection_text(const SecuritySection& security);

// Each appends the member's text and returns true, or appends nothing and returns
// false when the member is absent.
bool append_identity_id(std::string& out, const MeterIdentity& identity);
bool append_identity_manufacturer(std::string& out, const MeterIdentity& identity);
bool append_identity_device_type(std::string& out, const MeterIdentity& identity);
bool append_security_mode(std::string& out, const SecuritySection& security);

}  // namespace vovudiza
