/*
 * Defines the Python Decoder type, a heap type whose every instance owns one DecoderCore: the
 * per-meter state, a mutex, and the settings used on each call. decoder_new reads and checks all
 * constructor arguments first, then builds the core and loads, in order, the key table, the
 * default key, saved formats and saved counters. parse, render, decode_table, set_key, remove_key,
 * formats and counters take the mutex only around the part that reads or changes the state, and
 * build Python results after releasing it. decoder_table_decoder lets the record-table code decode
 * through an existing Decoder, and add_decoder_type registers the type along with the
 * PAYLOAD_FORMATS tuple.
 */
#include "python_decoder/decoder_type.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include <openssl/crypto.h>
#include <vector>

#include "core/decode.hpp"
#include "core/decoder_state.hpp"
#include "python/binder.hpp"
#include "python/call_arguments.hpp"
#include "python/convert.hpp"
#include "python/exception_types.hpp"
#include "python/guarded.hpp"
#include "python/pyref.hpp"
#include "python_decoder/decoder_convert.hpp"
#include "python_decoder/table_api.hpp"
#include "render/document_json.hpp"
#include "render/render.hpp"

namespace vovudiza::py {

namespace {

// Every telegram's state change happens under one lock, around the core decode
// only: writing the document and json.loads run outside it.
struct DecoderCore {
    // The remaining fields are set by decoder_new before the object reaches Python, and only read
    // afterwards.
    DecoderCore(DecoderLimits limits, std::array<std::uint64_t, 2> seed) : state(limits, seed) {}
    // Guards `state` only; the other fields are not changed after construction.
    std::mutex mutex;
    DecoderState state;
    bool include_enrichment = true;
    std::vector<SecretKey> prios_keys;  // each wipes itself
    PayloadSettings payloads;           // the bundled manufacturer formats run with these
};

// `core` is allocated in decoder_new and deleted in decoder_dealloc.
struct DecoderObject {
    PyObject_HEAD
    DecoderCore* core;
};

// Valid only for Decoder instances; decoder_table_decoder checks the type before using it.
DecoderCore& core_of(PyObject* self) { return *reinterpret_cast<DecoderObject*>(self)->core; }

// Defaults for absent max_meters and duplicate_window; kMaxDuplicateWindow is the upper bound for
// the latter.
constexpr std::size_t kDefaultMaxMeters = 10'000;
constexpr std::size_t kDefaultDuplicateWindow = 8;
constexpr std::size_t kMaxDuplicateWindow = 1024;

std::array<std::uint64_t, 2> random_seed() {
    std::random_device device;
    std::array<std::uint64_t, 2> seed{};
    // Each 64-bit word joins two draws of std::random_device: the first is shifted into the high
    // half, the second ORed into the low half.
    for (auto& word : seed) word = (static_cast<std::uint64_t>(device()) << 32) | device();
    return seed;
}

// A count argument from `minimum` to `maximum`; `fallback` when absent.
bool count_from_object(PyObject* object, const char* name, std::size_t minimum, std::size_t maximum,
                       std::size_t fallback, std::size_t& out) {
    // `out` holds the fallback from the start, so an absent argument succeeds unchanged.
    out = fallback;
    if (object == nullptr) return true;
    // bool is an int to Python but is refused as a count.
    if (!PyLong_Check(object) || PyBool_Check(object)) {
        raise_wrong_type(object, "int", name);
        return false;
    }
    const long long value = PyLong_AsLongLong(object);
    // An int beyond long long raises OverflowError; it is cleared and reported with the same range
    // message. Example: duplicate_window=2000 gives "must be from 0 to 1024".
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
    } else if (value >= static_cast<long long>(minimum) && static_cast<unsigned long long>(value) <= maximum) {
        out = static_cast<std::size_t>(value);
        return true;
    }
    const std::string range = "must be from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    raise_api_error(ApiError::invalid_option(name, range));
    return false;
}

// Positional and keyword arguments of tp_new in vector-call form.
struct VectorArguments {
    // Borrowed references: positional values first, then keyword values in the order of `names`.
    std::vector<PyObject*> values;
    Ref names;
};

// Turns tp_new's tuple-and-dict call into the layout bind_arguments takes: one value array, with
// keyword names in a tuple in matching order.
bool vector_arguments(PyObject* args, PyObject* kwargs, VectorArguments& out) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < n; ++i) out.values.push_back(PyTuple_GET_ITEM(args, i));
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return true;
    out.names = Ref(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!out.names) return false;
    Py_ssize_t position = 0;
    Py_ssize_t i = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &name, &value)) {
        // PyTuple_SET_ITEM steals a reference, so each name gets its own; values stay borrowed
        // from args and kwargs, which live for the whole call.
        PyTuple_SET_ITEM(out.names.get(), i++, Py_NewRef(name));
        out.values.push_back(value);
    }
    return true;
}

