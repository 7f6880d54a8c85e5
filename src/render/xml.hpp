// The legacy MBusData XML form, built from the frame bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/security.hpp"

namespace vovudiza {

// key: nullptr when the caller gave none. Every frame the XML form cannot express
// fails with "xml.unsupported"; there is never a partial document.
std::expected<std::string, ApiError> render_xml(ByteSpan frame, const SecretKey* key);

// Appends UTF-8 text as XML character data: controls below U+0020, U+007F and the
// non-characters U+FFFE/U+FFFF become spaces; " & < > become entities.
void xml_escape(std::string& out, std::string_view text);

}  // namespace vovudiza
