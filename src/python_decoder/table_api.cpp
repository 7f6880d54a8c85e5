/*
 * Builds the Python RecordTable type and the decode_table function that fills it with decoded
 * telegrams. A decode_table call binds its arguments, turns the options into a TelegramDecoder and
 * a thread count with read_table_decoding, then calls decode_into_table. That function pins or
 * copies the telegrams in HeldTelegrams, decodes them with the interpreter lock released
 * (SignalPoll still lets Ctrl-C stop the work), and wraps the result in a TableObject that owns
 * the table through a shared_ptr to const. Consumers read the table through Arrow PyCapsules or
 * to_pylist. add_table_api must run first: it creates the type, stores it in the module state and
 * binds decode_table to it.
 */
#include "python_decoder/table_api.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "python/binder.hpp"
#include "python/convert.hpp"
#include "python/guarded.hpp"
#include "python/pyref.hpp"
#include "python_decoder/decoder_convert.hpp"
#include "python_decoder/decoder_type.hpp"
#include "render/arrow_export.hpp"
#include "render/record_table.hpp"

namespace vovudiza::py {

namespace {

// Layout of a RecordTable instance. tp_alloc hands back raw memory with no C++ constructor run, so
// `table` is built with placement new in new_table_object and destroyed by hand in table_dealloc.
struct TableObject {
    PyObject_HEAD
    std::shared_ptr<const RecordTable> table;
};

TableObject* as_table(PyObject* self) { return reinterpret_cast<TableObject*>(self); }

// The type is read before tp_free because the object's memory is gone afterwards. Instances of a
// heap type hold a reference to their type, so it is dropped last.
void table_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_table(self)->table.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

// The table is moved into the shared_ptr before allocating. If tp_alloc fails, `shared` frees the
// table on return and nullptr goes back with tp_alloc's error set.
PyObject* new_table_object(PyTypeObject* type, RecordTable table) {
    auto shared = std::make_shared<const RecordTable>(std::move(table));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&as_table(self)->table) std::shared_ptr<const RecordTable>(std::move(shared));
    return self;
}

namespace {

// Capsule destructor. It must not leave an exception set, so a name mismatch reported by
// PyCapsule_GetPointer is cleared. The struct came from make_unique in stream_capsule, so plain
// delete matches that allocation.
void release_stream_capsule(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (stream == nullptr) {
        PyErr_Clear();
        return;
    }
    // A consumer that took the stream set release to null.
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
}

void release_schema_capsule(PyObject* capsule) {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
    if (schema == nullptr) {
        PyErr_Clear();
        return;
    }
    if (schema->release != nullptr) schema->release(schema);
    delete schema;
}

}  // namespace

// Only the count of arguments is checked and no value is ever read. The capsule always carries the
// table's one schema, whatever requested_schema says.
bool stream_arguments_ok(Py_ssize_t nargsf, PyObject* kwnames) {
    // requested_schema may be given; the table has one schema, which the consumer casts from.
    if (PyVectorcall_NARGS(nargsf) > 1 || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 1)) {
        PyErr_SetString(PyExc_TypeError, "__arrow_c_stream__() takes at most one argument (requested_schema)");
        return false;
    }
    return true;
}

// `fill` must leave `release` set, because the failure path calls it without a check. Ownership
// passes to the capsule only once PyCapsule_New succeeds, and then the unique_ptr lets go.
PyObject* stream_capsule(const std::function<void(ArrowArrayStream*)>& fill) {
    auto stream = std::make_unique<ArrowArrayStream>();
    fill(stream.get());
    PyObject* capsule = PyCapsule_New(stream.get(), "arrow_array_stream", release_stream_capsule);
    if (capsule == nullptr) {
        stream->release(stream.get());
        return nullptr;
    }
    stream.release();
    return capsule;
}

// Neither argument is used, so any type whose rows share the record schema can list this as its
// METH_NOARGS method.
PyObject* schema_capsule(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        auto schema = std::make_unique<ArrowSchema>();
        export_record_schema(schema.get());
        PyObject* capsule = PyCapsule_New(schema.get(), "arrow_schema", release_schema_capsule);
        if (capsule == nullptr) {
            schema->release(schema.get());
            return nullptr;
        }
        schema.release();
        return capsule;
    });
}