// Slot layout for decoder_new: slots[0] is keys, and slots[1] to slots[9] are these keywords in
// this order, hence 10 slots.
constexpr std::string_view kNewPositional[] = {"keys"};
constexpr std::string_view kNewKeywords[] = {"include_enrichment", "max_meters",       "duplicate_window", "formats",
                                             "default_key",        "withhold_suspect", "counters",         "prios_keys",
                                             "known_formats"};

// The default of prios_keys: the two key words Diehl publishes for PRIOS meters, tried in
// this order for a meter without a key of its own. A setting, so that a user can replace
// or drop them (prios_keys=()).
constexpr std::array<std::array<std::uint8_t, 8>, 2> kPublishedPriosKeys{{
    {0x39, 0xBC, 0x8A, 0x10, 0xE6, 0x6D, 0x83, 0xF8},
    {0x51, 0x72, 0x89, 0x10, 0xE6, 0x6D, 0x83, 0xF8},
}};

// None or absent: the published keys; else an iterable of 8-byte keys (empty: none).
bool prios_keys_from_object(PyObject* object, std::vector<SecretKey>& out) {
    // The published keys are 8 bytes each and are zero-padded to SecretKey::kSize.
    out.clear();
    if (object == nullptr || object == Py_None) {
        for (const auto& published : kPublishedPriosKeys) {
            std::array<std::uint8_t, SecretKey::kSize> padded{};
            std::copy(published.begin(), published.end(), padded.begin());
            out.emplace_back(padded);
        }
        return true;
    }
    // Texts and byte strings iterate by character or byte, never as a list of keys.
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object)) {
        raise_wrong_type(object, "iterable of keys", "prios_keys");
        return false;
    }
    Ref iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    // PyIter_Next returns nullptr both at the end and on error; the PyErr_Occurred check after the
    // loop tells them apart. An empty iterable leaves no keys.
    while (Ref item{PyIter_Next(iterator.get())}) {
        SecretKey key;
        if (!prios_key_from_object(item.get(), key)) return false;
        out.push_back(std::move(key));
    }
    return !PyErr_Occurred();
}
constexpr FunctionSignature kNewSignature{"Decoder", kNewPositional, 0, kNewKeywords};

