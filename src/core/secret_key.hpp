// A 16-byte AES key that exists once: it cannot be copied, a move wipes the source, and
// it wipes itself when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <openssl/crypto.h>

namespace vovudiza {

class SecretKey {
public:
    static constexpr std::size_t kSize = 16;

    SecretKey() = default;
    explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) {
        for (std::size_t i = 0; i < kSize; ++i) bytes_[i] = bytes[i];
    }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    SecretKey& operator=(SecretKey&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~SecretKey() { wipe(); }

    // For the cipher calls only.
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    static constexpr std::size_t size() { return kSize; }
    void wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace vovudiza
