// The byte-annotated views: JSON ("annotated", "hexview") and plain text ("annotated-text").
#pragma once

#include <expected>
#include <string>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/security.hpp"

namespace vovudiza {

// key: nullptr when the caller gave none.
std::expected<std::string, ApiError> render_annotated_json(ByteSpan frame, const SecretKey* key);
std::expected<std::string, ApiError> render_annotated_text(ByteSpan frame);

}  // namespace vovudiza
