/*
 * Wraps OpenSSL for AES-128 work: CBC decryption and CTR transformation in place on a caller's
 * buffer, AES-CMAC over one or two concatenated parts, key derivation by CMAC, and a constant-time
 * comparison. Cipher and MAC algorithms are fetched once into function-local statics. Each call
 * creates and frees its own context through unique_ptr deleters. Failures are reported as false,
 * not thrown.
 */
#include "core/aes.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vovudiza {

namespace {

// These deleters free OpenSSL objects on every early return.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using FetchedCipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Fetched once per process, as the MAC algorithm below: EVP_aes_128_cbc() is fetched
// again by every EVP_CipherInit_ex, which cost 13 % of a mode 5 decode. The fetched
// object is immutable and may be used from any thread.
const EVP_CIPHER* aes_128_cbc() {
    static const FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    // If the fetch fails, the built-in cipher object is used instead.
    return cipher ? cipher.get() : EVP_aes_128_cbc();
}

const EVP_CIPHER* aes_128_ctr() {
    static const FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr));
    return cipher ? cipher.get() : EVP_aes_128_ctr();
}

bool cipher_in_place(const EVP_CIPHER* cipher, bool decrypt, const SecretKey& key, const AesBlock& iv,
                     std::uint8_t* data, std::size_t length) {
    // Zero length succeeds without calling OpenSSL.
    if (length == 0) return true;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), decrypt ? 0 : 1) != 1) return false;
    // Padding is off, so the output must be exactly as long as the input.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), data, &written, data, static_cast<int>(length)) != 1) return false;
    int final_written = 0;
    if (EVP_CipherFinal_ex(ctx.get(), data + written, &final_written) != 1) return false;
    // E.g. 32 bytes succeed with 32 written by the update and 0 by the final step.
    return static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) == length;
}

}  // namespace

bool aes_cbc_decrypt_in_place(const SecretKey& key, const AesBlock& iv, std::uint8_t* data, std::size_t length) {
    // CBC needs whole blocks, so a length that is not a multiple of kAesBlock returns false before
    // any decryption.
    return length % kAesBlock == 0 && cipher_in_place(aes_128_cbc(), true, key, iv, data, length);
}

bool aes_ctr_in_place(const SecretKey& key, const AesBlock& counter, std::uint8_t* data, std::size_t length) {
    // CTR is symmetric, so the encrypt direction serves both ways, for any length.
    return cipher_in_place(aes_128_ctr(), false, key, counter, data, length);
}

namespace {

// Fetched once per process: fetching CMAC by name on every MAC cost about as much as
// the MAC itself. The algorithm object is immutable and may be used from any thread.
const EVP_MAC* cmac_algorithm() {
    static const std::unique_ptr<EVP_MAC, MacFree> algorithm(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
    return algorithm.get();
}

}  // namespace

bool aes_cmac(const SecretKey& key, ByteSpan first, ByteSpan second, std::span<std::uint8_t, kAesBlock> mac) {
    const EVP_MAC* algorithm = cmac_algorithm();
    // If CMAC could not be fetched, the call fails; there is no fallback.
    if (algorithm == nullptr) return false;
    // EVP_MAC_CTX_new takes a non-const pointer.
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx(EVP_MAC_CTX_new(const_cast<EVP_MAC*>(algorithm)));
    if (!ctx) return false;
    char cipher_name[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher_name, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return false;
    // The parts are fed in order, giving the MAC of first followed by second; empty parts are
    // skipped.
    if (!first.empty() && EVP_MAC_update(ctx.get(), first.data(), first.size()) != 1) return false;
    if (!second.empty() && EVP_MAC_update(ctx.get(), second.data(), second.size()) != 1) return false;
    std::size_t written = 0;
    if (EVP_MAC_final(ctx.get(), mac.data(), &written, mac.size()) != 1) return false;
    return written == mac.size();
}

bool aes_cmac_key(const SecretKey& key, ByteSpan message, SecretKey& derived) {
    // The derived key is the 16-byte CMAC of message, written straight into derived's storage.
    return aes_cmac(key, message, {}, std::span<std::uint8_t, kAesBlock>(derived.data(), kAesBlock));
}

bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the position of a mismatch
    // is not revealed.
    return CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace vovudiza
