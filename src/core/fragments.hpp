// Fragmented messages: an AFL with "more fragments" or a fragment id other than 0 carries
// one part of a longer message. A Decoder holds each meter's parts until the message is
// whole, then decodes the joined message as one telegram. Bounded per meter; the owner
// (DecoderState) bounds the meters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace vovudiza {

inline constexpr std::size_t kMaxMessagesInFlight = 2;      // per meter
inline constexpr std::size_t kMaxFragmentsPerMessage = 16;  // fragment ids 0 to 15
inline constexpr std::size_t kMaxJoinedBytes = 512;         // the parts together (the decryption area)
inline constexpr std::uint32_t kFragmentLifetime = 16;      // later fragments of the meter

struct HeldMessage {
    std::optional<std::uint32_t> counter;  // the AFL message counter, when the fragments carry one
    std::uint32_t started = 0;             // the meter's fragment count at its first fragment
    std::uint16_t present = 0;             // one bit per fragment id
    std::size_t bytes = 0;
    std::optional<std::uint8_t> last_id;   // the fragment without "more fragments"
    Bytes head;                            // the last fragment's ELL I prefixes and AFL
    std::array<Bytes, kMaxFragmentsPerMessage> parts;  // the bytes after each fragment's AFL
};

struct FragmentMemory {
    std::vector<HeldMessage> messages;  // oldest first, at most kMaxMessagesInFlight
    std::uint32_t clock = 0;            // fragments seen from this meter
};

enum class FragmentResult : std::uint8_t { Held, Joined, Missing, Repeated, TooLong, IdOutOfRange, Unreadable };

struct FragmentNote {
    FragmentResult result = FragmentResult::Unreadable;
    std::uint8_t fragment_id = 0;
    std::uint16_t ids = 0;                // the fragments of the message that arrived
    std::optional<std::uint8_t> missing;  // Missing: the first absent fragment id
    // Joined: the last fragment's ELL I prefixes and AFL (as a whole message: fragment id 0,
    // no more fragments), then every part in fragment order.
    Bytes joined;

    // The diagnostic message; empty for a fragment that is held.
    std::string message() const;
};

// Takes one fragment (user data from the CI field on: ELL I prefixes, then the AFL).
FragmentNote offer_fragment(FragmentMemory& memory, ByteSpan user_data);

}  // namespace vovudiza
