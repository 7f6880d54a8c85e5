// Wraps fuzz input in a frame with valid checksums or CRCs, so that mutations get
// past the link layer's checks. Shared by the decode and render targets.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/aes.hpp"
#include "core/bytes.hpp"
#include "core/secret_key.hpp"

namespace fuzzframing {

using vovudiza::Bytes;
using vovudiza::ByteSpan;

constexpr std::size_t kMaxLength = 255;  // what one L byte can count

inline std::uint16_t crc16(ByteSpan bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x3D65)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

inline void append_crc(Bytes& out, ByteSpan block) {
    const std::uint16_t crc = crc16(block);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

// The link header of the sealed frames: C 44, manufacturer 2D 2C, id 12345678, version 1, type 7.
inline constexpr std::uint8_t kLinkHeader[] = {0x44, 0x2D, 0x2C, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07};

inline Bytes wireless_frame(const Bytes& application) {
    Bytes out{0};
    out.insert(out.end(), std::begin(kLinkHeader), std::end(kLinkHeader));
    out.insert(out.end(), application.begin(), application.end());
    if (out.size() - 1 > kMaxLength) out.resize(kMaxLength + 1);
    out[0] = static_cast<std::uint8_t>(out.size() - 1);
    return out;
}

// An AFL in front of the body (the transport header on), with a MAC the key gives, so that
// decryption and the records behind a passed check are reached. Body byte 0: bits 0-3 the
// authentication type (every one, reserved ones too), bit 4 an ELL I prefix, bit 5 key
// information, bit 6 message length, bit 7 more fragments; bytes 1-4 the message counter.
inline Bytes seal_afl(ByteSpan body, const vovudiza::SecretKey* key) {
    if (body.size() < 5) return Bytes(body.begin(), body.end());
    const std::uint8_t select = body[0];
    const ByteSpan counter = body.subspan(1, 4);
    const ByteSpan transport = body.subspan(5, std::min(body.size() - 5, kMaxLength - 48));
    const std::uint8_t control = select & 0x0F;
    const std::size_t mac_length =
        std::array<std::size_t, 16>{0, 8, 8, 2, 4, 8, 12, 16, 12, 8, 8, 8, 8, 8, 8, 8}[control];
    const Bytes length{static_cast<std::uint8_t>(transport.size()), 0};

    std::array<std::uint8_t, 16> mac{};
    if (key != nullptr) {
        // Kmac = CMAC(K, 01 | counter | id as on the wire | 07 x 7): the long header's id, else the link's.
        std::array<std::uint8_t, 16> input{};
        input[0] = 0x01;
        std::copy(counter.begin(), counter.end(), input.begin() + 1);
        const bool long_header = transport.size() >= 5 && (transport[0] == 0x72 || transport[0] == 0x76);
        const std::uint8_t* id = long_header ? transport.data() + 1 : kLinkHeader + 3;
        std::copy(id, id + 4, input.begin() + 5);
        std::fill(input.begin() + 9, input.end(), 0x07);
        vovudiza::SecretKey mac_key;
        Bytes prefix{control};
        prefix.insert(prefix.end(), counter.begin(), counter.end());
        if (select & 0x40) prefix.insert(prefix.end(), length.begin(), length.end());
        if (!vovudiza::aes_cmac_key(*key, input, mac_key) || !vovudiza::aes_cmac(mac_key, prefix, transport, mac)) {
            mac.fill(0);
        }
    }

    std::uint16_t fcl = 0x2000 | 0x0800 | 0x0400;
    if (select & 0x20) fcl |= 0x0200;
    if (select & 0x40) fcl |= 0x1000;
    if (select & 0x80) fcl |= 0x4000;
    Bytes fields{static_cast<std::uint8_t>(fcl & 0xFF), static_cast<std::uint8_t>(fcl >> 8), control};
    if (select & 0x20) fields.insert(fields.end(), {0x00, 0x01});
    fields.insert(fields.end(), counter.begin(), counter.end());
    if (select & 0x40) fields.insert(fields.end(), length.begin(), length.end());
    fields.insert(fields.end(), mac.begin(),
                  mac.begin() + static_cast<std::ptrdiff_t>(std::min(mac_length, mac.size())));

    Bytes application;
    if (select & 0x10) application.insert(application.end(), {0x8C, 0x20, 0x5C});
    application.push_back(0x90);
    application.push_back(static_cast<std::uint8_t>(fields.size()));
    application.insert(application.end(), fields.begin(), fields.end());
    application.insert(application.end(), transport.begin(), transport.end());
    return wireless_frame(application);
}

// ELL II or III around the body (its application layer, CI on) with the payload CRC, in
// counter mode under the key when the encryption field says so. Body byte 0: bit 0 ELL III,
// bits 1-3 the encryption field (every value); byte 1 CC; bytes 2-5 the session number;
// ELL III: bytes 6-13 the receiver.
inline Bytes seal_ell(ByteSpan body, const vovudiza::SecretKey* key) {
    const bool three = body.size() >= 1 && (body[0] & 0x01) != 0;
    const std::size_t head = three ? 14 : 6;
    if (body.size() < head) return Bytes(body.begin(), body.end());
    const std::uint8_t encryption = (body[0] >> 1) & 0x07;
    const std::uint8_t cc = body[1];
    std::array<std::uint8_t, 4> session{body[2], body[3], body[4],
                                        static_cast<std::uint8_t>((body[5] & 0x1F) | (encryption << 5))};
    const ByteSpan inner = body.subspan(head, std::min(body.size() - head, kMaxLength - 40));

    Bytes protected_part(2);
    protected_part.insert(protected_part.end(), inner.begin(), inner.end());
    const std::uint16_t crc = crc16(inner);
    protected_part[0] = static_cast<std::uint8_t>(crc & 0xFF);
    protected_part[1] = static_cast<std::uint8_t>(crc >> 8);
    if (key != nullptr && encryption == 1) {
        vovudiza::AesBlock counter{};
        std::copy(kLinkHeader + 1, kLinkHeader + 9, counter.begin());
        counter[8] = static_cast<std::uint8_t>(cc & ~0x12);
        std::copy(session.begin(), session.end(), counter.begin() + 9);
        vovudiza::aes_ctr_in_place(*key, counter, protected_part.data(), protected_part.size());
    }

    Bytes application{static_cast<std::uint8_t>(three ? 0x8E : 0x8D), cc, 0x5C};
    if (three) application.insert(application.end(), body.begin() + 6, body.begin() + 14);
    application.insert(application.end(), session.begin(), session.end());
    application.insert(application.end(), protected_part.begin(), protected_part.end());
    return wireless_frame(application);
}

// how: 0 and 7 as given, 1 wired long, 2 wireless, 3 format A, 4 format B, 5 sealed AFL,
// 6 sealed ELL (the last two under the key, when there is one).
inline Bytes wrap(ByteSpan body, unsigned how, const vovudiza::SecretKey* key = nullptr) {
    switch (how) {
        case 5: return seal_afl(body, key);
        case 6: return seal_ell(body, key);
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
            // Format B: one CRC at the end; over 128 bytes also one after the first 126.
            body = body.first(std::min(body.size(), kMaxLength - 4));
            if (body.size() + 3 <= 128) {
                Bytes out{static_cast<std::uint8_t>(body.size() + 2)};
                out.insert(out.end(), body.begin(), body.end());
                append_crc(out, out);
                return out;
            }
            Bytes raw{static_cast<std::uint8_t>(body.size() + 4)};
            raw.insert(raw.end(), body.begin(), body.end());
            const ByteSpan all(raw);
            Bytes out(raw.begin(), raw.begin() + 126);
            append_crc(out, all.first(126));
            out.insert(out.end(), raw.begin() + 126, raw.end());
            append_crc(out, all.subspan(126));
            return out;
        }
        default: return Bytes(body.begin(), body.end());
    }
}

}  // namespace fuzzframing
