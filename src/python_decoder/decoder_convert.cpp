/*
 * Converts between Python objects and the decoder's core types in both directions: key-table keys
 * and mappings, learned formats and per-meter trust. Saved-state lists go through
 * items_from_iterable, which calls a per-item reader (format_from_object or trust_from_object).
 * Each reader first takes the shared meter members with meter_from_dict and then its own. Every
 * member is fetched with dict_item, and a bad value becomes a KelvraError [option.invalid] whose
 * message starts with the item's place, such as "formats[2].signature". The to_object functions
 * write the same keys the readers accept, so formats() and counters() output loads back unchanged;
 * failures return false or nullptr with an exception set.
 */
#include "python_decoder/decoder_convert.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/identity.hpp"
#include "python/binder.hpp"
#include "python/convert.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

// The one message for any key-table key that neither shape accepts; it is a fixed text, so nothing
// of the rejected value appears in it.
constexpr std::string_view kEntryHelp =
    "a meter in the key table is 'NNNNNNNN' (8 decimal or hexadecimal digits; fewer decimal digits are "
    "zero-padded) or a tuple (meter id, manufacturer code)";

// Accepts both letter cases; callers apply upper() afterwards, so stored ids and manufacturer
// codes compare without regard to case.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Only ASCII a to z change; every other byte passes through, so the range checks that follow still
// reject it.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The view borrows the str's own UTF-8 buffer and is valid only while `object` lives. A str that
// cannot be encoded (lone surrogates) gives false with its error cleared, so the caller raises its
// own message.
bool utf8_of(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    out = std::string_view(text, static_cast<std::size_t>(size));
    return true;
}

// Accepts 1 to 8 characters and leaves `out` untouched on false, since all checks come before any
// write. Example: "1234" is all decimal and is padded to "00001234"; "1234abcd" becomes
// "1234ABCD"; "12ab" is refused because a short id must be decimal.
bool meter_id_from_object(PyObject* object, std::array<char, 8>& out) {
    std::string_view text;
    if (!utf8_of(object, text) || text.empty() || text.size() > out.size()) return false;
    // A shorter id is a decimal number written without its leading zeros, as key tables often hold it.
    const bool decimal = std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    if (text.size() < out.size() && !decimal) return false;
    if (!std::ranges::all_of(text, is_hex_digit)) return false;
    const std::size_t pad = out.size() - text.size();
    std::fill_n(out.begin(), pad, '0');
    for (std::size_t i = 0; i < text.size(); ++i) out[pad + i] = upper(text[i]);
    return true;
}

// Exactly three ASCII letters, stored uppercased: "abc" gives "ABC". Letters before a failing one
// may already be written to `out`.
bool manufacturer_from_object(PyObject* object, std::array<char, 3>& out) {
    std::string_view text;
    if (!utf8_of(object, text) || text.size() != out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = upper(text[i]);
        if (c < 'A' || c > 'Z') return false;
        out[i] = c;
    }
    return true;
}

// A new reference to dict[name] in *out (nullptr when missing); -1 on error.
int dict_item(PyObject* dict, const char* name, PyObject** out) {
#if PY_VERSION_HEX >= 0x030D0000
    // From Python 3.13 the library call has this contract itself; the fallback rebuilds it: 1 with
    // a new reference, 0 with nullptr when missing, -1 with an exception set.
    return PyDict_GetItemStringRef(dict, name, out);
#else
    *out = nullptr;
    Ref key(PyUnicode_FromString(name));
    if (!key) return -1;
    PyObject* found = PyDict_GetItemWithError(dict, key.get());
    // A missing key sets no exception, while a failed hash or comparison does; this is how the two
    // are told apart.
    if (found == nullptr) return PyErr_Occurred() ? -1 : 0;
    *out = Py_NewRef(found);
    return 1;
#endif
}

// A KelvraError [option.invalid] (a ValueError), so that callers can tell it by its code.
// `message` starts with the item it is about, "formats[3]" or "counters[0]": the option's name.
bool raise_value_error(const std::string& message) {
    // Everything before the first '[' is the option: "formats[3].headers: ..." names "formats".
    const std::string option = message.substr(0, message.find('['));
    raise_api_error(ApiError::invalid_option(option, message));
    return false;
}

constexpr std::string_view kTrustAuthenticated = "authenticated";
constexpr std::string_view kTrustVerified = "verified";
constexpr std::string_view kTrustNone = "none";

