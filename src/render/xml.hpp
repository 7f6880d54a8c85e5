// The legacy MBusData XML form, built from the frame bytes.
#pragma once

#include <expected>
#include <string>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/security.hpp"

namespace vovudiza {

// key: nullptr when the caller gave none.
std::expected<std::string, ApiError> render_xml(ByteSpan frame, const AesKey* key);

}  // namespace vovudiza
