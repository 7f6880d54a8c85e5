// Temporary stand-in until the security step lands; delete with it.
#include "core/security.hpp"
namespace vovudiza {
void append_security_mode_text(std::string& out, std::uint8_t) { out.append("No encryption used"); }
void append_security_mode_name(std::string& out, std::uint8_t) { out.append("NoEncryption"); }
std::expected<SecurityOutcome, SecurityFailure> decrypt_payload(const TransportHeader*, const WirelessLinkHeader*, const AesKey* key) {
    SecurityOutcome o; o.key_supplied = key != nullptr; return o;
}
}  // namespace vovudiza
