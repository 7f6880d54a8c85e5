// Placeholder until the legacy XML renderer lands.
#include "render/xml.hpp"

namespace vovudiza {

std::expected<std::string, ApiError> render_xml(ByteSpan, const AesKey*) {
    return std::unexpected(ApiError::coded("xml.unsupported", "the XML renderer is not built yet"));
}

}  // namespace vovudiza