// KeyConfirmed is spelled "verified" outside the core; format_from_object maps the text back the
// same way.
std::string_view trust_level_text(TrustLevel level) {
    switch (level) {
        case TrustLevel::Authenticated: return kTrustAuthenticated;
        case TrustLevel::KeyConfirmed: return kTrustVerified;
        case TrustLevel::None: break;
    }
    return kTrustNone;
}

std::string item_where(std::string_view list, std::size_t index) {
    // Example: ("counters", 0) gives "counters[0]", the prefix of every message about that item.
    return std::string(list) + "[" + std::to_string(index) + "]";
}

// An optional small integer member (None or absent: `none`).
bool byte_member(PyObject* dict, const char* name, std::uint16_t none, std::uint16_t& out, const std::string& where) {
    PyObject* value = nullptr;
    if (dict_item(dict, name, &value) < 0) return false;
    Ref owned(value);
    // Callers pass 0x100 as `none`, a value outside 0 to 255 that optional_byte turns back into
    // None when writing.
    if (value == nullptr || value == Py_None) {
        out = none;
        return true;
    }
    // true and false are ints to Python, but no learned format holds one.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        return raise_value_error(where + "." + name + ": expected an int or None");
    }
    int overflow = 0;
    // Ints too large for a long set `overflow` instead of raising, and end in the same range
    // message as negatives.
    const long number = PyLong_AsLongAndOverflow(value, &overflow);
    if (number == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || number < 0 || number > 255) {
        return raise_value_error(where + "." + name + ": expected 0 to 255");
    }
    out = static_cast<std::uint16_t>(number);
    return true;
}

// Absent, non-str and unencodable values all get the same "expected a str" message; None is not
// accepted.
bool text_member(PyObject* dict, const char* name, std::string& out, const std::string& where) {
    PyObject* value = nullptr;
    if (dict_item(dict, name, &value) < 0) return false;
    Ref owned(value);
    std::string_view text;
    if (value == nullptr || !utf8_of(value, text)) {
        return raise_value_error(where + "." + name + ": expected a str");
    }
    out.assign(text);
    return true;
}

bool hex_bytes(std::string_view text, Bytes& out) {
    // Validation comes before `out` is cleared, so rejected text leaves `out` as it was. Example:
    // "0A1f" gives {0x0A, 0x1F}; "" gives no bytes and true.
    if (text.size() % 2 != 0 || !std::ranges::all_of(text, is_hex_digit)) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // After the all_of check, any char above '9' is a letter, so upper() maps both cases to 10
        // to 15.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (upper(c) - 'A' + 10); };
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    return true;
}

// The meter members shared by formats() and counters() items.
bool meter_from_dict(PyObject* item, const std::string& where, MeterKey& out) {
    std::string id_text;
    if (!text_member(item, "meter_id", id_text, where)) return false;
    // Unlike key-table keys, saved ids must be exactly 8 characters, the width format_to_object
    // and trust_to_object write.
    if (id_text.size() != 8 || !std::ranges::all_of(id_text, is_hex_digit)) {
        return raise_value_error(where + ".meter_id: expected 8 decimal (or hexadecimal) digits");
    }
    // Resetting leaves the manufacturer all zeros, the form for "none", when the member is absent
    // or None.
    out = MeterKey{};
    // Decimal digits are a BCD id; an id that is not BCD shows a hexadecimal digit.
    out.id_is_bcd = std::ranges::all_of(id_text, [](char c) { return c >= '0' && c <= '9'; });
    // Example: "00001234" is all decimal, so it is read in base 10 as 1234 with id_is_bcd set;
    // "0000001A" is read in base 16 as 26. Eight digits always fit in 32 bits, so stoul cannot
    // throw here.
    out.id = static_cast<std::uint32_t>(std::stoul(id_text, nullptr, out.id_is_bcd ? 10 : 16));

    PyObject* manufacturer = nullptr;
    if (dict_item(item, "manufacturer", &manufacturer) < 0) return false;
    Ref owned(manufacturer);
    if (manufacturer != nullptr && manufacturer != Py_None &&
        !manufacturer_from_object(manufacturer, out.manufacturer)) {
        return raise_value_error(where + ".manufacturer: expected three letters or None");
    }
    // 0x100 marks an absent or None version or device type; see byte_member.
    if (!byte_member(item, "version", 0x100, out.version, where)) return false;
    return byte_member(item, "device_type_code", 0x100, out.device_type, where);
}

