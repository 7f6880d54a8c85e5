// Temporary stand-in until the transport layer lands; delete with it.
#include "core/transport.hpp"
namespace vovudiza {
std::expected<TransportHeader, ApplicationLayerError> parse_transport_header(ByteSpan) {
    return std::unexpected(ApplicationLayerError{});
}
}  // namespace vovudiza
