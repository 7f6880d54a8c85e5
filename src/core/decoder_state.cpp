/*
 * Keeps what a Decoder remembers per meter: an entry list ordered by recent use with a hash index
 * into it, capped at `max_meters`, each entry holding learned record formats, a ring of recent
 * telegram digests and the trust its telegrams reached. `touch` finds or creates the entry that
 * the other members read and update. `judge` compares a telegram with what `note_trust` stored
 * from earlier ones, flagging lower trust as Downgraded and falling counters as Replayed.
 * `telegram_digest`, a SipHash-2-4 keyed by `seed_`, fingerprints bytes for duplicate and replay
 * checks.
 */
#include "core/decoder_state.hpp"

#include <algorithm>
#include <bit>

#include <openssl/crypto.h>

#include "core/identity.hpp"
#include "core/transport.hpp"

namespace vovudiza {

namespace {

// Hop count (H) and repeated access (R) of the communication control byte: a
// repeater sets them on the telegram it passes on.
constexpr std::uint8_t kRepeaterBits = 0x12;

// Little-endian read of eight bytes: 01 02 00 00 00 00 00 00 gives 0x0201.
std::uint64_t load_u64_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // One message word with two compression rounds, as SipHash-2-4 does.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

MeterKey meter_key_of(const MeterIdentity& identity) {
    MeterKey key;
    key.id = identity.id.value_or(0);
    key.id_is_bcd = identity.id_is_bcd;
    if (identity.manufacturer_code) key.manufacturer = identity.manufacturer_code->letters;
    if (identity.version) key.version = *identity.version;
    if (identity.device_type) key.device_type = device_type_code(*identity.device_type);
    return key;
}

// Folds the id, the three manufacturer letters packed into 24 bits, and the BCD flag, version and
// device type into one word, then mixes the bits so that nearby ids spread across buckets.
std::size_t MeterKeyHash::operator()(const MeterKey& key) const {
    std::uint64_t h = key.id;
    h = h * 0x9E3779B97F4A7C15ULL ^
        (static_cast<std::uint64_t>(static_cast<unsigned char>(key.manufacturer[0])) << 16 |
         static_cast<unsigned char>(key.manufacturer[1]) << 8 | static_cast<unsigned char>(key.manufacturer[2]));
    h = h * 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(key.id_is_bcd) << 32 |
                                     static_cast<std::uint64_t>(key.version) << 16 | key.device_type);
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
}

DecoderState::DecoderState(DecoderLimits limits, std::array<std::uint64_t, 2> seed) : limits_(limits), seed_(seed) {
    // A limit of 0 would make `touch` evict from an empty list; at least one meter always fits.
    if (limits_.max_meters == 0) limits_.max_meters = 1;
}

DecoderState::MeterMemory& DecoderState::touch(const MeterKey& meter) {
    if (auto found = index_.find(meter); found != index_.end()) {
        // Splicing keeps the list node, so the iterator stored in `index_` stays valid and needs
        // no update.
        if (found->second != meters_.begin()) meters_.splice(meters_.begin(), meters_, found->second);
        return found->second->second;
    }
    if (index_.size() >= limits_.max_meters) {
        // The key is erased from the index before `pop_back` destroys the node that holds it; the
        // back is the least recently touched meter.
        index_.erase(meters_.back().first);
        meters_.pop_back();
    }
    meters_.emplace_front(meter, MeterMemory{});
    index_.emplace(meter, meters_.begin());
    return meters_.front().second;
}

const RecordFormat* DecoderState::find_format(const MeterMemory& memory, std::uint16_t signature, TrustLevel at_least) {
    for (const KnownFormat& known : memory.formats) {
        // Signatures are unique per meter (`learn_format` removes a match before inserting), so
        // the first match decides; too little trust gives null without searching further.
        if (known.format.signature == signature) return known.trust >= at_least ? &known.format : nullptr;
    }
    return nullptr;
}

Learning DecoderState::learn_format(MeterMemory& memory, RecordFormat format, TrustLevel trust) {
    auto& formats = memory.formats;
    auto same = std::ranges::find(formats, format.signature, [](const KnownFormat& k) { return k.format.signature; });
    // Keeps the list newest first with unique signatures: the same headers only raise trust and
    // move to the front; different headers need strictly higher trust and give Replaced; a new
    // signature in a full list drops the oldest entry.
    Learning learning = Learning::Learned;
    if (same != formats.end()) {
        if (same->format.headers == format.headers) {
            trust = std::max(trust, same->trust);
            // Already first: raising trust in place keeps the order.
            if (same == formats.begin()) {
                same->trust = trust;
                return Learning::Learned;
            }
        } else if (trust <= same->trust) {
            // Anyone can send a frame under a meter's identity: it does not overwrite what
            // an equally or more trusted frame taught.
            return Learning::Refused;
        } else {
            learning = Learning::Replaced;
        }
        formats.erase(same);
    } else if (formats.size() >= kMaxFormatsPerMeter) {
        formats.pop_back();
    }
    formats.insert(formats.begin(), KnownFormat{std::move(format), trust});
    return learning;
}

bool DecoderState::note_telegram(MeterMemory& memory, ByteSpan application_data, bool remember) const {
    // A window of 0 turns duplicate marking off entirely.
    if (limits_.duplicate_window == 0) return false;
    const std::uint64_t digest = telegram_digest(application_data, seed_);
    const bool seen = std::ranges::find(memory.recent, digest) != memory.recent.end();
    // With `remember` false this only asks; the ring is left as it was.
    if (!remember) return seen;
    // Ring buffer: filled by appending, then overwritten in turn. With a window of 3, the fourth
    // digest replaces slot 0 and `next_recent` becomes 1.
    if (memory.recent.size() < limits_.duplicate_window) {
        memory.recent.push_back(digest);
    } else {
        memory.recent[memory.next_recent] = digest;
        memory.next_recent = (memory.next_recent + 1) % limits_.duplicate_window;
    }
    return seen;
}

std::vector<LearnedFormat> DecoderState::formats() const {
    std::vector<LearnedFormat> out;
    // Least recently touched meter first, matching the format order below.
    for (auto meter = meters_.rbegin(); meter != meters_.rend(); ++meter) {
        const auto& formats = meter->second.formats;
        // Oldest first as well, so that loading keeps the most recent one first.
        for (auto format = formats.rbegin(); format != formats.rend(); ++format) {
            out.push_back({meter->first, format->format, format->trust});
        }
    }
    return out;
}

namespace {

std::string_view trust_text(TrustLevel level) {
    // Called only for a level above None, so every other level reads as a confirmed key.
    return level == TrustLevel::Authenticated ? "authenticated by an AFL MAC" : "decrypted with a confirmed key";
}

// A counter that must rise: lower is a replay, equal a replay unless the checked bytes repeat.
bool counter_replayed(std::optional<std::uint32_t> seen, std::optional<std::uint32_t> now, bool same_bytes) {
    // Without a counter on either side there is nothing to compare. Example: seen 5, now 4 is a
    // replay; now 5 is one only if the checked bytes differ.
    if (!seen || !now) return false;
    return *now < *seen || (*now == *seen && !same_bytes);
}

}  // namespace

Suspicion DecoderState::judge(const MeterMemory& memory, const TelegramTrust& telegram, std::string& why) const {
    const MeterTrust& trust = memory.trust;
    // Failed checks and missing keys show no records already.
    if (!telegram.shows_records || trust.best == TrustLevel::None) return Suspicion::None;
    if (telegram.level < trust.best) {
        why = "earlier telegrams of this meter were ";
        why.append(trust_text(trust.best));
        why.append("; this one is not");
        return Suspicion::Downgraded;
    }
    // `trust.digest` is the digest of the last telegram `note_trust` recorded; equal digests mean
    // the same checked bytes came again.
    const bool same_bytes = trust.digest && *trust.digest == telegram_digest(telegram.checked, seed_);
    if (counter_replayed(trust.message_counter, telegram.message_counter, same_bytes)) {
        why = "AFL message counter ";
        // Gives, for example, "AFL message counter 7 repeats the latest of this meter (7)".
        append_decimal(why, *telegram.message_counter);
        why.append(*telegram.message_counter == *trust.message_counter ? " repeats" : " is below");
        why.append(" the latest of this meter (");
        append_decimal(why, *trust.message_counter);
        why.append(")");
        return Suspicion::Replayed;
    }
    // Reached only when the AFL counter raised nothing; the ELL session number is judged the same
    // way.
    if (counter_replayed(trust.session_number, telegram.session_number, same_bytes)) {
        why = "ELL session number ";
        append_decimal(why, *telegram.session_number);
        why.append(*telegram.session_number == *trust.session_number ? " repeats" : " is below");
        why.append(" the latest of this meter (");
        append_decimal(why, *trust.session_number);
        why.append(")");
        return Suspicion::Replayed;
    }
    return Suspicion::None;
}

void DecoderState::note_trust(MeterMemory& memory, const TelegramTrust& telegram) const {
    if (!telegram.shows_records || telegram.level == TrustLevel::None) return;
    MeterTrust& trust = memory.trust;
    // Trust and counters only rise: a lower value never replaces a higher one, and `value_or(0)`
    // adopts the first value seen.
    trust.best = std::max(trust.best, telegram.level);
    if (telegram.message_counter)
        trust.message_counter = std::max(trust.message_counter.value_or(0), *telegram.message_counter);
    if (telegram.session_number)
        trust.session_number = std::max(trust.session_number.value_or(0), *telegram.session_number);
    // Unlike the counters, the digest always follows the latest telegram noted.
    trust.digest = telegram_digest(telegram.checked, seed_);
}

std::vector<std::pair<MeterKey, MeterTrust>> DecoderState::trusts() const {
    std::vector<std::pair<MeterKey, MeterTrust>> out;
    for (auto meter = meters_.rbegin(); meter != meters_.rend(); ++meter) {
        // Only meters whose telegrams were ever trusted, least recently touched first.
        if (meter->second.trust.best != TrustLevel::None) out.emplace_back(meter->first, meter->second.trust);
    }
    return out;
}

std::uint64_t telegram_digest(ByteSpan data, const std::array<std::uint64_t, 2>& seed) {
    // Copies at most this much with the repeater bits cleared; a payload is shorter.
    std::array<std::uint8_t, kMaxFormatBytes> masked{};
    ByteSpan bytes = data;
    // Masking applies only to data starting with an ELL CI that fits the buffer; other data is
    // hashed as it is.
    if (!data.empty() && data.size() <= masked.size() &&
        (data[0] == kCiEllI || data[0] == kCiEllII || data[0] == kCiEllIII)) {
        std::copy(data.begin(), data.end(), masked.begin());
        std::size_t pos = 0;
        // The communication control byte follows each ELL CI.
        while (pos + 1 < data.size()) {
            const std::uint8_t ci = masked[pos];
            if (ci != kCiEllI && ci != kCiEllII && ci != kCiEllIII) break;
            // Clearing H and R makes a repeated copy hash like the telegram it repeats: a control
            // byte 0x32 becomes 0x20.
            masked[pos + 1] &= static_cast<std::uint8_t>(~kRepeaterBits);
            if (ci != kCiEllI) break;
            pos += kEllIPrefixSize;
        }
        bytes = ByteSpan(masked.data(), data.size());
    }

    SipState s{seed[0] ^ 0x736f6d6570736575ULL, seed[1] ^ 0x646f72616e646f6dULL, seed[0] ^ 0x6c7967656e657261ULL,
               seed[1] ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_u64_le(bytes.data() + i));
    // The tail word carries the length's low byte in its top byte and the trailing 0 to 7 bytes
    // below it; 11 bytes give one whole word plus a tail of 11 << 56 and bytes 8 to 10.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    s.absorb(last);
    // Finalisation: flip v2's low byte, four rounds, and fold all four words into one.
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vovudiza
