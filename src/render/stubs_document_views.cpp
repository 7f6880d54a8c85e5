// Placeholder until the table, CSV and Mermaid views land.
#include "render/document_views.hpp"

namespace vovudiza {

std::expected<std::string, ApiError> render_table(const CanonicalDocument&, std::uint64_t) {
    return std::unexpected(ApiError::serialization("the table view is not built yet"));
}

std::expected<std::string, ApiError> render_csv(const CanonicalDocument&) {
    return std::unexpected(ApiError::serialization("the CSV view is not built yet"));
}

std::string render_mermaid(const CanonicalDocument&) { return {}; }

}  // namespace vovudiza
