/*
 * Keeps AES keys in an ordered map keyed by meter id text and optional manufacturer, plus one
 * default key. find turns each identity's id into the same eight-character text the rows use and
 * probes the map.
 */
#include "core/key_table.hpp"

#include <algorithm>
#include <string>

#include "core/identity.hpp"

namespace vovudiza {

namespace {

// bcd picks decimal or hex digits; id 42 as BCD becomes "00000042".
std::array<char, 8> id_text(std::uint32_t id, bool bcd) {
    std::string text;
    append_identification_text(text, id, bcd);
    std::array<char, 8> out{};
    std::copy_n(text.begin(), std::min(out.size(), text.size()), out.begin());
    return out;
}

}  // namespace

void KeyTable::set(const KeyTableEntry& entry, SecretKey&& key) {
    auto found = keys_.find(entry);
    if (found != keys_.end()) {
        found->second = std::move(key);
    } else {
        keys_.try_emplace(entry, std::move(key));
    }
}

bool KeyTable::remove(const KeyTableEntry& entry) { return keys_.erase(entry) != 0; }

// Identities are tried in the order given and the first hit returns, so an id-only row of an
// earlier identity beats a full row of a later one; identities without an id are skipped.
const SecretKey* KeyTable::find(std::span<const MeterIdentity> identities) const {
    if (!keys_.empty()) {
        for (const MeterIdentity& identity : identities) {
            if (!identity.id) continue;
            KeyTableEntry entry;
            entry.id = id_text(*identity.id, identity.id_is_bcd);
            if (identity.manufacturer_code) {
                entry.manufacturer = identity.manufacturer_code->letters;
                if (auto found = keys_.find(entry); found != keys_.end()) return &found->second;
            }
            entry.manufacturer.reset();
            if (auto found = keys_.find(entry); found != keys_.end()) return &found->second;
        }
    }
    return default_ ? &*default_ : nullptr;
}

}  // namespace vovudiza
