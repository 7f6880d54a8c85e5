// Telegrams in order through one Decoder with a key table, against what the pure decoder
// shows with the same key: no key path may differ, no check that fails may let records
// through (in the document or the XML), and a telegram the Decoder's memory makes suspect
// shows no records.
//
// Byte 0: bit 0 withholds suspect telegrams. Then telegrams, each: a length byte n, a byte
// whose bits 0-2 say how to wrap (as in fuzz_decode), and n bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decode.hpp"
#include "core/decoder_state.hpp"
#include "framing.hpp"
#include "json_check.hpp"
#include "render/xml.hpp"

namespace {

using vovudiza::Bytes;
using vovudiza::ByteSpan;
using vovudiza::DecryptionState;

// The OMS example key (meter 12345678, also the sealed frames' meter) and the ELL example key.
constexpr std::array<std::uint8_t, 16> kKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr std::array<std::uint8_t, 16> kEllKey{0x28, 0xF6, 0x4A, 0x24, 0x98, 0x80, 0x64, 0xA0,
                                               0x79, 0xAA, 0x2C, 0x80, 0x7D, 0x61, 0x02, 0xAE};

vovudiza::SecretKey key_of(const std::array<std::uint8_t, 16>& bytes) {
    return vovudiza::SecretKey(std::span<const std::uint8_t, 16>(bytes));
}

vovudiza::KeyTableEntry entry(std::string_view id) {
    vovudiza::KeyTableEntry e;
    std::copy_n(id.data(), 8, e.id.begin());
    return e;
}

bool has_code(const vovudiza::CanonicalDocument& document, std::string_view code) {
    for (const auto& d : document.diagnostics) {
        if (d.code == code) return true;
    }
    return false;
}

void check_one(vovudiza::DecoderState& state, const vovudiza::KeyTable& table, const vovudiza::SecretKey& key,
               ByteSpan frame) {
    vovudiza::DecodeOptions with_key;
    with_key.key = &key;
    vovudiza::DecodeSession by_argument;
    const auto argument_ok = vovudiza::decode_frame(frame, with_key, by_argument);

    vovudiza::DecodeOptions with_table;
    with_table.keys = &table;
    vovudiza::DecodeSession by_table;
    const auto table_ok = vovudiza::decode_frame(frame, with_table, by_table);

    vovudiza::DecodeSession remembered;
    const auto remembered_ok = vovudiza::decode_frame(frame, vovudiza::DecodeOptions{}, state, remembered);

    if (argument_ok.has_value() != table_ok.has_value()) fuzzcheck::fail("key argument and key table differ", {}, 0);
    if (!argument_ok) return;
    const auto& a = by_argument.document;
    const auto& t = by_table.document;
    // The table's default key is this key: the same state and records, whatever the telegram.
    if (a.security.decryption_state != t.security.decryption_state || a.records.size() != t.records.size()) {
        fuzzcheck::fail("key argument and key table differ", std::string(a.security.decryption_state), 0);
    }
    const DecryptionState s = by_argument.security.state;
    const bool withheld_by_check = s == DecryptionState::AuthenticationFailed || s == DecryptionState::KeyMissing;
    if (withheld_by_check && !a.records.empty()) fuzzcheck::fail("records after a failed check", {}, 0);

    auto xml = vovudiza::render_xml(frame, &key);
    if (xml && withheld_by_check && xml->find("<DataRecord") != std::string::npos) {
        fuzzcheck::fail("the XML shows records that parse withholds", *xml, 0);
    }

    if (!remembered_ok) return;
    const auto& r = remembered.document;
    if (remembered.withheld && !r.records.empty()) fuzzcheck::fail("records of a withheld telegram", {}, 0);
    const bool suspect = has_code(r, "security.downgraded") || has_code(r, "security.replayed");
    if (suspect && state.limits().withhold_suspect && !r.records.empty()) {
        fuzzcheck::fail("a suspect telegram of a meter with a key shows records", {}, 0);
    }
    if ((remembered.security.state == DecryptionState::AuthenticationFailed ||
         remembered.security.state == DecryptionState::KeyMissing) &&
        !r.records.empty()) {
        fuzzcheck::fail("the Decoder shows records after a failed check", {}, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    vovudiza::DecoderLimits limits{4, 4};
    limits.withhold_suspect = (data[0] & 0x01) != 0;
    vovudiza::DecoderState state(limits, {1, 2});
    state.keys().set(entry("12345678"), key_of(kKey));
    state.keys().set(entry("76348799"), key_of(kEllKey));
    vovudiza::KeyTable table;
    table.set_default(key_of(kKey));
    const vovudiza::SecretKey key = key_of(kKey);

    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 2);
        const unsigned how = data[at + 1] & 0x07;
        // Each frame gets its own heap block so that ASan sees reads past its end.
        const Bytes frame = fuzzframing::wrap(ByteSpan(data + at + 2, n), how, &key);
        at += 2 + n;
        if (frame.empty()) continue;
        check_one(state, table, key, frame);
    }
    return 0;
}
