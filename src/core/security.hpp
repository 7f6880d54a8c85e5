// Security modes and AES-128-CBC payload decryption (modes 5 and 7).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/link/wireless.hpp"
#include "core/transport.hpp"

namespace vovudiza {

inline constexpr std::size_t kDecryptionArea = 512;
using AesKey = std::array<std::uint8_t, 16>;

// Decrypted bytes live in a fixed area; no allocation per call or per block.
struct DecryptedPayload {
    std::array<std::uint8_t, kDecryptionArea> area{};
    std::size_t length = 0;
    ByteSpan bytes() const { return {area.data(), length}; }
};

struct SecurityOutcome {
    std::optional<std::uint8_t> mode;  // 0-31, present when the header has a configuration field
    bool encrypted = false;
    bool ell_protected = false;
    bool decrypted = false;
    bool key_supplied = false;
    std::optional<DecryptedPayload> decrypted_payload;
};

// "AES-CBC-128; IV ≠ 0", "Reserved for future use (mode 20)", ...
void append_security_mode_text(std::string& out, std::uint8_t mode);
// "AesCbc128IvNonZero", "ReservedHigher(20)", ...
void append_security_mode_name(std::string& out, std::uint8_t mode);

struct SecurityFailure {
    std::string_view code;  // "security.unsupported_mode", "security.invalid_key", "security.decryption_failed"
    std::string message;
};

// A correct key turns the payload into records that begin with the 2F 2F filler
// (EN 13757-7); anything else most likely came from a wrong key. A hint, not a check.
bool plaintext_looks_decrypted(ByteSpan plaintext);

// header: the transport header when one was read without error; link: wireless frames only.
std::expected<SecurityOutcome, SecurityFailure> decrypt_payload(const TransportHeader* header,
                                                                const WirelessLinkHeader* link,
                                                                const AesKey* key);

}  // namespace vovudiza
