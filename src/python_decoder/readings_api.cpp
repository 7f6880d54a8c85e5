/*
 * Turns a canonical decoded document (a dict) into a flat dict of named readings, or into a list
 * with one reading name per record, and publishes the table of reading names as a tuple. Both
 * functions walk the document's records through for_each_reading, which re-parses each record from
 * its header_hex and data_hex text and passes it to a ReadingNamer so that names stay unique.
 * readings() then adds the manufacturer payload's readings through the same namer. The member
 * names they look up are interned once into a tuple kept in module state, which add_readings_api
 * must create before either function can run.
 */
#include "python_decoder/readings_api.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "core/readings/standard_names.hpp"
#include "core/records/data_record.hpp"
#include "core/records/value_texts.hpp"
#include "python/binder.hpp"
#include "python/convert.hpp"
#include "python/guarded.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

// The member names the functions look up and write, made once when the module is
// loaded (kept in the module's state), so that their hashes are worked out once.
enum class Key : std::uint8_t {
    Records,
    Meter,
    Identity,
    Id,
    ManufacturerCode,
    DeviceType,
    Raw,
    PayloadHex,
    Security,
    DecryptionState,
    HeaderHex,
    DataHex,
    MeterId,
    Manufacturer,
    ManufacturerPayload,
    Readings,
    Kind,
    Value,
};
// The order must match Key exactly, because Keys indexes the tuple by the enumerator's value:
// Key::Raw is 6, so entry 6 must be "raw". The size 18 equals the number of enumerators.
constexpr std::array<const char*, 18> kKeyNames{
    "records",     "meter",    "identity",    "id",           "manufacturer_code",
    "device_type", "raw",      "payload_hex", "security",     "decryption_state",
    "header_hex",  "data_hex", "meter_id",    "manufacturer", "manufacturer_payload",
    "readings",    "kind",     "value",
};

// Does no bounds check, so the tuple must hold all 18 names.
struct Keys {
    PyObject* tuple;  // borrowed
    PyObject* operator[](Key key) const { return PyTuple_GET_ITEM(tuple, static_cast<Py_ssize_t>(key)); }
};

// Hashing each interned name here caches its hash, so later dict lookups skip that work. On
// failure the partly filled tuple is freed by Ref, and null returns with the exception set.
PyObject* new_keys_tuple() {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(kKeyNames.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
        PyObject* name = PyUnicode_InternFromString(kKeyNames[i]);
        if (name == nullptr || PyObject_Hash(name) == -1) {
            // The failed name is not in the tuple yet, so it has to be released here.
            Py_XDECREF(name);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
    }
    return tuple.release();
}

// A member of a dict, borrowed; null when `object` is no dict or lacks it.
PyObject* member(PyObject* object, PyObject* name) {
    // Returning null for a null `object` lets lookups chain, as in member(member(document, meter),
    // identity). A lookup error also returns null but leaves the exception set.
    if (object == nullptr || !PyDict_Check(object)) return nullptr;
    return PyDict_GetItemWithError(object, name);
}

// UTF-8 of a str member, or nothing.
bool text_member(PyObject* object, PyObject* name, std::string_view& out) {
    PyObject* value = member(object, name);
    // The view points into the str's own UTF-8 buffer, so it stays valid only while the document
    // holds that str.
    if (value == nullptr || !PyUnicode_Check(value)) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) {
        // A str that cannot be encoded (for example one with a lone surrogate) counts as absent
        // rather than as an error.
        PyErr_Clear();
        return false;
    }
    out = {data, static_cast<std::size_t>(size)};
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes of "04 13"-style text; false on anything else.
bool append_hex(std::string_view text, Bytes& out) {
    // Spaces may stand anywhere between pairs, but the two digits of a pair must be adjacent. "04
    // 13" and "0413" both give 04 13, while "4 13" fails. Bytes appended before a failure stay in
    // `out`.
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return true;
}

// As the decoder reads them: records after a long transport header with CI 0x76 (behind an
// AFL or not) hold their numbers high byte first when the payload was decrypted.
bool records_high_byte_first(PyObject* document, Keys keys) {
    // Both raw.payload_hex and security.decryption_state must be str members, and the state must
    // begin with "decrypted_". Otherwise the answer is low byte first.
    std::string_view payload, state;
    if (!text_member(member(document, keys[Key::Raw]), keys[Key::PayloadHex], payload) ||
        !text_member(member(document, keys[Key::Security]), keys[Key::DecryptionState], state) ||
        !state.starts_with("decrypted_")) {
        return false;
    }
    Bytes head;
    // Parses at most the first 514 characters, so a long payload is not decoded whole just to find
    // its CI byte. Empty text gives no bytes and counts as false.
    if (!append_hex(payload.substr(0, std::min<std::size_t>(payload.size(), 2 * 256 + 2)), head) || head.empty()) {
        return false;
    }
    std::size_t ci = 0;
    // A lead byte 0x90 is taken as the AFL, whose second byte is its length, and the CI follows
    // it. For example, 90 0F … puts the CI at index 17. Otherwise the CI is byte 0.
    if (head[0] == 0x90 && head.size() >= 2) ci = 2 + std::size_t{head[1]};
    // A CI position beyond the parsed bytes gives false.
    return ci < head.size() && head[ci] == 0x76;
}

// `decimal` holds the decimal.Decimal class only when `exact` is set. Otherwise it stays null.
struct Converters {
    bool exact = false;
    Ref decimal;  // decimal.Decimal when exact
};

// Text without a point becomes an int. from_chars handles the common case, and when that overflows
// or leaves characters over, PyLong_FromString takes the text instead. For example,
// "99999999999999999999" is too large for long long and becomes an arbitrary-size int.
PyObject* number_object(const std::string& text, const Converters& converters) {
    if (converters.exact) {
        Ref arg(make_text(text));
        if (!arg) return nullptr;
        return PyObject_CallOneArg(converters.decimal.get(), arg.get());
    }
    if (text.find('.') == std::string::npos) {
        long long small = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), small);
        if (error == std::errc() && end == text.data() + text.size()) return PyLong_FromLongLong(small);
        return PyLong_FromString(text.c_str(), nullptr, 10);
    }
    // With a null end pointer, any text that is not wholly a float raises ValueError. Because no
    // overflow exception is passed, a value too large gives infinity. PyErr_Occurred is checked
    // because -1.0 is also a valid result.
    const double value = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
    return PyErr_Occurred() ? nullptr : PyFloat_FromDouble(value);
}