// Members are read in the order meter, signature, headers, trust, and only then is the signature
// compared with the headers, so an unreadable trust is reported before a mismatch.
bool format_from_object(PyObject* item, std::size_t index, LearnedFormat& out) {
    const std::string where = item_where("formats", index);
    if (!PyDict_Check(item)) return raise_value_error(where + ": expected a dict as formats() gives");
    if (!meter_from_dict(item, where, out.meter)) return false;

    std::string signature_text;
    if (!text_member(item, "signature", signature_text, where)) return false;
    Bytes signature_bytes;
    // Exactly 4 digits, that is two bytes; hex_bytes alone would accept any even length.
    if (signature_text.size() != 4 || !hex_bytes(signature_text, signature_bytes)) {
        return raise_value_error(where + ".signature: expected 4 hexadecimal digits");
    }
    std::string headers_text;
    if (!text_member(item, "headers", headers_text, where)) return false;
    if (!hex_bytes(headers_text, out.format.headers)) {
        return raise_value_error(where + ".headers: expected hexadecimal digits");
    }
    // Big-endian: "12AB" gives bytes 0x12 and 0xAB and signature 0x12AB.
    out.format.signature = static_cast<std::uint16_t>(signature_bytes[0] << 8 | signature_bytes[1]);
    const auto computed = format_signature(out.format.headers);
    if (!computed) {
        return raise_value_error(where + ".headers: not a run of whole record headers");
    }
    // Files written before formats carried their trust are the operator's own: trusted fully.
    out.trust = TrustLevel::Authenticated;
    PyObject* trust = nullptr;
    if (dict_item(item, "trust", &trust) < 0) return false;
    Ref owned_trust(trust);
    // Only an absent member keeps the default; an explicit None is not a str and is refused.
    if (trust != nullptr) {
        std::string_view text;
        if (!utf8_of(trust, text) || (text != kTrustAuthenticated && text != kTrustVerified && text != kTrustNone)) {
            return raise_value_error(where + ".trust: expected 'authenticated', 'verified' or 'none'");
        }
        out.trust = text == kTrustAuthenticated ? TrustLevel::Authenticated
                    : text == kTrustVerified    ? TrustLevel::KeyConfirmed
                                                : TrustLevel::None;
    }
    if (*computed != out.format.signature) {
        // The message gives the stored signature text and, in parentheses, the one computed from
        // the headers.
        std::string message = where + ".signature: " + signature_text + " does not match its headers (";
        append_hex_u16(message, *computed);
        message.append(")");
        return raise_value_error(message);
    }
    return true;
}

PyObject* optional_byte(std::uint16_t value) {
    // Any value above 0xFF, not only the 0x100 sentinel, is written as None.
    if (value > 0xFF) return Py_NewRef(Py_None);
    return PyLong_FromLong(value);
}

PyObject* optional_counter(std::optional<std::uint32_t> value) {
    if (!value) return Py_NewRef(Py_None);
    return PyLong_FromUnsignedLong(*value);
}

// An optional 32-bit counter member (None or absent: none), at most `maximum`.
bool counter_member(PyObject* dict, const char* name, std::uint32_t maximum, std::optional<std::uint32_t>& out,
                    const std::string& where) {
    PyObject* value = nullptr;
    if (dict_item(dict, name, &value) < 0) return false;
    Ref owned(value);
    // Reset first, so an absent or None member leaves no value even when `out` held one.
    out.reset();
    if (value == nullptr || value == Py_None) return true;
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        return raise_value_error(where + "." + name + ": expected an int or None");
    }
    const long long number = PyLong_AsLongLong(value);
    // An int beyond long long raises OverflowError and returns -1; clearing it lets the -1 fail
    // the range test below with the option's message instead.
    if (number == -1 && PyErr_Occurred()) PyErr_Clear();
    // Example: a session_number of 0x20000000 exceeds 0x1FFFFFFF and is refused.
    if (number < 0 || number > static_cast<long long>(maximum)) {
        return raise_value_error(where + "." + name + ": expected 0 to " + std::to_string(maximum));
    }
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool trust_from_object(PyObject* item, std::size_t index, std::pair<MeterKey, MeterTrust>& out) {
    const std::string where = item_where("counters", index);
    if (!PyDict_Check(item)) return raise_value_error(where + ": expected a dict as counters() gives");
    if (!meter_from_dict(item, where, out.first)) return false;
    std::string trust;
    if (!text_member(item, "trust", trust, where)) return false;
    // Unlike a formats item, a counters item must state its trust, and "none" is refused.
    if (trust == kTrustAuthenticated) {
        out.second.best = TrustLevel::Authenticated;
    } else if (trust == kTrustVerified) {
        out.second.best = TrustLevel::KeyConfirmed;
    } else {
        return raise_value_error(where + ".trust: expected 'authenticated' or 'verified'");
    }
    // message_counter may use the full 32-bit range; session_number goes up to 0x1FFFFFFF only.
    if (!counter_member(item, "message_counter", 0xFFFFFFFF, out.second.message_counter, where)) return false;
    return counter_member(item, "session_number", 0x1FFFFFFF, out.second.session_number, where);
}

}  // namespace

