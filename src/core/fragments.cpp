/*
 * Collects the AFL fragments of one meter into whole messages. offer_fragment advances the meter's
 * fragment clock and expires old held messages. It then finds or opens the held message for the
 * fragment's message counter and stores the part by fragment id. Once the fragment without "more
 * fragments" has arrived, it checks for gaps with first_missing and builds the joined bytes. After
 * a fragment has been added to a held message, every outcome but Held erases that message.
 * FragmentNote::message turns the result into text.
 */
#include "core/fragments.hpp"

#include <algorithm>
#include <bit>

#include "core/transport.hpp"

namespace vovudiza {

namespace {

// "1, 2, 3"
void append_ids(std::string& out, std::uint16_t ids) {
    // Lists ids in ascending order, comma-separated: a mask of 0b1011 gives "0, 1, 3", and an
    // empty mask appends nothing.
    bool first = true;
    for (std::size_t id = 0; id < kMaxFragmentsPerMessage; ++id) {
        if ((ids & (1U << id)) == 0) continue;
        if (!first) out.append(", ");
        first = false;
        append_decimal(out, id);
    }
}

// Fragments arrive in order: a message is whole when every id from its first (0 or 1, as
// meters count) to the one without "more fragments" is present.
std::optional<std::uint8_t> first_missing(const HeldMessage& message) {
    // Called only after last_id has been set.
    const std::uint8_t last = *message.last_id;
    // A whole message in one telegram has fragment id 0: a lone last fragment lost the ones before.
    if (std::popcount(message.present) < 2) return static_cast<std::uint8_t>(last - 1);
    // Scanning starts at 1 when id 0 is absent: bits {1, 2, 3} with last 3 are whole, while {0, 2,
    // 3} reports 1.
    const std::uint8_t first = (message.present & 1U) != 0 ? 0 : 1;
    for (std::uint8_t id = first; id <= last; ++id) {
        if ((message.present & (1U << id)) == 0) return id;
    }
    // A part beyond the last one belongs to no message that can be joined.
    if ((message.present >> (last + 1)) != 0) return static_cast<std::uint8_t>(last + 1);
    return std::nullopt;
}

}  // namespace

// Held and Unreadable leave the text empty. Joined and Missing list the ids from `ids`; the other
// cases name a single id or limit.
std::string FragmentNote::message() const {
    std::string text;
    switch (result) {
        case FragmentResult::Held:
        case FragmentResult::Unreadable: break;
        case FragmentResult::Joined:
            text = "message joined from fragments ";
            append_ids(text, ids);
            text.append(" of this meter");
            break;
        case FragmentResult::Missing:
            text = "fragment ";
            // value_or only matters for a note whose missing was never set, since offer_fragment
            // sets it for every Missing result.
            append_decimal(text, missing.value_or(0));
            text.append(" of the message is missing (fragments ");
            append_ids(text, ids);
            text.append(" arrived); the message is dropped, no records");
            break;
        case FragmentResult::Repeated:
            text = "fragment ";
            append_decimal(text, fragment_id);
            text.append(" arrived twice; the message is dropped, no records");
            break;
        case FragmentResult::TooLong:
            text = "the fragments of the message exceed ";
            append_decimal(text, kMaxJoinedBytes);
            text.append(" bytes; the message is dropped, no records");
            break;
        case FragmentResult::IdOutOfRange:
            text = "fragment id ";
            append_decimal(text, fragment_id);
            text.append(" is beyond the ");
            append_decimal(text, kMaxFragmentsPerMessage);
            text.append(" fragments a message may have; no records");
            break;
    }
    return text;
}

FragmentNote offer_fragment(FragmentMemory& memory, ByteSpan user_data) {
    FragmentNote note;
    // The clock counts every offered telegram, including those that turn out not to be fragments,
    // so held messages age by the meter's traffic. A message started at 5 is erased when the clock
    // reaches 22, since 22 - 5 exceeds 16.
    ++memory.clock;
    std::erase_if(memory.messages, [&](const HeldMessage& m) { return memory.clock - m.started > kFragmentLifetime; });

    std::size_t afl_at = 0;
    while (afl_at + kEllIPrefixSize <= user_data.size() && user_data[afl_at] == kCiEllI) afl_at += kEllIPrefixSize;
    // Without an AFL after the prefixes, or with an AFL that reports no fragmentation, the note
    // stays Unreadable and only the clock and expiry have touched memory.
    if (afl_at >= user_data.size() || user_data[afl_at] != kCiAfl) return note;
    const auto afl = parse_afl_fields(user_data.subspan(afl_at));
    if (!afl || afl->problem != AflInfo::Problem::Fragmented) return note;
    const std::uint8_t id = afl->fragment_id();
    note.fragment_id = id;
    // Ids of 16 and above have no bit in the 16-bit mask and no slot in parts.
    if (id >= kMaxFragmentsPerMessage) {
        note.result = FragmentResult::IdOutOfRange;
        return note;
    }

    // Counters match by optional equality, so fragments without a counter all share the one held
    // message that has none.
    auto found = std::ranges::find(memory.messages, afl->message_counter, &HeldMessage::counter);
    if (found == memory.messages.end()) {
        // A newer counter: the meter moved on, and its older messages will not complete.
        if (afl->message_counter) {
            std::erase_if(memory.messages,
                          [&](const HeldMessage& m) { return m.counter && *m.counter < *afl->message_counter; });
        }
        // At the limit of two held messages, the oldest is dropped to make room.
        if (memory.messages.size() >= kMaxMessagesInFlight) memory.messages.erase(memory.messages.begin());
        HeldMessage& fresh = memory.messages.emplace_back();
        fresh.counter = afl->message_counter;
        fresh.started = memory.clock;
        found = memory.messages.end() - 1;
    }
    HeldMessage& message = *found;
    const auto bit = static_cast<std::uint16_t>(1U << id);
    // Set before the checks, so a Repeated or TooLong note reports the fragments held before this
    // one.
    note.ids = message.present;
    const ByteSpan part = afl->authenticated;
    // Either failure discards the whole held message, not just this fragment.
    if ((message.present & bit) != 0 || message.bytes + part.size() > kMaxJoinedBytes) {
        note.result = (message.present & bit) != 0 ? FragmentResult::Repeated : FragmentResult::TooLong;
        memory.messages.erase(found);
        return note;
    }
    message.present |= bit;
    message.bytes += part.size();
    message.parts[id].assign(part.begin(), part.end());
    note.ids = message.present;
    if (!afl->more_fragments()) {
        message.last_id = id;
        // The head ends after the AFL, whose length byte follows its CI byte: with afl_at 0 and a
        // length byte of 5, the head is 7 bytes.
        const std::size_t head = afl_at + 2 + user_data[afl_at + 1];
        message.head.assign(user_data.begin(), user_data.begin() + static_cast<std::ptrdiff_t>(head));
    }
    // Until the last fragment is seen, a message stays held even if earlier parts are already
    // absent.
    if (!message.last_id) {
        note.result = FragmentResult::Held;
        return note;
    }
    if (const auto missing = first_missing(message)) {
        note.result = FragmentResult::Missing;
        note.missing = *missing;
        memory.messages.erase(found);
        return note;
    }

    Bytes& joined = note.joined;
    joined.reserve(message.head.size() + message.bytes);
    // joined now begins with the head, so the afl_at offsets below address the same AFL bytes.
    joined = std::move(message.head);
    // The joined message's AFL is the last fragment's, as one whole message: fragment id 0,
    // no more fragments. Its MAC covers the message from the transport header on.
    joined[afl_at + 2] = 0;
    joined[afl_at + 3] = static_cast<std::uint8_t>(joined[afl_at + 3] & ~0x40);
    // Empty slots add nothing, and first_missing has ruled out gaps, so the parts concatenate in
    // fragment order.
    for (const Bytes& piece : message.parts) joined.insert(joined.end(), piece.begin(), piece.end());
    note.result = FragmentResult::Joined;
    memory.messages.erase(found);
    return note;
}

}  // namespace vovudiza