PyObject* decoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // The unique_ptr frees the core, with any keys already loaded, on every failure up to
    // tp_alloc.
    return guarded([&]() -> PyObject* {
        VectorArguments vector;
        if (!vector_arguments(args, kwargs, vector)) return nullptr;
        std::array<PyObject*, 10> slots{};
        if (!bind_arguments(kNewSignature, vector.values.data(), PyTuple_GET_SIZE(args), vector.names.get(), slots)) {
            return nullptr;
        }
        bool include_enrichment = true;
        if (!flag_from_object(slots[1], "include_enrichment", include_enrichment)) return nullptr;
        DecoderLimits limits;
        // max_meters may be 1 to 2^40, duplicate_window 0 to 1024.
        if (!count_from_object(slots[2], "max_meters", 1, std::size_t{1} << 40, kDefaultMaxMeters, limits.max_meters)) {
            return nullptr;
        }
        if (!count_from_object(slots[3], "duplicate_window", 0, kMaxDuplicateWindow, kDefaultDuplicateWindow,
                               limits.duplicate_window)) {
            return nullptr;
        }
        if (!flag_from_object(slots[6], "withhold_suspect", limits.withhold_suspect)) return nullptr;
        std::vector<LearnedFormat> formats;
        // formats and counters are parsed before the core exists, and loaded only after the keys.
        if (!formats_from_object(slots[4], formats)) return nullptr;
        std::vector<std::pair<MeterKey, MeterTrust>> trusts;
        if (!trusts_from_object(slots[7], trusts)) return nullptr;
        if (!flag_from_object(slots[9], "known_formats", limits.known_formats)) return nullptr;

        auto core = std::make_unique<DecoderCore>(limits, random_seed());
        core->include_enrichment = include_enrichment;
        if (!prios_keys_from_object(slots[8], core->prios_keys)) return nullptr;
        // The bundled payload formats read their keys through `payloads`, so this runs before any
        // decode can.
        core->payloads.prios_keys = core->prios_keys;
        if (!load_key_table(slots[0], core->state)) return nullptr;
        std::optional<SecretKey> default_key;
        if (!key_from_object(slots[5], default_key)) return nullptr;
        if (default_key) core->state.keys().set_default(std::move(*default_key));
        // Formats are taught after the keys, in list order; a conflict between items fails the
        // constructor.
        if (!load_formats(formats, core->state)) return nullptr;
        // Saved counters come last and replace the trust of each meter's entry, including entries
        // that load_formats already touched.
        for (auto& [meter, trust] : trusts) core->state.touch(meter).trust = trust;

        // Allocation waits until everything has loaded, so a failed constructor never yields a
        // half-built object; the object takes ownership of the core only here.
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        reinterpret_cast<DecoderObject*>(self)->core = core.release();
        return self;
    });
}

void decoder_dealloc(PyObject* self) {
    // An instance of a heap type holds a reference to its type, so the type is read before tp_free
    // and released last.
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<DecoderObject*>(self)->core;
    type->tp_free(self);
    Py_DECREF(type);
}

// One telegram through the Decoder's state, under its lock.
std::expected<void, ApiError> decode_under_lock(DecoderCore& core, ByteSpan data, const DecodeOptions& options,
                                                DecodeSession& session) {
    // The lock covers decode_frame only; the session is local to the call, so its results are read
    // afterwards without the lock.
    std::lock_guard lock(core.mutex);
    return decode_frame(data, options, core.state, session);
}

// Decodes under the lock; false with KelvraError set.
bool decode_locked(DecoderCore& core, ByteSpan data, const DecodeOptions& options, DecodeSession& session) {
    const auto decoded = decode_under_lock(core, data, options, session);
    if (!decoded) {
        raise_api_error(decoded.error());
        return false;
    }
    return true;
}

PyObject* decoder_parse(PyObject* self, PyTypeObject* defining_class, PyObject* const* args, Py_ssize_t nargsf,
                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        DecoderCore& core = core_of(self);
        ParseSlots slots{};
        if (!bind_arguments(kParseSignature, args, nargsf, kwnames, slots)) return nullptr;
        ParseArguments call;
        // The Decoder's include_enrichment is the default when the call gives none.
        if (!read_parse_arguments(slots, {core.include_enrichment, true}, call)) return nullptr;
        // Every call runs the bundled payload formats with this Decoder's prios_keys.
        call.options.payloads = &core.payloads;

        DecodeSession session;
        const bool decoded = decode_locked(core, call.data, call.options, session);
        if (!decoded) return nullptr;
        // The JSON text is written and loaded after the lock is released, so other threads can
        // decode meanwhile; json_loads uses the module reached through the defining class.
        TextBuffer text(document_text_capacity(call.data.size()));
        append_document_json(text, session.document);
        return json_loads(PyType_GetModule(defining_class), text.view());
    });
}