// A number as int, float or Decimal; a decimal text that is none (only a document made by
// hand can hold one) stays text.
PyObject* value_object(const Reading& reading, const Converters& converters) {
    if (reading.kind != ReadingKind::Number) return make_text(reading.value);
    PyObject* number = number_object(reading.value, converters);
    if (number != nullptr) return number;
    // Decimal's InvalidOperation derives from ArithmeticError, so bad text falls back to a string
    // in both the exact and the inexact path. Any other exception propagates.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_ArithmeticError)) return nullptr;
    PyErr_Clear();
    return make_text(reading.value);
}

// Always writes all three keys, first in the result: meter.identity.id becomes meter_id,
// manufacturer_code becomes manufacturer, and device_type keeps its name. A missing or non-str
// value becomes None.
bool set_identity(PyObject* result, PyObject* document, Keys keys) {
    PyObject* identity = member(member(document, keys[Key::Meter]), keys[Key::Identity]);
    const std::array<std::pair<Key, Key>, 3> fields{{
        {Key::MeterId, Key::Id},
        {Key::Manufacturer, Key::ManufacturerCode},
        {Key::DeviceType, Key::DeviceType},
    }};
    for (const auto& [key, source] : fields) {
        PyObject* value = member(identity, keys[source]);
        if (value == nullptr || !PyUnicode_Check(value)) value = Py_None;
        if (PyDict_SetItem(result, keys[key], value) < 0) return false;
    }
    return true;
}

// Calls visit(outcome, reading) for each element of the document's records, in order, with
// the record re-read from its bytes, its unique name and its value. False when visit or
// Python failed (an exception is set).
template <typename Visit>
bool for_each_reading(PyObject* document, Keys keys, ReadingNamer& namer, Visit&& visit) {
    PyObject* records = member(document, keys[Key::Records]);
    // A missing or non-list records member visits nothing. The call fails only when the lookup
    // itself raised.
    if (records == nullptr || !PyList_Check(records)) return !PyErr_Occurred();
    // Worked out once per document, since every record in it shares the payload's byte order.
    const bool high_byte_first = records_high_byte_first(document, keys);
    Bytes bytes;
    Reading reading;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records); ++i) {
        PyObject* element = PyList_GET_ITEM(records, i);
        std::string_view header, data;
        // append_hex appends, so the buffer is cleared for each element. Header then data are
        // joined so that parse_record_into sees the whole record.
        bytes.clear();
        DataRecord record;
        const bool readable = text_member(element, keys[Key::HeaderHex], header) &&
                              text_member(element, keys[Key::DataHex], data) && append_hex(header, bytes) &&
                              append_hex(data, bytes) && parse_record_into(bytes, high_byte_first, record).has_value();
        // A failed dict lookup inside text_member reports only absence but leaves its exception
        // set, and that exception is caught here.
        if (PyErr_Occurred()) return false;
        // An unreadable element still calls visit, with NoReading, so callers see exactly one call
        // per element. `reading` is reused across elements and may hold stale data when the
        // outcome is NoReading.
        const auto outcome = readable ? namer.read_record(record, reading) : ReadingNamer::Outcome::NoReading;
        if (!visit(outcome, reading)) return false;
    }
    return true;
}

