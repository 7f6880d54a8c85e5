// The canonical document as YAML, through libyaml's event emitter.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "core/document/document.hpp"

namespace vovudiza {

std::expected<std::string, ApiError> render_yaml(const CanonicalDocument& document);

// Whether a plain scalar with this text would read back as something other than
// text (null, a boolean, an integer or a float), so that it must be quoted.
bool yaml_text_needs_quotes(std::string_view text);

}  // namespace vovudiza