constexpr std::string_view kWithheldCode = "security.withheld";
constexpr std::string_view kWithheld =
    "this meter's earlier telegrams make this one suspect (downgraded or replayed): no view of its records is given";

PyObject* decoder_render(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        DecoderCore& core = core_of(self);
        RenderSlots slots{};
        if (!bind_arguments(kRenderSignature, args, nargsf, kwnames, slots)) return nullptr;
        RenderArguments call;
        if (!read_render_arguments(slots, {core.include_enrichment, true}, call)) return nullptr;
        const Bytes& data = call.data;
        const OutputFormat format = call.format;
        const RenderOptions& options = call.options;

        DecodeOptions decode_options;
        // Only key, include_enrichment and payloads carry over from the render options into the
        // decode.
        decode_options.key = options.key;
        decode_options.include_enrichment = options.include_enrichment;
        decode_options.payloads = &core.payloads;
        DecodeSession session;
        std::expected<void, ApiError> decoded;
        std::optional<std::expected<std::string, ApiError>> rendered_with_table_key;
        {
            std::lock_guard lock(core.mutex);
            decoded = decode_frame(data, decode_options, core.state, session);
            // The frame views decode again from the bytes: they get the table's key where the
            // parse used it, read where it lies (never copied), so while the table cannot change.
            if (decoded && is_frame_format(format) && session.table_key != nullptr) {
                RenderOptions keyed = options;
                keyed.key = session.table_key;
                rendered_with_table_key = render_frame(data, format, keyed);
            }
        }
        // Starts as an error and is assigned on every branch. Order decides: a decode error first,
        // then a withheld frame view, then the render made under the lock, then a frame render
        // with the caller's options, and last the document.
        std::expected<std::string, ApiError> rendered = std::unexpected(ApiError{});
        if (!decoded) {
            rendered = std::unexpected(std::move(decoded.error()));
        } else if (session.withheld && is_frame_format(format)) {
            // The frame views decode the bytes again, without the Decoder's memory.
            rendered = std::unexpected(ApiError::coded(kWithheldCode, std::string(kWithheld)));
        } else if (rendered_with_table_key) {
            rendered = std::move(*rendered_with_table_key);
        } else if (is_frame_format(format)) {
            rendered = render_frame(data, format, options);
        } else {
            rendered = render_document(session.document, format, options, data.size());
        }
        if (!rendered) return raise_api_error(rendered.error());
        return make_text(*rendered);
    });
}

// Rows of the record table through the Decoder's state, one telegram at a time.
class StatefulTelegramDecoder final : public TelegramDecoder {
public:
    // `key` stays owned by the caller and outlives the decoder.
    StatefulTelegramDecoder(DecoderCore& core, const SecretKey* key, bool include_enrichment)
        : core_(core), key_(key), include_enrichment_(include_enrichment) {}
    // Each telegram takes the lock on its own, so other threads' calls may run between the
    // telegrams of one table. A failed decode becomes that telegram's failure row instead of
    // ending the table.
    void decode(ByteSpan frame, std::int64_t telegram, RecordBatchBuilder& rows) const override {
        DecodeOptions options;
        options.key = key_;
        options.include_enrichment = include_enrichment_;
        options.payloads = &core_.payloads;
        DecodeSession session;
        if (const auto decoded = decode_under_lock(core_, frame, options, session)) {
            rows.add_document(telegram, session.document);
        } else {
            rows.add_failure(telegram, decoded.error());
        }
    }

private:
    // The Decoder object that owns this core must outlive this decoder.
    DecoderCore& core_;
    const SecretKey* key_;
    bool include_enrichment_;
};