namespace {

// The stream is exported from the object's shared_ptr to the table; the requested_schema argument
// is checked for count only.
PyObject* table_arrow_c_stream(PyObject* self, PyObject* const*, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!stream_arguments_ok(nargsf, kwnames)) return nullptr;
        return stream_capsule([&](ArrowArrayStream* out) { export_record_stream(as_table(self)->table, out); });
    });
}

// PyTuple_SET_ITEM steals each name. If a later name fails, the Ref drops a half-filled tuple, and
// tuple deallocation skips the NULL slots.
PyObject* column_names_tuple() {
    Ref names(PyTuple_New(static_cast<Py_ssize_t>(kColumnCount)));
    if (!names) return nullptr;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        PyObject* name = make_text(kRecordColumns[i].name);
        if (name == nullptr) return nullptr;
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
    }
    return names.release();
}

// One cell as a Python object; dictionary entries come from `entries`, made once per batch.
PyObject* cell_object(const RecordBatch& batch, std::size_t column, std::int64_t row, std::vector<Ref>& entries) {
    const auto c = static_cast<Column>(column);
    if (!batch.is_valid(c, row)) Py_RETURN_NONE;
    switch (kRecordColumns[column].type) {
        case ColumnType::Int64:
        case ColumnType::Int32:
        case ColumnType::Int16: return PyLong_FromLongLong(batch.int_at(c, row));
        case ColumnType::Float64: return PyFloat_FromDouble(batch.real_at(c, row));
        case ColumnType::Text: return make_text(batch.text_at(c, row));
        case ColumnType::DictionaryText: {
            const std::int32_t index = batch.columns[column].i32[static_cast<std::size_t>(row)];
            Ref& entry = entries[static_cast<std::size_t>(index)];
            if (!entry) entry = Ref(make_text(batch.columns[column].entry(index)));
            if (!entry) return nullptr;
            return Py_NewRef(entry.get());
        }
    }
    // Reached only for a ColumnType value the switch does not name.
    Py_RETURN_NONE;
}

// Each row becomes a tuple in kRecordColumns order. PyList_Append adds its own reference, so the
// Ref can drop the tuple at the end of each iteration.
PyObject* table_to_pylist(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const RecordTable& table = *as_table(self)->table;
        Ref rows(PyList_New(0));
        if (!rows) return nullptr;
        for (const auto& batch : table.batches) {
            // The caches are rebuilt for each batch because every batch carries its own
            // dictionary.
            std::array<std::vector<Ref>, kColumnCount> entries;
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                if (kRecordColumns[c].type == ColumnType::DictionaryText) {
                    // `offsets` holds one more element than there are dictionary entries, so 5
                    // offsets describe 4 entries.
                    entries[c].resize(batch->columns[c].offsets.size() - 1);
                }
            }
            for (std::int64_t row = 0; row < batch->rows; ++row) {
                Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(kColumnCount)));
                if (!tuple) return nullptr;
                for (std::size_t c = 0; c < kColumnCount; ++c) {
                    PyObject* cell = cell_object(*batch, c, row, entries[c]);
                    if (cell == nullptr) return nullptr;
                    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(c), cell);
                }
                if (PyList_Append(rows.get(), tuple.get()) < 0) return nullptr;
            }
        }
        return rows.release();
    });
}

PyObject* table_column_names(PyObject*, void*) { return column_names_tuple(); }

PyObject* table_num_rows(PyObject* self, void*) { return PyLong_FromLongLong(as_table(self)->table->rows()); }

Py_ssize_t table_length(PyObject* self) { return static_cast<Py_ssize_t>(as_table(self)->table->rows()); }

PyObject* table_repr(PyObject* self) {
    std::string text = "<vovudiza_decoder.RecordTable: ";
    text.append(std::to_string(as_table(self)->table->rows())).append(" rows>");
    return make_text(text);
}