bool key_table_entry_from_object(PyObject* object, std::string_view argument, KeyTableEntry& out) {
    // Resetting leaves the manufacturer empty for a plain id. A 2-tuple is read only as (id,
    // manufacturer) and is not retried as anything else when a part fails; tuples of other sizes
    // reach meter_id_from_object and fail there. Example: ("1234", "abc") gives id "00001234" and
    // manufacturer "ABC".
    out = KeyTableEntry{};
    if (PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 2) {
        std::array<char, 3> manufacturer{};
        if (meter_id_from_object(PyTuple_GET_ITEM(object, 0), out.id) &&
            manufacturer_from_object(PyTuple_GET_ITEM(object, 1), manufacturer)) {
            out.manufacturer = manufacturer;
            return true;
        }
    } else if (meter_id_from_object(object, out.id)) {
        return true;
    }
    raise_api_error(ApiError::invalid_option(argument, kEntryHelp));
    return false;
}

bool read_key_table(PyObject* mapping, const std::function<void(const KeyTableEntry&, SecretKey&&)>& add) {
    if (mapping == nullptr || mapping == Py_None) return true;
    // A mapping has keys(); a sequence passes PyMapping_Check too.
    if (!PyDict_Check(mapping) && (!PyMapping_Check(mapping) || !PyObject_HasAttrString(mapping, "keys"))) {
        raise_wrong_type(mapping, "Mapping", "keys");
        return false;
    }
    // Yields a list of pairs that the unchecked macros below index; it fails when the mapping's
    // items() raises.
    Ref items(PyMapping_Items(mapping));
    if (!items) {
        add_argument_note("keys");
        return false;
    }
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    std::set<KeyTableEntry> seen;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        // One item that is not a 2-tuple makes the whole mapping invalid.
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            raise_api_error(ApiError::invalid_option("keys", "not a mapping"));
            return false;
        }
        KeyTableEntry entry;
        if (!key_table_entry_from_object(PyTuple_GET_ITEM(pair, 0), "keys", entry)) return false;
        PyObject* value = PyTuple_GET_ITEM(pair, 1);
        // None gets its own message here, stating the accepted key forms.
        if (value == Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "a key in the key table must be 16 bytes or 32 hexadecimal digits, not None");
            return false;
        }
        std::optional<SecretKey> key;
        if (!key_from_object(value, key)) {
            add_argument_note("keys");
            return false;
        }
        // "1234567a" and "1234567A" name one meter: which key was meant cannot be told.
        if (!seen.insert(entry).second) {
            raise_api_error(ApiError::invalid_option("keys", "two keys for the same meter"));
            return false;
        }
        add(entry, std::move(*key));
    }
    return true;
}

bool load_key_table(PyObject* mapping, DecoderState& state) {
    // Each entry sets or replaces that meter's key in the state's key table.
    return read_key_table(
        mapping, [&state](const KeyTableEntry& entry, SecretKey&& key) { state.keys().set(entry, std::move(key)); });
}

// Writes the keys format_from_object reads: a manufacturer whose first byte is zero becomes None,
// a version or device type above 0xFF becomes None, and headers are uppercase hex. The O format
// takes its own references, so the Ref locals release theirs afterwards.
PyObject* format_to_object(const LearnedFormat& format) {
    std::string id;
    append_identification_text(id, format.meter.id, format.meter.id_is_bcd);
    std::string manufacturer(format.meter.manufacturer.data(), format.meter.manufacturer.size());
    std::string signature;
    append_hex_u16(signature, format.format.signature);
    std::string headers;
    append_hex_upper(headers, format.format.headers);
    Ref manufacturer_object(manufacturer[0] == '\0' ? Py_NewRef(Py_None) : make_text(manufacturer));
    if (!manufacturer_object) return nullptr;
    Ref version(optional_byte(format.meter.version));
    Ref device_type(optional_byte(format.meter.device_type));
    if (!version || !device_type) return nullptr;
    const std::string_view trust = trust_level_text(format.trust);
    return Py_BuildValue("{s:s#,s:O,s:O,s:O,s:s#,s:s#,s:s#}", "meter_id", id.data(), static_cast<Py_ssize_t>(id.size()),
                         "manufacturer", manufacturer_object.get(), "version", version.get(), "device_type_code",
                         device_type.get(), "signature", signature.data(), static_cast<Py_ssize_t>(signature.size()),
                         "headers", headers.data(), static_cast<Py_ssize_t>(headers.size()), "trust", trust.data(),
                         static_cast<Py_ssize_t>(trust.size()));
}

