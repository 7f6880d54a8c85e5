// Placeholder until the annotated views land.
#include "render/annotated_views.hpp"

namespace vovudiza {

// Ignores the frame and the key and always fails with the annotation.failed code, so no annotated
// JSON is ever produced.
std::expected<std::string, ApiError> render_annotated_json(ByteSpan, const AesKey*) {
    return std::unexpected(ApiError::coded("annotation.failed", "the annotated views are not built yet"));
}

// Likewise fails with annotation.failed whatever the frame holds.
std::expected<std::string, ApiError> render_annotated_text(ByteSpan) {
    return std::unexpected(ApiError::coded("annotation.failed", "the annotated views are not built yet"));
}

}  // namespace vovudiza
