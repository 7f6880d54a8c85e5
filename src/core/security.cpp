// Security modes of the configuration field and AES-128-CBC payload decryption (modes 5 and 7).
#include "core/security.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/json_writer.hpp"

namespace vovudiza {
namespace {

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
static_assert(std::ranges::all_of(kSecurityModes, [](const SecurityModeRow& r) { return json::needs_no_escape(r.text); }));

constexpr std::uint8_t kModeAesCbcIvNonZero = 5;
constexpr std::uint8_t kModeAesCbcIvZero = 7;
constexpr std::size_t kAesBlock = 16;

constexpr std::string_view kCodeUnsupportedMode = "security.unsupported_mode";
constexpr std::string_view kCodeDecryptionFailed = "security.decryption_failed";
constexpr std::string_view kEllUnsupported =
    "decryption was requested for an ELL-protected payload, which is not currently supported";
constexpr std::string_view kUnsupportedModePrefix = "Unsupported security mode: ";
constexpr std::string_view kKeyNotFound = "Decryption key not found";
constexpr std::string_view kOperationFailed = "Decryption operation failed";
constexpr std::string_view kInvalidDataLength = "Invalid data length";
constexpr std::string_view kUnknownEncryptionState = "Unknown encryption state for this data block type";

using Iv = std::array<std::uint8_t, kAesBlock>;

SecurityFailure failure(std::string_view message) { return {kCodeDecryptionFailed, std::string(message)}; }

// The meter fields that make up the mode-5 initialisation vector.
struct IvFields {
    std::uint16_t manufacturer_raw = 0;
    std::uint32_t identification_number = 0;
    std::uint8_t version = 0;
    std::uint8_t device_type_code = 0;
    std::uint8_t access_number = 0;
    bool identification_is_bcd = true;  // false: the number is the four bytes as received
};

// Holds at most one key for one meter, and wipes it when the call ends.
class MeterKeyStore {
public:
    MeterKeyStore() = default;
    MeterKeyStore(const MeterKeyStore&) = delete;
    MeterKeyStore& operator=(const MeterKeyStore&) = delete;
    ~MeterKeyStore() { OPENSSL_cleanse(key_.data(), key_.size()); }

    void add(std::uint16_t manufacturer, std::uint32_t id, const AesKey& key) {
        manufacturer_ = manufacturer;
        id_ = id;
        key_ = key;
        present_ = true;
    }
    const AesKey* find(std::uint16_t manufacturer, std::uint32_t id) const {
        return present_ && manufacturer == manufacturer_ && id == id_ ? &key_ : nullptr;
    }

private:
    std::uint16_t manufacturer_ = 0;
    std::uint32_t id_ = 0;
    AesKey key_{};
    bool present_ = false;
};

// Wipes an initialisation vector when the call ends.
struct IvGuard {
    Iv& iv;
    ~IvGuard() { OPENSSL_cleanse(iv.data(), iv.size()); }
};

// Manufacturer LE | identification number as BCD, low digit pair first | version | device type |
// access number x 8.
Iv mode5_iv(const IvFields& f) {
    Iv iv{};
    iv[0] = static_cast<std::uint8_t>(f.manufacturer_raw & 0xFF);
    iv[1] = static_cast<std::uint8_t>(f.manufacturer_raw >> 8);
    std::uint32_t number = f.identification_number;
    for (std::size_t i = 0; i < 4; ++i) {
        if (f.identification_is_bcd) {
            iv[2 + i] = static_cast<std::uint8_t>((number % 10) | (((number / 10) % 10) << 4));
            number /= 100;
        } else {
            iv[2 + i] = static_cast<std::uint8_t>(number >> (8 * i));
        }
    }
    iv[6] = f.version;
    iv[7] = f.device_type_code;
    std::fill(iv.begin() + 8, iv.end(), f.access_number);
    return iv;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// AES-128-CBC decryption of whole blocks in place, no padding.
bool aes_cbc_decrypt_in_place(const AesKey& key, const Iv& iv, std::uint8_t* data, std::size_t length) {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) return false;
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), data, &written, data, static_cast<int>(length)) != 1) return false;
    int final_written = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), data + written, &final_written) != 1) return false;
    return static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) == length;
}

