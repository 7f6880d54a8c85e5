// Wraps fuzz input in a frame with valid checksums or CRCs, so that mutations get
// past the link layer's checks. Shared by the decode and render targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"

namespace fuzzframing {

using vovudiza::ByteSpan;
using vovudiza::Bytes;

constexpr std::size_t kMaxLength = 255;  // what one L byte can count

inline std::uint16_t crc16(ByteSpan bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x3D65) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

inline void append_crc(Bytes& out, ByteSpan block) {
    const std::uint16_t crc = crc16(block);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

inline Bytes wrap(ByteSpan body, unsigned how) {
    switch (how) {
        case 1: {
            body = body.first(std::min(body.size(), kMaxLength));
            const auto length = static_cast<std::uint8_t>(body.size());
            Bytes out{0x68, length, length, 0x68};
            std::uint8_t sum = 0;
            for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
            out.insert(out.end(), body.begin(), body.end());
            out.push_back(sum);
            out.push_back(0x16);
            return out;
        }
        case 2:
        case 3: {
            body = body.first(std::min(body.size(), kMaxLength));
            Bytes raw{static_cast<std::uint8_t>(body.size())};
            raw.insert(raw.end(), body.begin(), body.end());
            if (how == 2) return raw;
            // Format A: a CRC after the first 10 bytes, then after every 16.
            Bytes out;
            const ByteSpan all(raw);
            for (std::size_t at = 0; at < all.size();) {
                const std::size_t n = std::min<std::size_t>(at == 0 ? 10 : 16, all.size() - at);
                const ByteSpan block = all.subspan(at, n);
                out.insert(out.end(), block.begin(), block.end());
                append_crc(out, block);
                at += n;
            }
            return out;
        }
        case 4: {
            body = body.first(std::min(body.size(), kMaxLength - 2));
            Bytes out{static_cast<std::uint8_t>(body.size() + 2)};
            out.insert(out.end(), body.begin(), body.end());
            append_crc(out, out);
            return out;
        }
        default: return Bytes(body.begin(), body.end());
    }
}

}  // namespace fuzzframing