// table_arrow_c_stream has the fastcall-with-keywords signature. The cast goes through a plain
// function pointer to reach PyCFunction without a mismatched-cast warning.
PyMethodDef kTableMethods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_arrow_c_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__(requested_schema=None)\n--\n\n"
     "The rows as an Arrow C stream (a PyCapsule), one batch per thread's share."},
    {"__arrow_c_schema__", schema_capsule, METH_NOARGS,
     "__arrow_c_schema__()\n--\n\nThe table's Arrow schema (a PyCapsule)."},
    {"to_pylist", table_to_pylist, METH_NOARGS,
     "to_pylist()\n--\n\nThe rows as a list of tuples, in the order of column_names."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTableGetSet[] = {
    {"column_names", table_column_names, nullptr, "The column names, in table order.", nullptr},
    {"num_rows", table_num_rows, nullptr, "The number of rows.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_new, and DISALLOW_INSTANTIATION blocks calling the type, so instances only come
// from new_table_object.
PyType_Slot kTableSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc)},
    {Py_tp_methods, kTableMethods},
    {Py_tp_getset, kTableGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
    {Py_sq_length, reinterpret_cast<void*>(table_length)},
    {Py_tp_doc, const_cast<char*>("Decoded records, one row per record, read through the Arrow PyCapsule interface\n"
                                  "(pyarrow.table(t), polars.DataFrame(t), duckdb) or as tuples with to_pylist().")},
    {0, nullptr},
};

PyType_Spec kTableSpec = {
    "vovudiza_decoder.RecordTable",
    sizeof(TableObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kTableSlots,
};

// Names an item in error messages, for example i = 3 gives "telegrams[3]".
std::string item_argument(std::int64_t i) { return "telegrams[" + std::to_string(i) + "]"; }

}  // namespace

// str is read in place as hex text; its UTF-8 view lives as long as the str itself. bytes is read
// in place as raw bytes. Any other buffer can change, so it is copied. An empty sequence gives an
// empty telegram. Anything else goes through bytes_from_object, which also reports the error.
bool hold_telegram(PyObject* item, std::int64_t i, HeldTelegrams& out) {
    if (PyUnicode_Check(item)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
        // Encoding fails on text such as lone surrogates. That error is swapped for a TypeError
        // naming the item.
        if (utf8 == nullptr) {
            PyErr_Clear();
            const std::string argument = item_argument(i);
            std::string message = argument + " must be a hexadecimal string or bytes-like object";
            PyErr_SetString(PyExc_TypeError, message.c_str());
            return false;
        }
        out.read_in_place(utf8, static_cast<std::size_t>(size), true);
        return true;
    }
    if (PyBytes_Check(item)) {
        out.read_in_place(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)), false);
        return true;
    }
    if (PyObject_CheckBuffer(item)) {
        Py_buffer view;
        if (PyObject_GetBuffer(item, &view, PyBUF_SIMPLE) == 0) {
            out.copy(view.buf, static_cast<std::size_t>(view.len));
            PyBuffer_Release(&view);
            return true;
        }
        PyErr_Clear();
    }
    // A sequence of integers 0..255, as parse takes it.
    if (PySequence_Check(item) && PySequence_Size(item) == 0) {
        out.copy(nullptr, 0);
        return true;
    }
    // Clears an error that PySequence_Size may have raised, so that bytes_from_object starts
    // clean.
    PyErr_Clear();
    Bytes bytes;
    if (!bytes_from_object(item, item_argument(i), bytes)) return false;
    out.copy(bytes.data(), bytes.size());
    return true;
}

namespace {

// A single str, bytes or bytearray is refused outright. Iterating it would otherwise treat its
// characters or bytes as separate telegrams.
bool hold_telegrams(PyObject* telegrams, HeldTelegrams& out) {
    if (PyUnicode_Check(telegrams) || PyBytes_Check(telegrams) || PyByteArray_Check(telegrams)) {
        PyErr_SetString(PyExc_TypeError,
                        "telegrams must be a sequence of telegrams (a list of str or bytes), not one telegram");
        return false;
    }
    Ref items = Ref::borrow(telegrams);
    if (!PyList_Check(telegrams) && !PyTuple_Check(telegrams)) {
        // For objects that are neither a list nor a tuple, a to_pylist method is used when
        // present. Otherwise the lookup's AttributeError is cleared and the object is taken as a
        // plain sequence.
        Ref to_pylist(PyObject_GetAttrString(telegrams, "to_pylist"));
        if (to_pylist) {
            // A pyarrow array or chunked array of strings or binaries.
            items = Ref(PyObject_CallNoArgs(to_pylist.get()));
            if (!items) return false;
        } else {
            PyErr_Clear();
        }
    }
    // A tuple of our own: converting an item cannot change which items there are.
    Ref sequence(PySequence_Tuple(items.get()));
    if (!sequence) {
        // Only a TypeError, meaning not iterable, is reworded. Other errors from iteration
        // propagate unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_wrong_type(telegrams, "a sequence of telegrams", "telegrams");
        }
        return false;
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(sequence.get());
    out.inputs.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!hold_telegram(PyTuple_GET_ITEM(sequence.get(), i), i, out)) return false;
    }
    // Runs only after every copy, since growing `arena` may reallocate and move the earlier
    // copies.
    out.finish();
    // Keeps the str and bytes objects alive, which the in-place inputs point into.
    out.items = std::move(sequence);
    return true;
}