// "-12.5", "0", "3": what a document writes for a decimal reading.
bool is_decimal_text(std::string_view text) {
    // The check is strict. "12." fails because its fraction is empty, ".5" fails because its whole
    // part is empty, and "+3" and "1e3" fail on their signs and letters. Text without a point uses
    // "0" as its fraction, so "3" passes.
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && digits(fraction);
}

// The readings a Decoder's manufacturer format gave (`manufacturer_payload.readings`, name to
// {kind, value}), after the records' and under the same rule of unique names.
bool add_manufacturer_readings(PyObject* result, PyObject* document, Keys keys, ReadingNamer& namer,
                               const Converters& converters) {
    PyObject* readings = member(member(document, keys[Key::ManufacturerPayload]), keys[Key::Readings]);
    // A missing or non-dict readings member adds nothing.
    if (readings == nullptr || !PyDict_Check(readings)) return !PyErr_Occurred();
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* element = nullptr;
    Reading reading;
    // Entries are visited in dict order, and any name that is not a str is skipped.
    while (PyDict_Next(readings, &position, &name, &element)) {
        if (!PyUnicode_Check(name)) continue;
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(name, &size);
        if (data == nullptr) return false;
        // The namer is the one used for the records, so a name already taken by a record reading
        // comes back unique instead of overwriting it.
        Ref key(make_text(namer.add(std::string_view(data, static_cast<std::size_t>(size)))));
        if (!key) return false;
        std::string_view kind, value;
        Ref object;
        // {"kind": "decimal", "value": "-12.5"} gives -12.5 as a float, or Decimal("-12.5") when
        // exact. A value that is not a str gives None.
        if (text_member(element, keys[Key::Value], value)) {
            // Only exact decimal text becomes a number; anything else stays the text it is.
            const bool number =
                text_member(element, keys[Key::Kind], kind) && kind == "decimal" && is_decimal_text(value);
            reading.kind = number ? ReadingKind::Number : ReadingKind::Text;
            reading.value.assign(value);
            object = Ref(value_object(reading, converters));
        } else {
            object = Ref(Py_NewRef(Py_None));
        }
        // Catches an exception left by a failed lookup in text_member, even when `object` was
        // built.
        if (PyErr_Occurred()) return false;
        if (!object || PyDict_SetItem(result, key.get(), object.get()) < 0) return false;
    }
    return true;
}

constexpr std::string_view kReadingsPositional[] = {"document"};
constexpr std::string_view kReadingsKeywords[] = {"exact"};
constexpr FunctionSignature kReadingsSignature{"readings", kReadingsPositional, 1, kReadingsKeywords};

PyObject* readings(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // The slots hold document and exact; exact stays null when it is not passed.
        std::array<PyObject*, 2> slots{};
        if (!bind_arguments(kReadingsSignature, args, nargsf, kwnames, slots)) return nullptr;
        PyObject* document = slots[0];
        if (!PyDict_Check(document)) {
            raise_wrong_type(document, "dict", "document");
            return nullptr;
        }
        Converters converters;
        if (slots[1] != nullptr && !flag_from_object(slots[1], "exact", converters.exact)) return nullptr;
        // decimal.Decimal is imported on each call, and only when exact is requested.
        if (converters.exact) {
            Ref decimal_module(PyImport_ImportModule("decimal"));
            if (!decimal_module) return nullptr;
            converters.decimal = Ref(PyObject_GetAttrString(decimal_module.get(), "Decimal"));
            if (!converters.decimal) return nullptr;
        }

        Ref result(PyDict_New());
        // The dict keeps insertion order: identity first, then record readings, then manufacturer
        // readings.
        const Keys keys{module_state(self)->reading_keys};
        if (!result || !set_identity(result.get(), document, keys)) return nullptr;

        // One namer spans both passes, so names stay unique across records and manufacturer
        // readings.
        ReadingNamer namer;
        const bool done =
            for_each_reading(document, keys, namer, [&](ReadingNamer::Outcome outcome, const Reading& reading) {
                if (outcome == ReadingNamer::Outcome::NoReading) return true;
                Ref key(make_text(reading.name));
                if (!key) return false;
                // Any outcome other than Value and NoReading is a record without a value, and it
                // maps to None.
                Ref value(outcome == ReadingNamer::Outcome::Value ? value_object(reading, converters)
                                                                  : Py_NewRef(Py_None));
                return value && PyDict_SetItem(result.get(), key.get(), value.get()) == 0;
            });
        if (!done || !add_manufacturer_readings(result.get(), document, keys, namer, converters)) return nullptr;
        return result.release();
    });
}

