// AES-128 primitives over OpenSSL: CBC decryption, CMAC, counter mode. Pure functions of
// bytes and a key; false when the library refuses (never on the content of the bytes).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/secret_key.hpp"

namespace vovudiza {

inline constexpr std::size_t kAesBlock = 16;
using AesBlock = std::array<std::uint8_t, kAesBlock>;

// Whole blocks, in place, no padding.
bool aes_cbc_decrypt_in_place(const SecretKey& key, const AesBlock& iv, std::uint8_t* data, std::size_t length);

// AES-CMAC (RFC 4493) of the concatenation of two parts (a prefix and the bytes as received).
bool aes_cmac(const SecretKey& key, ByteSpan first, ByteSpan second, std::span<std::uint8_t, kAesBlock> mac);
// A derived key: the CMAC is written straight into the key that wipes itself.
bool aes_cmac_key(const SecretKey& key, ByteSpan message, SecretKey& derived);

// Counter mode in place: the keystream of block i encrypts `counter` + i (big-endian carry).
bool aes_ctr_in_place(const SecretKey& key, const AesBlock& counter, std::uint8_t* data, std::size_t length);

// Constant-time equality of two byte runs of the same length.
bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

}  // namespace vovudiza