// What the transport header says about protection, and where the initialisation data comes from.
struct ProtectionView {
    std::optional<std::uint8_t> mode;
    bool ell_protected = false;
    ByteSpan payload;
    std::optional<IvFields> iv_fields;  // absent: the header cannot supply them
};

ProtectionView view_header(const TransportHeader* header, const WirelessLinkHeader* link) {
    ProtectionView view;
    if (header == nullptr) return view;
    if (const auto* lh = std::get_if<LongHeader>(header)) {
        view.mode = security_mode_bits(lh->configuration);
        view.payload = lh->payload;
        if (lh->manufacturer) {
            view.iv_fields = IvFields{lh->manufacturer_raw, lh->identification_number, lh->version,
                                      device_type_code(lh->device_type), lh->access_number,
                                      lh->identification_is_bcd};
        }
    } else if (const auto* sh = std::get_if<ShortHeader>(header)) {
        view.mode = security_mode_bits(sh->configuration);
        view.payload = sh->payload;
        // A short header carries no identity: wireless frames take it from the link header.
        if (link != nullptr) {
            view.iv_fields = IvFields{link->manufacturer_raw, link->identification_number, link->version,
                                      device_type_code(link->device_type), sh->access_number,
                                      link->identification_is_bcd};
        }
    } else if (const auto* eh = std::get_if<EllHeader>(header)) {
        view.ell_protected = true;
        view.payload = eh->payload;
    }
    return view;
}

}  // namespace

void append_security_mode_text(std::string& out, std::uint8_t mode) {
    if (mode < kSecurityModes.size()) {
        out.append(kSecurityModes[mode].text);
        return;
    }
    out.append("Reserved for future use (mode ");
    append_decimal(out, mode);
    out.push_back(')');
}

void append_security_mode_name(std::string& out, std::uint8_t mode) {
    if (mode < kSecurityModes.size()) {
        out.append(kSecurityModes[mode].name);
        return;
    }
    out.append("ReservedHigher(");
    append_decimal(out, mode);
    out.push_back(')');
}

std::expected<SecurityOutcome, SecurityFailure> decrypt_payload(const TransportHeader* header,
                                                                const WirelessLinkHeader* link,
                                                                const AesKey* key) {
    const ProtectionView view = view_header(header, link);
    SecurityOutcome outcome;
    outcome.mode = view.mode;
    outcome.ell_protected = view.ell_protected;
    outcome.encrypted = view.ell_protected || (view.mode && *view.mode != 0);
    outcome.key_supplied = key != nullptr;
    if (!outcome.encrypted || key == nullptr) return outcome;

    if (view.ell_protected) return std::unexpected(SecurityFailure{kCodeUnsupportedMode, std::string(kEllUnsupported)});
    if (!view.iv_fields) return std::unexpected(failure(kUnknownEncryptionState));
    const IvFields& fields = *view.iv_fields;

    MeterKeyStore store;
    store.add(fields.manufacturer_raw, fields.identification_number, *key);
    const AesKey* meter_key = store.find(fields.manufacturer_raw, fields.identification_number);
    if (meter_key == nullptr) return std::unexpected(failure(kKeyNotFound));

    Iv iv{};
    IvGuard iv_guard{iv};
    if (*view.mode == kModeAesCbcIvNonZero) {
        iv = mode5_iv(fields);
    } else if (*view.mode != kModeAesCbcIvZero) {
        std::string message(kUnsupportedModePrefix);
        append_security_mode_name(message, *view.mode);
        return std::unexpected(SecurityFailure{kCodeUnsupportedMode, std::move(message)});
    }

    const ByteSpan data = view.payload;
    if (data.empty() || data.size() > kDecryptionArea) return std::unexpected(failure(kInvalidDataLength));

    DecryptedPayload& plain = outcome.decrypted_payload.emplace();
    std::copy(data.begin(), data.end(), plain.area.begin());
    plain.length = data.size();
    // A trailing partial block stays as received.
    const std::size_t whole = data.size() - data.size() % kAesBlock;
    if (whole != 0 && !aes_cbc_decrypt_in_place(*meter_key, iv, plain.area.data(), whole)) {
        return std::unexpected(failure(kOperationFailed));
    }
    outcome.decrypted = true;
    return outcome;
}

bool plaintext_looks_decrypted(ByteSpan plaintext) {
    return plaintext.size() >= 2 && plaintext[0] == 0x2F && plaintext[1] == 0x2F;
}

}  // namespace vovudiza
