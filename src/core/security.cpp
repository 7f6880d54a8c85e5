// Security modes of the configuration field and the decryption of protected payloads.
#include "core/security.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/aes.hpp"
#include "core/json_writer.hpp"

namespace vovudiza {
namespace {

// One row per mode number: the identifier written by append_security_mode_name and the readable
// text written by append_security_mode_text.
struct SecurityModeRow {
    std::string_view name;
    std::string_view text;
};

// Modes 0-15; 16-31 are written from their number.
constexpr std::array<SecurityModeRow, 16> kSecurityModes{{
    {"NoEncryption", "No encryption used"},
    {"ManufacturerSpecific", "Manufacturer specific usage"},
    {"DesIvZero", "DES; IV = 0 (deprecated)"},
    {"DesIvNonZero", "DES; IV ≠ 0 (deprecated)"},
    {"SpecificUsage4", "Specific usage (Bibliographical Entry [6])"},
    {"AesCbc128IvNonZero", "AES-CBC-128; IV ≠ 0"},
    {"Reserved6", "Reserved for future use"},
    {"AesCbc128IvZero", "AES-CBC-128; IV = 0"},
    {"AesCtr128Cmac", "AES-CTR-128; CMAC"},
    {"AesGcm128", "AES-GCM-128"},
    {"AesCcm128", "AES-CCM-128"},
    {"Reserved11", "Reserved for future use"},
    {"Reserved12", "Reserved for future use"},
    {"SpecificUsage13", "Specific usage (Bibliographical Entry [8])"},
    {"Reserved14", "Reserved for future use"},
    {"SpecificUsage15", "Specific usage (Bibliographical Entry [7])"},
}};
// Mode texts are written into JSON without escaping.
static_assert(std::ranges::all_of(kSecurityModes,
                                  [](const SecurityModeRow& r) { return json::needs_no_escape(r.text); }));

// Only modes 5 and 7 are handled by the CBC path; any other nonzero mode that reaches
// decrypt_cbc_payload ends as an unsupported-mode failure.
constexpr std::uint8_t kModeAesCbcIvNonZero = 5;
constexpr std::uint8_t kModeAesCbcIvZero = 7;
// Values of session_encryption for the ELL session number: 0 leaves the payload in clear, 1
// selects AES-CTR, anything else fails as unsupported when a key is given.
constexpr std::uint8_t kSessionCleartext = 0;
constexpr std::uint8_t kSessionAesCtr = 1;
// Values of bits 4-5 of the configuration extension for mode 7: 0 uses the supplied key as it is,
// 1 derives the encryption key the OMS way.
constexpr std::uint8_t kKeyDerivationNone = 0;
constexpr std::uint8_t kKeyDerivationOms = 1;

// Only two failure codes come from this code: unsupported-mode for values it cannot handle,
// decryption-failed for everything else.
constexpr std::string_view kCodeUnsupportedMode = "security.unsupported_mode";
constexpr std::string_view kCodeDecryptionFailed = "security.decryption_failed";
constexpr std::string_view kUnsupportedModePrefix = "Unsupported security mode: ";
constexpr std::string_view kUnsupportedSessionEncryption = "Unsupported ELL session encryption: ";
constexpr std::string_view kUnsupportedKeyDerivation = "Unsupported key derivation: ";
constexpr std::string_view kNoMessageCounter = "Key derivation needs the AFL message counter";
constexpr std::string_view kOperationFailed = "Decryption operation failed";
constexpr std::string_view kInvalidDataLength = "Invalid data length";
constexpr std::string_view kUnknownEncryptionState = "Unknown encryption state for this data block type";

using Iv = AesBlock;

// Wraps a fixed message under the decryption-failed code.
SecurityFailure failure(std::string_view message) { return {kCodeDecryptionFailed, std::string(message)}; }

// Appends the value in decimal to the prefix under the unsupported-mode code. For example,
// kUnsupportedKeyDerivation and 2 give "Unsupported key derivation: 2".
SecurityFailure unsupported(std::string_view prefix, std::uint8_t value) {
    std::string message(prefix);
    append_decimal(message, value);
    return {kCodeUnsupportedMode, std::move(message)};
}

// The meter fields that make up the mode-5 initialisation vector and the mode-7 derivation.
struct IvFields {
    // Kept raw so the two IV bytes come straight from its low and high byte.
    std::uint16_t manufacturer_raw = 0;
    std::uint32_t identification_number = 0;
    std::uint8_t version = 0;
    std::uint8_t device_type_code = 0;
    // Fills IV bytes 8-15. It is the one field taken from the transport header for both long and
    // short headers.
    std::uint8_t access_number = 0;
    bool identification_is_bcd = true;  // false: the number is the four bytes as received
};

// Wipes an initialisation vector when the call ends.
struct IvGuard {
    // Held by reference, so the wipe reaches the caller's IV after any later assignment to it.
    Iv& iv;
    ~IvGuard() { OPENSSL_cleanse(iv.data(), iv.size()); }
};

// The identification number as BCD, low digit pair first.
std::array<std::uint8_t, 4> bcd_low_first(std::uint32_t number) {
    // Two decimal digits per byte, with the low digit in the low nibble. For example, 12345678
    // gives 78 56 34 12; digits beyond the eighth are dropped.
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>((number % 10) | (((number / 10) % 10) << 4));
        number /= 100;
    }
    return out;
}

// The four identification bytes as received: BCD low pair first, or the number's own bytes
// when the link header's id was not BCD.
std::array<std::uint8_t, 4> id_as_received(std::uint32_t number, bool is_bcd) {
    if (is_bcd) return bcd_low_first(number);
    // Little-endian, low byte first.
    return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

// Manufacturer LE | identification number as BCD, low digit pair first | version | device type |
// access number x 8.
Iv mode5_iv(const IvFields& f) {
    // Example: access number 0x2A makes bytes 8-15 all 0x2A, while bytes 2-5 hold the
    // identification as received.
    Iv iv{};
    iv[0] = static_cast<std::uint8_t>(f.manufacturer_raw & 0xFF);
    iv[1] = static_cast<std::uint8_t>(f.manufacturer_raw >> 8);
    const auto id = id_as_received(f.identification_number, f.identification_is_bcd);
    std::copy(id.begin(), id.end(), iv.begin() + 2);
    iv[6] = f.version;
    iv[7] = f.device_type_code;
    std::fill(iv.begin() + 8, iv.end(), f.access_number);
    return iv;
}

// What the transport header says about protection, and where the initialisation data comes from.
struct ProtectionView {
    // Stays empty for an ELL header, NoHeader and a null header, so decrypt_payload does not treat
    // those as encrypted.
    std::optional<std::uint8_t> mode;
    std::uint16_t configuration = 0;
    ByteSpan payload;
    std::optional<IvFields> iv_fields;  // absent: the header cannot supply them
    // Starts as the caller's AFL; an AFL inside a long, short or empty header replaces it.
    const AflInfo* afl = nullptr;
    std::optional<std::uint8_t> configuration_extension;
    // Set only for an ELL header; decrypt_payload then takes the ELL path and ignores the other
    // fields.
    const EllHeader* ell = nullptr;
};

ProtectionView view_header(const TransportHeader* header, const WirelessLinkHeader* link, const AflInfo* afl) {
    ProtectionView view;
    view.afl = afl;
    // Without a header only the caller's AFL is known, so no mode is set and nothing counts as
    // encrypted.
    if (header == nullptr) return view;
    if (const auto* lh = std::get_if<LongHeader>(header)) {
        view.mode = security_mode_bits(lh->configuration);
        view.configuration = lh->configuration;
        view.payload = lh->payload;
        if (lh->afl) view.afl = &*lh->afl;
        view.configuration_extension = lh->configuration_extension;
        // The identity fields exist only when the long header names a manufacturer; otherwise
        // decrypt_cbc_payload fails with the unknown-state message.
        if (lh->manufacturer) {
            view.iv_fields = IvFields{lh->manufacturer_raw, lh->identification_number,
                                      lh->version,          device_type_code(lh->device_type),
                                      lh->access_number,    lh->identification_is_bcd};
        }
    } else if (const auto* sh = std::get_if<ShortHeader>(header)) {
        view.mode = security_mode_bits(sh->configuration);
        view.configuration = sh->configuration;
        view.payload = sh->payload;
        if (sh->afl) view.afl = &*sh->afl;
        view.configuration_extension = sh->configuration_extension;
        // A short header carries no identity: wireless frames take it from the link header.
        if (link != nullptr) {
            view.iv_fields = IvFields{link->manufacturer_raw, link->identification_number,
                                      link->version,          device_type_code(link->device_type),
                                      sh->access_number,      link->identification_is_bcd};
        }
    } else if (const auto* eh = std::get_if<EllHeader>(header)) {
        view.ell = eh;
    } else if (const auto* none = std::get_if<NoHeader>(header); none != nullptr && none->afl) {
        view.afl = &*none->afl;
    }
    return view;
}

using WireId = std::array<std::uint8_t, 4>;

// The identification number for the OMS derivation, as on the wire: the long header's when
// the transport header behind the AFL is long, else the link header's.
std::optional<WireId> derivation_id(const AflInfo& afl, const WirelessLinkHeader* link) {
    // The authenticated span starts at the transport CI byte, so for a long header, bytes 1-4 are
    // its identification as sent.
    const ByteSpan t = afl.authenticated;
    // 0x73: a compact frame after a long header (wireless frames).
    if (!t.empty() && (t[0] == 0x72 || t[0] == 0x76 || t[0] == kCiCompactLong)) {
        // A long CI with fewer than four bytes after it yields no identity, and the caller treats
        // the key as underivable.
        if (t.size() < 5) return std::nullopt;
        return WireId{t[1], t[2], t[3], t[4]};
    }
    // Other CIs fall back to the link header; without one the identity is unknown.
    if (link == nullptr) return std::nullopt;
    return id_as_received(link->identification_number, link->identification_is_bcd);
}

// OMS key derivation: CMAC(K, D | MCR | identification number as on the wire | 07 x 7).
bool derive_oms_key(const SecretKey& key, std::uint8_t direction, std::uint32_t counter, const WireId& id,
                    SecretKey& derived) {
    // Example with direction D, counter 0x00000102 and id 78 56 34 12: the input is D 02 01 00 00
    // 78 56 34 12 07 07 07 07 07 07 07.
    std::array<std::uint8_t, 16> input{};
    // Callers pass 0x00 when deriving the encryption key and 0x01 when deriving the MAC key.
    input[0] = direction;
    for (std::size_t i = 0; i < 4; ++i) input[1 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    std::copy(id.begin(), id.end(), input.begin() + 5);
    std::fill(input.begin() + 9, input.end(), 0x07);
    return aes_cmac_key(key, input, derived);
}

// The AFL carries a CMAC this code can check.
bool afl_mac_checkable(const AflInfo* afl) {
    // The MAC can be recomputed only from an AFL parsed without a problem that has a counter and a
    // nonempty received MAC.
    if (afl == nullptr || afl->problem != AflInfo::Problem::None || afl->mac.empty() || !afl->message_counter) {
        return false;
    }
    const std::uint8_t type = afl->authentication_type();
    // Types 3 to 7 are the ones this code accepts. Any other type leaves the MAC unchecked rather
    // than failed.
    return type >= 3 && type <= 7;
}

// CMAC(Kmac, MCL | MCR | ML when present | the message from the transport CI on), truncated,
// against the received MAC. Nothing when the meter identity for the derivation is unknown.
std::expected<std::optional<bool>, SecurityFailure> afl_mac_verdict(const AflInfo& afl, const WirelessLinkHeader* link,
                                                                    const SecretKey& key) {
    const auto id = derivation_id(afl, link);
    // No identity means no verdict, and decrypt_payload then goes on as if the AFL had no MAC.
    if (!id) return std::nullopt;
    SecretKey mac_key;
    if (!derive_oms_key(key, 0x01, *afl.message_counter, *id, mac_key))
        return std::unexpected(failure(kOperationFailed));
    std::array<std::uint8_t, 7> prefix{};
    std::size_t n = 0;
    // A missing message control counts as 0. The prefix is 5 bytes, or 7 with the message length
    // added low byte first.
    prefix[n++] = afl.message_control.value_or(0);
    const std::uint32_t counter = *afl.message_counter;
    for (std::size_t i = 0; i < 4; ++i) prefix[n++] = static_cast<std::uint8_t>(counter >> (8 * i));
    if (afl.message_length) {
        prefix[n++] = static_cast<std::uint8_t>(*afl.message_length & 0xFF);
        prefix[n++] = static_cast<std::uint8_t>(*afl.message_length >> 8);
    }
    AesBlock mac{};
    // The CMAC runs over the prefix followed by the authenticated bytes, without joining them
    // first.
    if (!aes_cmac(mac_key, ByteSpan(prefix.data(), n), afl.authenticated, mac)) {
        return std::unexpected(failure(kOperationFailed));
    }
    // A shorter received MAC is compared with the same number of leading CMAC bytes. A MAC longer
    // than one block fails.
    return afl.mac.size() <= mac.size() && equal_in_constant_time(mac.data(), afl.mac.data(), afl.mac.size());
}

// Modes 5 and 7: how many bytes from the start of the payload are encrypted.
std::size_t encrypted_length(const ProtectionView& view) {
    // Example: a 37-byte payload has 32 bytes of whole blocks. One announced block gives 16; three
    // announced blocks (48) exceed 32, so the result falls back to 32.
    const std::size_t whole = view.payload.size() - view.payload.size() % kAesBlock;
    const std::size_t announced = kAesBlock * encrypted_block_count(view.configuration);
    // Mode 7 without an AFL decrypts every whole block, as it always has.
    const bool counted = *view.mode == kModeAesCbcIvNonZero || view.afl != nullptr;
    // An announced count of 0 also means every whole block.
    if (counted && announced != 0 && announced <= whole) return announced;
    return whole;
}

// `mac_verified`: the AFL MAC of this message matched already.
std::expected<void, SecurityFailure> decrypt_cbc_payload(const ProtectionView& view, const WirelessLinkHeader* link,
                                                         const SecretKey& key, bool mac_verified,
                                                         SecurityOutcome& outcome) {
    // This is checked before the mode, so mode 7, with its zero IV, also needs the identity
    // fields.
    if (!view.iv_fields) return std::unexpected(failure(kUnknownEncryptionState));
    const IvFields& fields = *view.iv_fields;
    const std::uint8_t mode = *view.mode;

    Iv iv{};
    // Declared before any return, so the IV is wiped on every exit, failures included.
    IvGuard iv_guard{iv};
    // Receives the derived key when OMS derivation applies; its destructor wipes it when the call
    // ends.
    SecretKey encryption_key;
    // Points at the supplied key unless derivation replaces it below.
    const SecretKey* cipher_key = &key;
    if (mode == kModeAesCbcIvNonZero) {
        iv = mode5_iv(fields);
    } else if (mode != kModeAesCbcIvZero) {
        std::string message(kUnsupportedModePrefix);
        append_security_mode_name(message, mode);
        return std::unexpected(SecurityFailure{kCodeUnsupportedMode, std::move(message)});
    } else if (view.afl != nullptr && view.configuration_extension) {
        // Example: extension 0x10 gives 1, which is OMS derivation; 0x20 gives 2, which fails as
        // unsupported.
        const std::uint8_t derivation = (*view.configuration_extension >> 4) & 0x03;
        if (derivation == kKeyDerivationOms) {
            if (!view.afl->message_counter)
                return std::unexpected(SecurityFailure{kCodeUnsupportedMode, std::string(kNoMessageCounter)});
            const auto id = derivation_id(*view.afl, link);
            if (!id) return std::unexpected(failure(kUnknownEncryptionState));
            if (!derive_oms_key(key, 0x00, *view.afl->message_counter, *id, encryption_key)) {
                return std::unexpected(failure(kOperationFailed));
            }
            cipher_key = &encryption_key;
        } else if (derivation != kKeyDerivationNone) {
            return std::unexpected(unsupported(kUnsupportedKeyDerivation, derivation));
        }
    }

    const ByteSpan data = view.payload;
    // The copy below needs the payload to fit the fixed area, and an empty payload has nothing to
    // decrypt.
    if (data.empty() || data.size() > kDecryptionArea) return std::unexpected(failure(kInvalidDataLength));

    // Filled before decryption. If a later step fails, the caller returns the error and discards
    // this outcome.
    DecryptedPayload& plain = outcome.decrypted_payload.emplace();
    std::copy(data.begin(), data.end(), plain.area.begin());
    plain.length = data.size();
    // Bytes after the encrypted blocks stay as received: cleartext records, or a partial block.
    const std::size_t length = encrypted_length(view);
    // A payload shorter than one block gives length 0 and is passed on unchanged.
    if (length != 0 && !aes_cbc_decrypt_in_place(*cipher_key, iv, plain.area.data(), length)) {
        return std::unexpected(failure(kOperationFailed));
    }
    // A matched MAC outranks the filler hint, so the plaintext is not inspected.
    if (mac_verified) {
        outcome.state = DecryptionState::DecryptedAuthenticated;
        return {};
    }
    outcome.check = SecurityCheck::Filler;
    // The received payload is taken as plaintext only when it starts with 2F 2F and the result
    // does not. A result without the filler from input without it still counts as decrypted and
    // unverified.
    if (!plaintext_looks_decrypted(plain.bytes()) && plaintext_looks_decrypted(data)) {
        outcome.decrypted_payload.reset();
        outcome.state = DecryptionState::AlreadyDecrypted;
        return {};
    }
    outcome.state = DecryptionState::DecryptedUnverified;
    return {};
}

// Counter block: link manufacturer | id, version, device type | CC without hop and
// repeated-access bits | session number | frame number 00 00 | block counter 00.
Iv ell_counter_block(const EllHeader& ell, const WirelessLinkHeader& link) {
    Iv counter{};
    counter[0] = static_cast<std::uint8_t>(link.manufacturer_raw & 0xFF);
    counter[1] = static_cast<std::uint8_t>(link.manufacturer_raw >> 8);
    const auto id = id_as_received(link.identification_number, link.identification_is_bcd);
    std::copy(id.begin(), id.end(), counter.begin() + 2);
    counter[6] = link.version;
    counter[7] = device_type_code(link.device_type);
    // Clears bits 0x02 and 0x10; for example, CC 0x54 becomes 0x44.
    counter[8] = static_cast<std::uint8_t>(ell.ell.communication_control & ~0x12);
    // Present here: without a session number the encryption is 0, and decrypt_ell_payload returns
    // before building the block.
    const auto& session = *ell.ell.session_number;
    // The bytes after the session number stay 0 from the zeroed block, so the frame number and
    // block counter are 0.
    std::copy(session.begin(), session.end(), counter.begin() + 9);
    return counter;
}

std::expected<void, SecurityFailure> decrypt_ell_payload(const EllHeader& ell, const WirelessLinkHeader* link,
                                                         const SecretKey* key, SecurityOutcome& outcome) {
    // A missing session number counts as cleartext.
    const std::uint8_t encryption = ell.ell.session_number ? session_encryption(*ell.ell.session_number) : 0;
    const ByteSpan data = ell.protected_bytes;
    // Checked on the bytes as received, to tell a payload already in clear from a decryption that
    // went wrong.
    const bool received_plain = ell_payload_crc_matches(data);
    outcome.check = SecurityCheck::EllPayloadCrc;
    if (encryption == kSessionCleartext) {
        // A cleartext session whose CRC fails is reported as failed authentication, not as
        // plaintext.
        outcome.state = received_plain ? DecryptionState::NotApplicable : DecryptionState::AuthenticationFailed;
        return {};
    }
    outcome.encrypted = true;
    // A supplied key with an unknown session encryption is an error. With no key, the state says
    // whether the bytes are readable anyway.
    if (key == nullptr || encryption != kSessionAesCtr) {
        if (key != nullptr) return std::unexpected(unsupported(kUnsupportedSessionEncryption, encryption));
        outcome.state = received_plain ? DecryptionState::AlreadyDecrypted : DecryptionState::KeyMissing;
        if (!received_plain) outcome.check = SecurityCheck::None;
        return {};
    }
    if (link == nullptr) return std::unexpected(failure(kUnknownEncryptionState));
    // The copy below needs the protected bytes to fit the fixed area.
    if (data.size() > kDecryptionArea) return std::unexpected(failure(kInvalidDataLength));

    Iv counter = ell_counter_block(ell, *link);
    IvGuard counter_guard{counter};
    DecryptedPayload& plain = outcome.decrypted_payload.emplace();
    std::copy(data.begin(), data.end(), plain.area.begin());
    plain.length = data.size();
    // Counter mode runs over all plain.length bytes, including the leading CRC.
    if (!aes_ctr_in_place(*key, counter, plain.area.data(), plain.length))
        return std::unexpected(failure(kOperationFailed));
    // A CRC match over the decrypted bytes confirms the key but not the message, hence
    // DecryptedVerified rather than an authenticated state.
    if (ell_payload_crc_matches(plain.bytes())) {
        outcome.state = DecryptionState::DecryptedVerified;
        return {};
    }
    // Wiped before the reset, so bytes from a wrong key or corrupt data are not left in the area.
    OPENSSL_cleanse(plain.area.data(), plain.length);
    outcome.decrypted_payload.reset();
    // If the input already matched its CRC, it was sent in clear despite the session flag.
    outcome.state = received_plain ? DecryptionState::AlreadyDecrypted : DecryptionState::AuthenticationFailed;
    return {};
}

}  // namespace

void append_security_mode_text(std::string& out, std::uint8_t mode) {
    // Example: mode 9 gives "AES-GCM-128"; mode 20 gives "Reserved for future use (mode 20)".
    if (mode < kSecurityModes.size()) {
        out.append(kSecurityModes[mode].text);
        return;
    }
    out.append("Reserved for future use (mode ");
    append_decimal(out, mode);
    out.push_back(')');
}

void append_security_mode_name(std::string& out, std::uint8_t mode) {
    // Example: mode 5 gives "AesCbc128IvNonZero"; mode 20 gives "ReservedHigher(20)".
    if (mode < kSecurityModes.size()) {
        out.append(kSecurityModes[mode].name);
        return;
    }
    out.append("ReservedHigher(");
    append_decimal(out, mode);
    out.push_back(')');
}

// Every enumerator has a case; the return after the switch covers values cast from outside the
// enum.
std::string_view decryption_state_text(DecryptionState state) {
    switch (state) {
        case DecryptionState::NotApplicable: return "not_applicable";
        case DecryptionState::KeyMissing: return "key_missing";
        case DecryptionState::DecryptedUnverified: return "decrypted_unverified";
        case DecryptionState::DecryptedVerified: return "decrypted_verified";
        case DecryptionState::AuthenticationFailed: return "authentication_failed";
        case DecryptionState::AlreadyDecrypted: return "already_decrypted";
        case DecryptionState::DecryptedAuthenticated: return "decrypted_authenticated";
        case DecryptionState::Authenticated: return "authenticated";
    }
    return "not_applicable";
}

std::expected<SecurityOutcome, SecurityFailure> decrypt_payload(const TransportHeader* header,
                                                                const WirelessLinkHeader* link, const SecretKey* key,
                                                                const AflInfo* afl) {
    // Gathers the mode, payload and identity from whichever header kind was read, and picks the
    // AFL to check.
    const ProtectionView view = view_header(header, link, afl);
    SecurityOutcome outcome;
    outcome.mode = view.mode;
    // Steps in order: the ELL path, then the AFL MAC, then the cleartext case, then the missing
    // key, then CBC decryption.
    outcome.key_supplied = key != nullptr;
    if (view.ell != nullptr) {
        auto done = decrypt_ell_payload(*view.ell, link, key, outcome);
        if (!done) return std::unexpected(std::move(done.error()));
        return outcome;
    }
    // Mode 0 or no configuration field means nothing is encrypted; the ELL path sets this flag
    // itself.
    outcome.encrypted = view.mode && *view.mode != 0;
    const bool cbc_mode = outcome.encrypted && (*view.mode == kModeAesCbcIvNonZero || *view.mode == kModeAesCbcIvZero);
    // A receiver that held the key may pass the payload on already decrypted.
    const bool received_plain = cbc_mode && plaintext_looks_decrypted(view.payload);

    // An AFL MAC covers everything from the transport header on: it decides before the
    // header is trusted, whatever that header says.
    bool mac_verified = false;
    // Without a key the MAC key cannot be derived, so the MAC goes unchecked.
    if (key != nullptr && afl_mac_checkable(view.afl)) {
        auto verdict = afl_mac_verdict(*view.afl, link, *key);
        if (!verdict) return std::unexpected(std::move(verdict.error()));
        // The outer optional is empty when the meter identity was unknown; then no check is
        // recorded.
        if (*verdict) {
            outcome.check = SecurityCheck::AflMac;
            if (!**verdict) {
                // The strongest check present decides: a payload that looks decrypted is no
                // excuse for a failed MAC, which anyone can forge by writing 2F 2F.
                outcome.state = DecryptionState::AuthenticationFailed;
                return outcome;
            }
            mac_verified = true;
        }
    }
    if (!outcome.encrypted) {
        // A cleartext payload without a checked MAC stays NotApplicable.
        if (mac_verified) outcome.state = DecryptionState::Authenticated;
        return outcome;
    }
    if (key == nullptr) {
        // Example: with no key, a mode-5 payload starting 2F 2F gives AlreadyDecrypted, with the
        // filler as its check.
        outcome.state = received_plain ? DecryptionState::AlreadyDecrypted : DecryptionState::KeyMissing;
        if (received_plain) outcome.check = SecurityCheck::Filler;
        return outcome;
    }
    // The MAC result is passed on so that a matched MAC marks the decrypted payload as
    // authenticated.
    auto done = decrypt_cbc_payload(view, link, *key, mac_verified, outcome);
    if (!done) return std::unexpected(std::move(done.error()));
    return outcome;
}

bool ell_payload_crc_matches(ByteSpan crc_and_payload) {
    // Fewer than two bytes hold no CRC.
    if (crc_and_payload.size() < 2) return false;
    // The CRC is the first two bytes, low byte first, and covers every byte after them.
    const std::uint16_t crc = read_u16_le(crc_and_payload, 0);
    return frame_crc16(crc_and_payload.subspan(2)) == crc;
}

bool plaintext_looks_decrypted(ByteSpan plaintext) {
    // Only the first two bytes are looked at, so any payload that starts 2F 2F passes.
    return plaintext.size() >= 2 && plaintext[0] == 0x2F && plaintext[1] == 0x2F;
}

}  // namespace vovudiza
