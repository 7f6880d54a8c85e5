// What a long-running decoder remembers between telegrams: keys per meter, the
// record formats its meters taught it (for compact frames) and digests of their
// recent telegrams (for duplicates). Plain data with pure operations: the owner
// (the Python Decoder) serialises access, nothing here is global.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/compact_frames.hpp"
#include "core/document/document.hpp"
#include "core/fragments.hpp"
#include "core/key_table.hpp"
#include "core/security.hpp"

namespace vovudiza {

// A meter as the state tells meters apart: manufacturer, id, version, device type.
struct MeterKey {
    std::uint32_t id = 0;
    bool id_is_bcd = true;               // false: the four bytes as received (not BCD)
    std::array<char, 3> manufacturer{};  // zeros when the identity carries none
    std::uint16_t version = 0x100;       // 0x100: none
    std::uint16_t device_type = 0x100;   // 0x100: none
    friend bool operator==(const MeterKey&, const MeterKey&) = default;
};
MeterKey meter_key_of(const MeterIdentity& identity);

struct MeterKeyHash {
    std::size_t operator()(const MeterKey& key) const;
};

struct DecoderLimits {
    std::size_t max_meters = 10'000;
    std::size_t duplicate_window = 8;  // telegrams per meter; 0 marks no duplicates
    bool known_formats = true;         // compact frames of common meters without a full frame
    // A downgraded or replayed telegram of a meter with a key gives no records (else only a warning).
    bool withhold_suspect = true;
};

// What a meter's checked telegrams proved so far, for telling a later one that proves
// less (a downgrade) or repeats an old counter (a replay).
struct MeterTrust {
    TrustLevel best = TrustLevel::None;
    std::optional<std::uint32_t> message_counter;  // AFL MCR of the latest authenticated telegram
    std::optional<std::uint32_t> session_number;   // ELL session and time (bits 0-28) of the latest checked one
    std::optional<std::uint64_t> digest;           // what the check of the latest one covered; not kept across runs
};

// What one telegram's security proved, as the policy compares it.
struct TelegramTrust {
    TrustLevel level = TrustLevel::None;
    bool shows_records = false;  // no failed check, no missing key
    std::optional<std::uint32_t> message_counter;
    std::optional<std::uint32_t> session_number;
    ByteSpan checked;  // the bytes the check covered
};

enum class Suspicion : std::uint8_t { None, Downgraded, Replayed };

inline constexpr std::size_t kMaxFormatsPerMeter = 4;

struct LearnedFormat {
    MeterKey meter;
    RecordFormat format;
    // What the full frame that taught it proved: a compact frame uses only a format taught
    // by a frame at least as trusted as itself.
    TrustLevel trust = TrustLevel::None;
};

// A format of one meter and what its teacher proved.
struct KnownFormat {
    RecordFormat format;
    TrustLevel trust = TrustLevel::None;
};

enum class Learning : std::uint8_t {
    Learned,   // new, or the same headers again
    Replaced,  // other headers under the signature, from a more trusted frame than the known ones
    Refused,   // other headers under the signature, from a frame no more trusted: the known ones stay
};

class DecoderState {
public:
    // `seed` keys the telegram digests, so that nobody can aim a telegram at
    // another's digest.
    DecoderState(DecoderLimits limits, std::array<std::uint64_t, 2> seed);

    const DecoderLimits& limits() const { return limits_; }

    KeyTable& keys() { return keys_; }

    // What is kept for one meter.
    struct MeterMemory {
        std::vector<KnownFormat> formats;  // most recently learned first
        std::vector<std::uint64_t> recent;  // ring of telegram digests
        std::size_t next_recent = 0;
        FragmentMemory fragments;  // parts of messages not yet whole
        MeterTrust trust;
    };
    // The meter's memory, created if new and made the most recently seen; the least
    // recently seen meter beyond max_meters is dropped. Stays valid until the next call.
    MeterMemory& touch(const MeterKey& meter);
    std::size_t meter_count() const { return index_.size(); }

    // The format of this signature taught by a frame at least as trusted as `at_least`.
    static const RecordFormat* find_format(const MeterMemory& memory, std::uint16_t signature, TrustLevel at_least);
    static Learning learn_format(MeterMemory& memory, RecordFormat format, TrustLevel trust);
    // True when the same application data is among the last duplicate_window telegrams
    // of this meter; records the telegram among them when `remember`.
    bool note_telegram(MeterMemory& memory, ByteSpan application_data, bool remember) const;

    // Every learned format, least recently seen meter first (so that loading them in
    // this order restores the order of the least-recently-seen list).
    std::vector<LearnedFormat> formats() const;

    // Whether a telegram proves less than the meter's earlier ones or repeats an old counter;
    // `why` gets the reason for a suspicion.
    Suspicion judge(const MeterMemory& memory, const TelegramTrust& telegram, std::string& why) const;
    // Remembers what an unsuspected telegram proved.
    void note_trust(MeterMemory& memory, const TelegramTrust& telegram) const;
    // Every meter's trust that proved something, in the order of formats().
    std::vector<std::pair<MeterKey, MeterTrust>> trusts() const;

private:
    DecoderLimits limits_;
    std::array<std::uint64_t, 2> seed_;
    KeyTable keys_;
    std::list<std::pair<MeterKey, MeterMemory>> meters_;  // most recently seen first
    std::unordered_map<MeterKey, std::list<std::pair<MeterKey, MeterMemory>>::iterator, MeterKeyHash> index_;
};

// SipHash-2-4 of `bytes` under `seed`, with the repeater-changed bits of an ELL
// communication control byte cleared.
std::uint64_t telegram_digest(ByteSpan application_data, const std::array<std::uint64_t, 2>& seed);

}  // namespace vovudiza