bool load_formats(std::vector<LearnedFormat>& formats, DecoderState& state) {
    for (std::size_t i = 0; i < formats.size(); ++i) {
        LearnedFormat& format = formats[i];
        // Saved before format.format is moved into learn_format, for the error message. Items are
        // taught in list order, so a conflict names the later item, and the items before it stay
        // learned.
        const std::uint16_t signature = format.format.signature;
        if (DecoderState::learn_format(state.touch(format.meter), std::move(format.format), format.trust) ==
            Learning::Refused) {
            std::string message = item_where("formats", i) + ".headers: other headers under signature ";
            append_hex_u16(message, signature);
            message.append(" than an earlier item of this meter, taught by an equally or more trusted frame");
            return raise_value_error(message);
        }
    }
    return true;
}

namespace {

// The items of a saved-state iterable (formats, counters), each read by `read_item`;
// None stands for no items. Texts, bytes and dicts are refused: they iterate, but
// never as a list of items.
template <typename Item, typename ReadItem>
bool items_from_iterable(PyObject* iterable, const char* argument, std::vector<Item>& out, ReadItem read_item) {
    // Cleared first, so None or an absent argument gives an empty vector.
    out.clear();
    if (iterable == nullptr || iterable == Py_None) return true;
    // Texts and bytes iterate by character or byte, and a dict iterates over its keys, so all
    // three are refused.
    if (PyUnicode_Check(iterable) || PyBytes_Check(iterable) || PyDict_Check(iterable)) {
        raise_wrong_type(iterable, "Iterable", argument);
        return false;
    }
    Ref iterator(PyObject_GetIter(iterable));
    if (!iterator) {
        add_argument_note(argument);
        return false;
    }
    for (std::size_t index = 0;; ++index) {
        PyObject* raw = nullptr;
        // Below 0 is an error with an exception set, 0 is the end, and 1 gives a new reference;
        // `index` numbers the items for messages such as "formats[4]".
        const int status = PyIter_NextItem(iterator.get(), &raw);
        if (status < 0) return false;
        if (status == 0) return true;
        Ref item(raw);
        Item value;
        // The first bad item stops reading; the items before it stay in `out`.
        if (!read_item(item.get(), index, value)) return false;
        out.push_back(std::move(value));
    }
}

}  // namespace

bool formats_from_object(PyObject* iterable, std::vector<LearnedFormat>& out) {
    return items_from_iterable(iterable, "formats", out, format_from_object);
}

// Writes the keys trust_from_object reads, so counters() output loads back; any best level other
// than Authenticated is written "verified", and counters without a value are None.
PyObject* trust_to_object(const MeterKey& meter, const MeterTrust& trust) {
    std::string id;
    append_identification_text(id, meter.id, meter.id_is_bcd);
    std::string manufacturer(meter.manufacturer.data(), meter.manufacturer.size());
    Ref manufacturer_object(manufacturer[0] == '\0' ? Py_NewRef(Py_None) : make_text(manufacturer));
    Ref version(optional_byte(meter.version));
    Ref device_type(optional_byte(meter.device_type));
    Ref message_counter(optional_counter(trust.message_counter));
    Ref session_number(optional_counter(trust.session_number));
    if (!manufacturer_object || !version || !device_type || !message_counter || !session_number) return nullptr;
    const std::string_view level = trust.best == TrustLevel::Authenticated ? kTrustAuthenticated : kTrustVerified;
    return Py_BuildValue("{s:s#,s:O,s:O,s:O,s:s#,s:O,s:O}", "meter_id", id.data(), static_cast<Py_ssize_t>(id.size()),
                         "manufacturer", manufacturer_object.get(), "version", version.get(), "device_type_code",
                         device_type.get(), "trust", level.data(), static_cast<Py_ssize_t>(level.size()),
                         "message_counter", message_counter.get(), "session_number", session_number.get());
}

bool trusts_from_object(PyObject* iterable, std::vector<std::pair<MeterKey, MeterTrust>>& out) {
    return items_from_iterable(iterable, "counters", out, trust_from_object);
}

}  // namespace vovudiza::py