// Slot layout: 0 telegrams, 1 key, 2 include_enrichment, 3 keep_untrusted.
constexpr std::string_view kTablePositional[] = {"telegrams"};
constexpr std::string_view kTableKeywords[] = {"key", "include_enrichment", "keep_untrusted"};
constexpr FunctionSignature kTableSignature{"decode_table", kTablePositional, 1, kTableKeywords};

PyObject* decoder_decode_table(PyObject* self, PyTypeObject* defining_class, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        DecoderCore& core = core_of(self);
        std::array<PyObject*, 4> slots{};
        if (!bind_arguments(kTableSignature, args, nargsf, kwnames, slots)) return nullptr;
        bool keep_untrusted = false;
        // When absent, keep_untrusted stays false.
        if (slots[3] != nullptr && !flag_from_object(slots[3], "keep_untrusted", keep_untrusted)) return nullptr;
        bool include_enrichment = core.include_enrichment;
        // None or absent means the Decoder's own include_enrichment.
        if (slots[2] != nullptr && slots[2] != Py_None &&
            !flag_from_object(slots[2], "include_enrichment", include_enrichment)) {
            return nullptr;
        }
        std::optional<SecretKey> key;  // wipes itself when the call ends
        if (!key_from_object(slots[1], key)) return nullptr;
        // The key lives in this call, and decode_into_table completes within it, so the pointer
        // stays valid for as long as the decoder uses it.
        const StatefulTelegramDecoder decoder(core, key ? &*key : nullptr, include_enrichment);
        PyObject* table_type = module_state(PyType_GetModule(defining_class))->record_table_type;
        return decode_into_table(reinterpret_cast<PyTypeObject*>(table_type), slots[0], decoder, 1, keep_untrusted);
    });
}

constexpr std::string_view kSetKeyPositional[] = {"meter", "key"};
constexpr FunctionSignature kSetKeySignature{"set_key", kSetKeyPositional, 2, {}};

PyObject* decoder_set_key(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 2> slots{};
        if (!bind_arguments(kSetKeySignature, args, nargsf, kwnames, slots)) return nullptr;
        KeyTableEntry entry;
        if (!key_table_entry_from_object(slots[0], "meter", entry)) return nullptr;
        // None is refused before key_from_object, so set_key always stores a key; the message
        // points to remove_key.
        if (slots[1] == Py_None) {
            PyErr_SetString(PyExc_TypeError, "set_key() needs a key; remove_key() removes one");
            return nullptr;
        }
        std::optional<SecretKey> key;
        // The entry and the key are fully checked before the lock is taken; only the store happens
        // under it.
        if (!key_from_object(slots[1], key)) return nullptr;
        DecoderCore& core = core_of(self);
        {
            std::lock_guard lock(core.mutex);
            core.state.keys().set(entry, std::move(*key));
        }
        Py_RETURN_NONE;
    });
}

constexpr std::string_view kRemoveKeyPositional[] = {"meter"};
constexpr FunctionSignature kRemoveKeySignature{"remove_key", kRemoveKeyPositional, 1, {}};

PyObject* decoder_remove_key(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kRemoveKeySignature, args, nargsf, kwnames, slots)) return nullptr;
        KeyTableEntry entry;
        if (!key_table_entry_from_object(slots[0], "meter", entry)) return nullptr;
        DecoderCore& core = core_of(self);
        bool removed = false;
        {
            std::lock_guard lock(core.mutex);
            // Gives whether an entry existed, returned to Python as True or False.
            removed = core.state.keys().remove(entry);
        }
        return PyBool_FromLong(removed);
    });
}

constexpr FunctionSignature kFormatsSignature{"formats", {}, 0, {}};