// Counts the CPUs in this process's affinity mask. hardware_concurrency may return 0, so the
// fallback is at least 1.
unsigned available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// More threads than this gain nothing and only cost memory.
constexpr unsigned long long kMaxThreads = 256;

}  // namespace

// bool is refused even though Python treats it as an int. Objects with __index__ are accepted. A
// value that overflows long long, such as 2**70, gets the same range message as 0 or 257.
bool threads_from_object(PyObject* object, unsigned& out) {
    if (object == nullptr || object == Py_None) {
        out = available_cpus();
        return true;
    }
    if (PyBool_Check(object)) {
        raise_wrong_type(object, "int", "threads");
        return false;
    }
    Ref index(PyNumber_Index(object));
    if (!index) {
        add_argument_note("threads");
        return false;
    }
    const long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        raise_api_error(ApiError::invalid_option("threads", "must be from 1 to 256"));
        return false;
    }
    if (value < 1 || static_cast<unsigned long long>(value) > kMaxThreads) {
        raise_api_error(ApiError::invalid_option("threads", "must be from 1 to 256"));
        return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

namespace {

// Slot order is telegrams first, then the keywords in the listed order. read_table_decoding
// indexes those keywords 0 to 5 after subspan<1, 6>.
constexpr std::string_view kDecodeTablePositional[] = {"telegrams"};
constexpr std::string_view kDecodeTableKeywords[] = {"key",     "keys",    "include_enrichment",
                                                     "threads", "decoder", "keep_untrusted"};
constexpr FunctionSignature kDecodeTableSignature{"decode_table", kDecodeTablePositional, 1, kDecodeTableKeywords};

// `self` is the RecordTable type.
PyObject* decode_table(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 7> slots{};
        if (!bind_arguments(kDecodeTableSignature, args, nargsf, kwnames, slots)) return nullptr;
        TableDecoding decoding;
        if (!read_table_decoding(std::span(slots).subspan<1, 6>(), decoding)) return nullptr;
        return decode_into_table(reinterpret_cast<PyTypeObject*>(self), slots[0], *decoding.decoder, decoding.threads,
                                 decoding.keep_untrusted);
    });
}

PyMethodDef kDecodeTableDef{
    "decode_table", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_table)),
    METH_FASTCALL | METH_KEYWORDS,
    "decode_table(telegrams, *, key=None, keys=None, include_enrichment=True, threads=None, decoder=None, "
    "keep_untrusted=False)\n--\n\n"
    "Decode many telegrams into one table: a row per data record, and one row for a\n"
    "telegram that fails or has no records.\n\n"
    "``telegrams`` is a sequence of hexadecimal strings or bytes-like objects. ``key``\n"
    "is used for every telegram; else ``keys`` maps a meter id (or a tuple of meter id\n"
    "and manufacturer code) to the key of that meter. ``threads`` defaults to the\n"
    "CPUs available. With ``decoder`` (a vovudiza_decoder.Decoder) the telegrams go\n"
    "through that Decoder's state in order, on one thread: its keys, and compact frames\n"
    "after their meter's full frame. A telegram decrypted with a wrong key or failing\n"
    "its authentication gives one row with the code in error_code and no record,\n"
    "unless ``keep_untrusted``. The result implements the Arrow PyCapsule interface."};

}  // namespace

// `held` must outlive the decode, because its inputs point into the Python objects and the arena
// it keeps.
PyObject* decode_into_table(PyTypeObject* table_type, PyObject* telegrams, const TelegramDecoder& decoder,
                            unsigned threads, bool keep_untrusted) {
    HeldTelegrams held;
    if (!hold_telegrams(telegrams, held)) return nullptr;
    auto table = decode_interruptibly(held.inputs, decoder, TableOptions{threads, 0, 64, keep_untrusted});
    if (!table) return nullptr;
    return new_table_object(table_type, std::move(*table));
}

