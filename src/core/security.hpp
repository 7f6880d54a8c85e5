// Security modes, payload decryption (AES-CBC modes 5 and 7, the OMS mode 7 behind an AFL
// with derived keys and a MAC, ELL counter mode with its payload CRC) and what was proven.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/link/wireless.hpp"
#include "core/secret_key.hpp"
#include "core/transport.hpp"

namespace vovudiza {

inline constexpr std::size_t kDecryptionArea = 512;

// Decrypted bytes live in a fixed area; no allocation per call or per block.
struct DecryptedPayload {
    std::array<std::uint8_t, kDecryptionArea> area{};
    std::size_t length = 0;
    ByteSpan bytes() const { return {area.data(), length}; }
};

enum class DecryptionState : std::uint8_t {
    NotApplicable,
    KeyMissing,
    DecryptedUnverified,     // modes 5 and 7 without a MAC: nothing to check but the 2F 2F hint
    DecryptedVerified,       // the ELL payload CRC matched: the key is confirmed, the message is not
    AuthenticationFailed,    // a check failed: no plaintext leaves the core
    AlreadyDecrypted,        // announced as encrypted, received as plaintext
    DecryptedAuthenticated,  // the AFL MAC matched: the key and the message are proven
    Authenticated,           // a cleartext payload whose AFL MAC matched
};

// How much a telegram's security proved, weakest first: what a Decoder compares between a
// meter's telegrams.
enum class TrustLevel : std::uint8_t { None, KeyConfirmed, Authenticated };

// The check that decided the state.
enum class SecurityCheck : std::uint8_t { None, AflMac, EllPayloadCrc, Filler };

struct SecurityOutcome {
    std::optional<std::uint8_t> mode;  // 0-31, present when the header has a configuration field
    bool encrypted = false;            // the header announces protection
    bool key_supplied = false;
    DecryptionState state = DecryptionState::NotApplicable;
    SecurityCheck check = SecurityCheck::None;
    // Present only for the decrypted states; for ELL it starts with the payload CRC.
    std::optional<DecryptedPayload> decrypted_payload;

    bool decrypted() const {
        return state == DecryptionState::DecryptedVerified || state == DecryptionState::DecryptedUnverified ||
               state == DecryptionState::DecryptedAuthenticated;
    }
    bool authenticated() const {
        return state == DecryptionState::DecryptedAuthenticated || state == DecryptionState::Authenticated;
    }
    TrustLevel trust() const {
        if (authenticated()) return TrustLevel::Authenticated;
        return state == DecryptionState::DecryptedVerified ? TrustLevel::KeyConfirmed : TrustLevel::None;
    }
    // Whether records may be read (from the decrypted payload, or from the bytes as received).
    bool records_readable() const {
        return state != DecryptionState::KeyMissing && state != DecryptionState::AuthenticationFailed;
    }
};

// "not_applicable", "key_missing", "decrypted_unverified", ...
std::string_view decryption_state_text(DecryptionState state);

// "AES-CBC-128; IV ≠ 0", "Reserved for future use (mode 20)", ...
void append_security_mode_text(std::string& out, std::uint8_t mode);
// "AesCbc128IvNonZero", "ReservedHigher(20)", ...
void append_security_mode_name(std::string& out, std::uint8_t mode);

struct SecurityFailure {
    std::string_view code;  // "security.unsupported_mode", "security.invalid_key", "security.decryption_failed"
    std::string message;
};

// A correct key turns the payload into records that begin with the 2F 2F filler;
// anything else most likely came from a wrong key. A hint, not a check.
bool plaintext_looks_decrypted(ByteSpan plaintext);

// The ELL payload CRC (little-endian on the wire) matches the bytes after it.
bool ell_payload_crc_matches(ByteSpan crc_and_payload);

// header: the transport header when one was read without error; link: wireless frames only;
// afl: an AFL found in front of a transport header that could not be read (its MAC still
// decides). A failed check leaves no decrypted bytes in the outcome.
std::expected<SecurityOutcome, SecurityFailure> decrypt_payload(const TransportHeader* header,
                                                                const WirelessLinkHeader* link, const SecretKey* key,
                                                                const AflInfo* afl = nullptr);

}  // namespace vovudiza
