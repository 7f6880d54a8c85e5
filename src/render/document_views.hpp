// Views of the canonical document: table, CSV and Mermaid.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/api_error.hpp"
#include "core/document/document.hpp"

namespace vovudiza {

std::expected<std::string, ApiError> render_table(const CanonicalDocument& document, std::uint64_t width);
std::expected<std::string, ApiError> render_csv(const CanonicalDocument& document);
std::string render_mermaid(const CanonicalDocument& document);

}  // namespace vovudiza
