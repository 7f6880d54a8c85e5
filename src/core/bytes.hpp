// Byte views and small fixed-capacity containers shared by every decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vovudiza {

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// A vector with inline storage: decoders use it for short chains (labels, units)
// so that decoding a record never touches the heap.
template <typename T, std::size_t Capacity>
class InlineVec {
public:
    // At capacity the value is dropped and false returned, with no growth, so callers must check
    // the result.
    constexpr bool push_back(const T& value) {
        if (size_ == Capacity) return false;
        items_[size_++] = value;
        return true;
    }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const T* begin() const { return items_.data(); }
    constexpr const T* end() const { return items_.data() + size_; }
    constexpr T* begin() { return items_.data(); }
    constexpr T* end() { return items_.data() + size_; }
    constexpr const T& operator[](std::size_t i) const { return items_[i]; }
    constexpr T& operator[](std::size_t i) { return items_[i]; }
    // Requires a non-empty vector.
    constexpr const T& back() const { return items_[size_ - 1]; }
    // Only the count is reset; old items stay in storage until push_back overwrites them.
    constexpr void clear() { size_ = 0; }
    constexpr std::span<const T> span() const { return {items_.data(), size_}; }

private:
    // Value-initialised, so T must be default-constructible; the whole capacity lives inline.
    std::array<T, Capacity> items_{};
    std::size_t size_ = 0;
};

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// The two digits of every byte, for writers that produce long hex runs.
inline constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    // Each byte maps to its high and low digit, e.g. 167 gives 167>>4 = 10 and 167&15 = 7, so
    // {'A','7'}.
    for (std::size_t b = 0; b < 256; ++b) pairs[b] = {kHexUpper[b >> 4], kHexUpper[b & 0x0F]};
    return pairs;
}();

// Uppercase hexadecimal, two digits per byte, no separators.
template <typename Out>
void append_hex_upper(Out& out, ByteSpan bytes) {
    // Writers that hand out raw space through reserve_more and commit get the direct-write path;
    // others, such as std::string, take the push_back loop at the end.
    if constexpr (requires { out.reserve_more(std::size_t{1}); }) {
        char* p = out.reserve_more(2 * bytes.size());
        std::size_t i = 0;
#if defined(__SSE2__)
        // Frames are written in hex three times per document: sixteen bytes a step.
        const __m128i low_nibbles = _mm_set1_epi8(0x0F);
        const __m128i nine = _mm_set1_epi8(9);
        const __m128i zero_digit = _mm_set1_epi8('0');
        // Seven is the distance from ':' (the character after '9') to 'A': nibble 11 gives 11+48 =
        // 59, plus 7 = 66, 'B'.
        const __m128i letter_gap = _mm_set1_epi8('A' - '0' - 10);
        const auto digits = [&](__m128i nibbles) {
            // Nibbles are 0 to 15, so the signed compare is exact; the mask keeps the gap only
            // where a nibble exceeds nine.
            const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
            return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), letters);
        };
        for (; i + 16 <= bytes.size(); i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            // The shift works on 16-bit lanes, so low bits of the neighbouring byte slide into the
            // top nibble; masking with 0x0F removes them.
            const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles));
            const __m128i low = digits(_mm_and_si128(v, low_nibbles));
            // Interleaving puts each byte's high digit before its low one: the low half holds
            // bytes 0 to 7 as 16 characters, the high half bytes 8 to 15.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), _mm_unpacklo_epi8(high, low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i + 16), _mm_unpackhi_epi8(high, low));
        }
#endif
        // The tail shorter than 16 bytes, or every byte without SSE2, is copied from the pair
        // table.
        for (; i < bytes.size(); ++i) std::memcpy(p + 2 * i, kHexPairs[bytes[i]].data(), 2);
        // Commits exactly the 2n characters reserved above, after all of them are written.
        out.commit(2 * bytes.size());
        return;
    }
    for (std::uint8_t b : bytes) {
        out.push_back(kHexUpper[b >> 4]);
        out.push_back(kHexUpper[b & 0x0F]);
    }
}

inline std::string hex_upper(ByteSpan bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex_upper(out, bytes);
    return out;
}

// Uppercase hexadecimal with one space between bytes ("04 13").
template <typename Out>
void append_hex_spaced(Out& out, ByteSpan bytes) {
    if (bytes.empty()) return;
    if constexpr (requires { out.reserve_more(std::size_t{1}); }) {
        // Two digits per byte and one space between bytes: two bytes give "04 13", 3*2-1 = 5
        // characters; the empty check above keeps this from underflowing.
        const std::size_t n = 3 * bytes.size() - 1;
        char* p = out.reserve_more(n);
        std::memcpy(p, kHexPairs[bytes[0]].data(), 2);
        p += 2;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            *p++ = ' ';
            std::memcpy(p, kHexPairs[bytes[i]].data(), 2);
            p += 2;
        }
        out.commit(n);
        return;
    }
    // The leading space stays fixed; only the two digit slots are rewritten for each byte.
    char pair[3] = {' ', 0, 0};
    out.push_back(kHexUpper[bytes[0] >> 4]);
    out.push_back(kHexUpper[bytes[0] & 0x0F]);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        pair[1] = kHexUpper[bytes[i] >> 4];
        pair[2] = kHexUpper[bytes[i] & 0x0F];
        out.append(pair, 3);
    }
}

template <typename Out>
void append_hex_byte(Out& out, std::uint8_t b) {
    out.push_back(kHexUpper[b >> 4]);
    out.push_back(kHexUpper[b & 0x0F]);
}

// Four uppercase hex digits of a 16-bit value.
template <typename Out>
void append_hex_u16(Out& out, std::uint16_t v) {
    append_hex_byte(out, static_cast<std::uint8_t>(v >> 8));
    append_hex_byte(out, static_cast<std::uint8_t>(v & 0xFF));
}

template <typename Out>
void append_decimal(Out& out, std::uint64_t v) {
    if (v < 10) {
        out.push_back(static_cast<char>('0' + v));
        return;
    }
    // 24 characters cover the 20 digits of the largest 64-bit value.
    char buf[24];
    std::size_t at = sizeof buf;
    // Digits are written from the end backwards, so 305 fills the buffer's tail with '3','0','5'
    // and only that tail is appended.
    do {
        buf[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(buf + at, sizeof buf - at);
}

template <typename Out>
void append_signed_decimal(Out& out, std::int64_t v) {
    if (v < 0) {
        out.push_back('-');
        // Negating in unsigned arithmetic gives the magnitude of the most negative value,
        // 9223372036854775808, which has no positive int64 form.
        append_decimal(out, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v));
    } else {
        append_decimal(out, static_cast<std::uint64_t>(v));
    }
}

inline std::uint16_t read_u16_le(ByteSpan b, std::size_t at) {
    // Little-endian: bytes 34 12 give 0x1234. The caller must ensure at+1 is inside the span.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t read_u32_le(ByteSpan b, std::size_t at) {
    // Each byte is widened before shifting, so the top byte shifted by 24 stays within an unsigned
    // 32-bit value.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace vovudiza