namespace {

// Holds the interpreter released while it lives; keep_going() takes it back for a
// moment to run the signal handlers, whose exception (KeyboardInterrupt) stops the decoding.
class SignalPoll final : public DecodePoll {
public:
    // The constructor releases the interpreter lock and the destructor takes it back. keep_going
    // returns false when a signal handler raised, and the exception stays set.
    SignalPoll() : saved_(PyEval_SaveThread()) {}
    SignalPoll(const SignalPoll&) = delete;
    SignalPoll& operator=(const SignalPoll&) = delete;
    ~SignalPoll() override { PyEval_RestoreThread(saved_); }
    bool keep_going() override {
        PyEval_RestoreThread(saved_);
        const bool keep = PyErr_CheckSignals() == 0;
        saved_ = PyEval_SaveThread();
        return keep;
    }

private:
    PyThreadState* saved_;
};

}  // namespace

// The inner scope ends the SignalPoll, retaking the lock, before PyErr_Occurred and PyErr_SetNone
// run, since both need it. options.poll points at that local and is valid only inside the scope.
std::optional<RecordTable> decode_interruptibly(std::span<const TelegramInput> inputs, const TelegramDecoder& decoder,
                                                TableOptions options) {
    RecordTable table;
    {
        SignalPoll poll;
        options.poll = &poll;
        table = decode_record_table(inputs, decoder, options);
    }
    if (table.stopped) {
        // A stop with no exception pending is still reported as KeyboardInterrupt.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return std::nullopt;
    }
    return table;
}

// Slots: 0 key, 1 keys, 2 include_enrichment, 3 threads, 4 decoder, 5 keep_untrusted. The order of
// the checks decides which error is raised when several options are bad.
bool read_table_decoding(std::span<PyObject* const, 6> options, TableDecoding& out) {
    // The keep_untrusted flag first, as decode_table has always read it.
    if (options[5] != nullptr && !flag_from_object(options[5], "keep_untrusted", out.keep_untrusted)) return false;
    PyObject* const stateful = options[4] != nullptr && options[4] != Py_None ? options[4] : nullptr;
    bool include_enrichment = true;
    if (!flag_from_object(options[2], "include_enrichment", include_enrichment)) return false;
    if (!threads_from_object(options[3], out.threads)) return false;
    // keys together with a Decoder is refused; key is still read and passed on to the Decoder.
    if (stateful != nullptr && options[1] != nullptr && options[1] != Py_None) {
        raise_api_error(ApiError::invalid_option("keys", "a Decoder brings its own keys; set them on it"));
        return false;
    }
    if (!meter_keys_from_object(options[1], out.keys)) return false;
    if (!key_from_object(options[0], out.key)) return false;
    // The decoder keeps pointers into `out`. TableDecoding cannot be copied, so `out.key` and
    // `out.keys` stay where they are.
    const SecretKey* key = out.key ? &*out.key : nullptr;
    if (stateful != nullptr) {
        // A Decoder's telegrams go through its state one after the other, in order.
        std::optional<bool> enrichment;
        // include_enrichment is passed only when the caller gave it, so an absent argument leaves
        // the choice to the Decoder.
        if (options[2] != nullptr) enrichment = include_enrichment;
        out.decoder = decoder_table_decoder(stateful, key, enrichment);
        if (!out.decoder) return false;
        out.decoder_object = Ref::borrow(stateful);
        // A given threads value is overridden, because the Decoder's state is walked in order on
        // one thread.
        out.threads = 1;
        return true;
    }
    out.decoder = std::make_unique<KeyedTelegramDecoder>(key, &out.keys, include_enrichment);
    return true;
}

bool meter_keys_from_object(PyObject* object, KeyTable& out) {
    return read_key_table(object,
                          [&out](const KeyTableEntry& entry, SecretKey&& key) { out.set(entry, std::move(key)); });
}

// The type is kept twice, as a module attribute and with its own reference in the module state.
// decode_table is bound to the type as its self and reports the module's name. COLUMN_NAMES is a
// new tuple equal to what the column_names property returns.
int add_table_api(PyObject* module) {
    Ref type(PyType_FromModuleAndSpec(module, &kTableSpec, nullptr));
    if (!type) return -1;
    if (PyModule_AddObjectRef(module, "RecordTable", type.get()) < 0) return -1;
    module_state(module)->record_table_type = Py_NewRef(type.get());
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function(PyCMethod_New(&kDecodeTableDef, type.get(), module_name.get(), nullptr));
    if (!function || PyModule_AddObjectRef(module, "decode_table", function.get()) < 0) return -1;
    Ref names(column_names_tuple());
    if (!names || PyModule_AddObjectRef(module, "COLUMN_NAMES", names.get()) < 0) return -1;
    return 0;
}

}  // namespace vovudiza::py