PyObject* decoder_formats(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        // A zero-length span makes any argument an error; the one-element array only gives the
        // span somewhere to point.
        if (!bind_arguments(kFormatsSignature, args, nargsf, kwnames, std::span(slots).first(0))) return nullptr;
        DecoderCore& core = core_of(self);
        std::vector<LearnedFormat> formats;
        {
            std::lock_guard lock(core.mutex);
            // Copied under the lock and converted after it, so other threads never wait on Python
            // allocation.
            formats = core.state.formats();
        }
        Ref list(PyList_New(static_cast<Py_ssize_t>(formats.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < formats.size(); ++i) {
            PyObject* item = format_to_object(formats[i]);
            // On failure Ref releases the partly filled list; its unset slots are null, which list
            // deallocation skips.
            if (item == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

constexpr FunctionSignature kCountersSignature{"counters", {}, 0, {}};

PyObject* decoder_counters(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kCountersSignature, args, nargsf, kwnames, std::span(slots).first(0))) return nullptr;
        DecoderCore& core = core_of(self);
        std::vector<std::pair<MeterKey, MeterTrust>> trusts;
        {
            std::lock_guard lock(core.mutex);
            // Copied under the lock and converted after it, as in decoder_formats.
            trusts = core.state.trusts();
        }
        Ref list(PyList_New(static_cast<Py_ssize_t>(trusts.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < trusts.size(); ++i) {
            PyObject* item = trust_to_object(trusts[i].first, trusts[i].second);
            if (item == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

// Read without the lock, unlike meter_count.
PyObject* get_max_meters(PyObject* self, void*) { return PyLong_FromSize_t(core_of(self).state.limits().max_meters); }

PyObject* get_duplicate_window(PyObject* self, void*) {
    return PyLong_FromSize_t(core_of(self).state.limits().duplicate_window);
}

PyObject* get_meter_count(PyObject* self, void*) {
    DecoderCore& core = core_of(self);
    std::size_t count = 0;
    {
        std::lock_guard lock(core.mutex);
        // The count changes as telegrams are decoded, so it is read under the lock.
        count = core.state.meter_count();
    }
    return PyLong_FromSize_t(count);
}

template <auto Function>
PyCFunction method_pointer() {
    // The table holds PyCFunction, but with these flags CPython calls the function with the
    // defining-class signature; casting through a plain function-pointer type makes that
    // conversion explicit.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

// METH_METHOD supplies defining_class, through which parse and decode_table reach the module and
// its state.
constexpr int kMethodFlags = METH_METHOD | METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"parse", method_pointer<decoder_parse>(), kMethodFlags,
     "parse(data, *, key=None, include_enrichment=None)\n--\n\n"
     "Parse a frame as vovudiza.parse does, with what this Decoder remembers: the key\n"
     "table's key for the meter (a ``key`` given here wins), compact frames decoded\n"
     "with record formats learned from full frames, and repeats marked."},
    {"render", method_pointer<decoder_render>(), kMethodFlags,
     "render(data, format='json', *, key=None, width=None, include_enrichment=None)\n--\n\n"
     "Render a frame as vovudiza.render does, with what this Decoder remembers."},
    {"decode_table", method_pointer<decoder_decode_table>(), kMethodFlags,
     "decode_table(telegrams, *, key=None, include_enrichment=None, keep_untrusted=False)\n--\n\n"
     "vovudiza_decoder.decode_table through this Decoder: telegrams in order, its keys,\n"
     "compact frames after their meter's full frame, repeats marked."},
    {"set_key", method_pointer<decoder_set_key>(), kMethodFlags,
     "set_key(meter, key)\n--\n\n"
     "Set the key of a meter: 'NNNNNNNN' or (meter id, manufacturer code)."},
    {"remove_key", method_pointer<decoder_remove_key>(), kMethodFlags,
     "remove_key(meter)\n--\n\nRemove a meter's key; True when there was one."},
    {"formats", method_pointer<decoder_formats>(), kMethodFlags,
     "formats()\n--\n\n"
     "The learned record formats as plain data, for Decoder(formats=...)."},
    {"counters", method_pointer<decoder_counters>(), kMethodFlags,
     "counters()\n--\n\n"
     "What each meter's checked telegrams proved and their latest counters, as plain data\n"
     "for Decoder(counters=...), so that replays and downgrades are caught across restarts."},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only attributes: no setters are given.
PyGetSetDef kGetSet[] = {
    {"max_meters", get_max_meters, nullptr, "Meters remembered at most (least recently seen dropped).", nullptr},
    {"duplicate_window", get_duplicate_window, nullptr, "Telegrams per meter compared for duplicates.", nullptr},
    {"meter_count", get_meter_count, nullptr, "Meters remembered now.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(decoder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decoder_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc,
     const_cast<char*>("Decoder(keys=None, *, include_enrichment=True, max_meters=10000, duplicate_window=8, "
                       "formats=None, default_key=None, withhold_suspect=True, counters=None, prios_keys=None, "
                       "known_formats=True)\n--\n\n"
                       "A stateful decoder for receivers: keys per meter, compact frames and duplicates.\n"
                       "``default_key`` is the key of meters the key table does not name. A meter whose\n"
                       "telegrams were authenticated (or their key confirmed) is expected to keep it so:\n"
                       "a later telegram that proves less, or repeats an old message counter, is marked\n"
                       "(security.downgraded, security.replayed) and, with ``withhold_suspect`` and a key\n"
                       "for the meter, gives no records.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, which the dealloc test in
// decoder_table_decoder relies on; IMMUTABLETYPE keeps the type's attributes fixed.
PyType_Spec kSpec{
    "vovudiza_decoder.Decoder", sizeof(DecoderObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSlots,
};

}  // namespace

std::unique_ptr<TelegramDecoder> decoder_table_decoder(PyObject* object, const SecretKey* key,
                                                       std::optional<bool> include_enrichment) {
    // The Decoder type cannot be subclassed: its instances are those it deallocates.
    if (PyType_GetSlot(Py_TYPE(object), Py_tp_dealloc) != reinterpret_cast<void*>(decoder_dealloc)) {
        raise_wrong_type(object, "vovudiza_decoder.Decoder", "decoder");
        return nullptr;
    }
    DecoderCore& core = core_of(object);
    return std::make_unique<StatefulTelegramDecoder>(core, key, include_enrichment.value_or(core.include_enrichment));
}

namespace {

// The names of the bundled manufacturer payload formats a Decoder runs, each once, in
// table order (a format has a row per identity it is known from).
PyObject* payload_format_names() {
    std::vector<std::string_view> unique;
    for (const PayloadFormat& format : payload_formats()) {
        // Keeps first occurrences in order: names A, B, A give (A, B).
        if (std::ranges::find(unique, format.name) == unique.end()) unique.push_back(format.name);
    }
    Ref names(PyTuple_New(static_cast<Py_ssize_t>(unique.size())));
    if (!names) return nullptr;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(unique[i].data(), static_cast<Py_ssize_t>(unique[i].size()));
        if (name == nullptr) return nullptr;
        // PyTuple_SET_ITEM steals `name`; on failure Ref frees the tuple with the names already
        // set.
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
    }
    return names.release();
}

}  // namespace

int add_decoder_type(PyObject* module) {
    // Ties the type to the module, which PyType_GetModule(defining_class) returns inside the
    // methods.
    Ref type(PyType_FromModuleAndSpec(module, &kSpec, nullptr));
    if (!type) return -1;
    // PyModule_AddObjectRef takes its own reference; the Refs here release theirs on return.
    if (PyModule_AddObjectRef(module, "Decoder", type.get()) < 0) return -1;
    Ref names(payload_format_names());
    if (!names) return -1;
    return PyModule_AddObjectRef(module, "PAYLOAD_FORMATS", names.get());
}

}  // namespace vovudiza::py
