// The one table of AES keys per meter, used by every path that picks a key for a
// telegram: the module's decode_table, the Decoder and (through it) the command line.
#pragma once

#include <array>
#include <compare>
#include <map>
#include <optional>
#include <span>

#include "core/document/document.hpp"
#include "core/secret_key.hpp"

namespace vovudiza {

// A row of the key table: the meter id as its 8 characters (decimal digits, or hex
// digits in upper case) and a manufacturer code, or none for any manufacturer.
struct KeyTableEntry {
    std::array<char, 8> id{};
    std::optional<std::array<char, 3>> manufacturer;
    friend auto operator<=>(const KeyTableEntry&, const KeyTableEntry&) = default;
};

class KeyTable {
public:
    KeyTable() = default;
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    void set(const KeyTableEntry& entry, SecretKey&& key);
    bool remove(const KeyTableEntry& entry);
    // The key for meters without a row of their own.
    void set_default(SecretKey&& key) { default_ = std::move(key); }
    bool empty() const { return keys_.empty() && !default_; }

    // The key for a telegram with these identities, primary first: for each identity an
    // (id, manufacturer) row wins over an id-only row; then the default key, if any.
    const SecretKey* find(std::span<const MeterIdentity> identities) const;

private:
    std::map<KeyTableEntry, SecretKey> keys_;  // each wipes itself; a map never moves them
    std::optional<SecretKey> default_;
};

}  // namespace vovudiza