PyMethodDef kReadingsDef{"readings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(readings)),
                         METH_FASTCALL | METH_KEYWORDS,
                         "readings(document, *, exact=False)\n--\n\n"
                         "The named readings of a canonical document (from vovudiza.parse or a Decoder) as one\n"
                         "flat dict: meter_id, manufacturer and device_type, then one entry per reading, named\n"
                         "as docs/readings.md says (\"total_m3\", \"target_date\", \"flow_temperature_c\") and\n"
                         "converted exactly into the unit its name ends with. Numbers are int or float, dates\n"
                         "\"YYYY-MM-DD\" and date-times \"YYYY-MM-DDTHH:MM[:SS]\" strings, a record without a\n"
                         "value None. With exact=True numbers are decimal.Decimal, exactly as decoded."};

constexpr std::string_view kNamesPositional[] = {"document"};
constexpr FunctionSignature kNamesSignature{"record_reading_names", kNamesPositional, 1, {}};

PyObject* record_reading_names(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kNamesSignature, args, nargsf, kwnames, slots)) return nullptr;
        PyObject* document = slots[0];
        if (!PyDict_Check(document)) {
            raise_wrong_type(document, "dict", "document");
            return nullptr;
        }
        Ref result(PyList_New(0));
        if (!result) return nullptr;
        ReadingNamer namer;
        const bool done = for_each_reading(
            document, Keys{module_state(self)->reading_keys}, namer,
            [&](ReadingNamer::Outcome outcome, const Reading& reading) {
                // Every element gets an entry, None when it has no reading, so positions match the
                // records list. Manufacturer readings are not included.
                Ref item(outcome != ReadingNamer::Outcome::NoReading ? make_text(reading.name) : Py_NewRef(Py_None));
                return item && PyList_Append(result.get(), item.get()) == 0;
            });
        if (!done) return nullptr;
        return result.release();
    });
}

PyMethodDef kNamesDef{"record_reading_names",
                      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(record_reading_names)),
                      METH_FASTCALL | METH_KEYWORDS,
                      "record_reading_names(document)\n--\n\n"
                      "The reading name of each element of the document's records, in order (None for a record\n"
                      "without a reading): the names readings() uses and the record table's reading column holds."};

// Each row becomes a tuple of eight strings: quantity, flow direction, record unit, storage_0,
// storage_n, during_error, unit and factor. If building one row fails, the whole tuple is freed.
PyObject* reading_names_tuple() {
    const auto rows = reading_name_rows();
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(rows.size())));
    if (!tuple) return nullptr;
    std::string unit;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReadingNameRow& row = rows[i];
        unit.clear();
        append_unit_text(unit, row.record_unit);
        const std::string factor = reading_factor_text(row);
        PyObject* item = Py_BuildValue(
            "(s#s#s#s#s#s#s#s#)", quantity_text_view(row.quantity).data(),
            static_cast<Py_ssize_t>(quantity_text_view(row.quantity).size()), flow_direction_name(row.direction).data(),
            static_cast<Py_ssize_t>(flow_direction_name(row.direction).size()), unit.data(),
            static_cast<Py_ssize_t>(unit.size()), row.storage_0.data(), static_cast<Py_ssize_t>(row.storage_0.size()),
            row.storage_n.data(), static_cast<Py_ssize_t>(row.storage_n.size()), row.during_error.data(),
            static_cast<Py_ssize_t>(row.during_error.size()), row.unit.data(), static_cast<Py_ssize_t>(row.unit.size()),
            factor.data(), static_cast<Py_ssize_t>(factor.size()));
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

}  // namespace

// reading_keys must be stored before the functions are added, since both reach it through
// module_state(self). PyCMethod_New binds the module as self and sets the functions' __module__ to
// the module's name.
int add_readings_api(PyObject* module) {
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    ModuleState* state = module_state(module);
    state->reading_keys = new_keys_tuple();
    if (state->reading_keys == nullptr) return -1;
    Ref function(PyCMethod_New(&kReadingsDef, module, module_name.get(), nullptr));
    if (!function || PyModule_AddObjectRef(module, "readings", function.get()) < 0) return -1;
    Ref names_function(PyCMethod_New(&kNamesDef, module, module_name.get(), nullptr));
    if (!names_function || PyModule_AddObjectRef(module, "record_reading_names", names_function.get()) < 0) return -1;
    Ref names(reading_names_tuple());
    if (!names || PyModule_AddObjectRef(module, "READING_NAMES", names.get()) < 0) return -1;
    return 0;
}

}  // namespace vovudiza::py
