#include "python_decoder/table_api.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <exception>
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

struct TableObject {
    PyObject_HEAD std::shared_ptr<const RecordTable> table;
};

TableObject* as_table(PyObject* self) { return reinterpret_cast<TableObject*>(self); }

void table_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_table(self)->table.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* new_table_object(PyTypeObject* type, RecordTable table) {
    auto shared = std::make_shared<const RecordTable>(std::move(table));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&as_table(self)->table) std::shared_ptr<const RecordTable>(std::move(shared));
    return self;
}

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

PyObject* table_arrow_c_stream(PyObject* self, PyObject* const*, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // requested_schema may be given; the table has one schema, which the consumer casts from.
        if (PyVectorcall_NARGS(nargsf) > 1 || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 1)) {
            PyErr_SetString(PyExc_TypeError, "__arrow_c_stream__() takes at most one argument (requested_schema)");
            return nullptr;
        }
        auto stream = std::make_unique<ArrowArrayStream>();
        export_record_stream(as_table(self)->table, stream.get());
        PyObject* capsule = PyCapsule_New(stream.get(), "arrow_array_stream", release_stream_capsule);
        if (capsule == nullptr) {
            stream->release(stream.get());
            return nullptr;
        }
        stream.release();
        return capsule;
    });
}

PyObject* table_arrow_c_schema(PyObject*, PyObject*) {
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
    Py_RETURN_NONE;
}

PyObject* table_to_pylist(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const RecordTable& table = *as_table(self)->table;
        Ref rows(PyList_New(0));
        if (!rows) return nullptr;
        for (const auto& batch : table.batches) {
            std::array<std::vector<Ref>, kColumnCount> entries;
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                if (kRecordColumns[c].type == ColumnType::DictionaryText) {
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

PyMethodDef kTableMethods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_arrow_c_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__(requested_schema=None)\n--\n\n"
     "The rows as an Arrow C stream (a PyCapsule), one batch per thread's share."},
    {"__arrow_c_schema__", table_arrow_c_schema, METH_NOARGS,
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

// The telegrams, held so that no other thread can change them while they are decoded
// without the interpreter: str and bytes are immutable and kept alive by `items` (a
// tuple of our own), so they are read in place; anything mutable (bytearray, a
// buffer, a sequence of integers) is copied into one arena.
struct HeldTelegrams {
    Ref items;
    std::vector<TelegramInput> inputs;
    Bytes arena;
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (input, arena offset)

    void read_in_place(const void* data, std::size_t size, bool hex) {
        inputs.push_back({ByteSpan(static_cast<const std::uint8_t*>(data), size), hex});
    }
    void copy(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        copies.emplace_back(inputs.size(), arena.size());
        inputs.push_back({ByteSpan(bytes, size), false});
        arena.insert(arena.end(), bytes, bytes + size);
    }
    // Points the copied inputs at the arena, which no longer moves.
    void finish() {
        for (const auto& [input, offset] : copies) {
            inputs[input].bytes = ByteSpan(arena).subspan(offset, inputs[input].bytes.size());
        }
    }
};

std::string item_argument(Py_ssize_t i) { return "telegrams[" + std::to_string(i) + "]"; }

bool hold_telegram(PyObject* item, Py_ssize_t i, HeldTelegrams& out) {
    if (PyUnicode_Check(item)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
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
    PyErr_Clear();
    Bytes bytes;
    if (!bytes_from_object(item, item_argument(i), bytes)) return false;
    out.copy(bytes.data(), bytes.size());
    return true;
}

bool hold_telegrams(PyObject* telegrams, HeldTelegrams& out) {
    if (PyUnicode_Check(telegrams) || PyBytes_Check(telegrams) || PyByteArray_Check(telegrams)) {
        PyErr_SetString(PyExc_TypeError,
                        "telegrams must be a sequence of telegrams (a list of str or bytes), not one telegram");
        return false;
    }
    Ref items = Ref::borrow(telegrams);
    if (!PyList_Check(telegrams) && !PyTuple_Check(telegrams)) {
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
    out.finish();
    out.items = std::move(sequence);
    return true;
}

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

constexpr std::string_view kDecodeTablePositional[] = {"telegrams"};
constexpr std::string_view kDecodeTableKeywords[] = {"key",     "keys",    "include_enrichment",
                                                     "threads", "decoder", "keep_untrusted"};
constexpr FunctionSignature kDecodeTableSignature{"decode_table", kDecodeTablePositional, 1, kDecodeTableKeywords};

// `self` is the RecordTable type.
PyObject* decode_table(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 7> slots{};
        if (!bind_arguments(kDecodeTableSignature, args, nargsf, kwnames, slots)) return nullptr;
        bool keep_untrusted = false;
        if (slots[6] != nullptr && !flag_from_object(slots[6], "keep_untrusted", keep_untrusted)) return nullptr;
        PyObject* stateful = slots[5] != Py_None ? slots[5] : nullptr;
        bool include_enrichment = true;
        if (!flag_from_object(slots[3], "include_enrichment", include_enrichment)) return nullptr;
        unsigned threads = 1;
        if (!threads_from_object(slots[4], threads)) return nullptr;
        if (stateful != nullptr && slots[2] != nullptr && slots[2] != Py_None) {
            raise_api_error(ApiError::invalid_option("keys", "a Decoder brings its own keys; set them on it"));
            return nullptr;
        }
        KeyTable keys;
        if (!meter_keys_from_object(slots[2], keys)) return nullptr;
        std::optional<SecretKey> key;  // wipes itself when the call ends
        if (!key_from_object(slots[1], key)) return nullptr;
        if (stateful != nullptr) {
            // A Decoder's telegrams go through its state one after the other, in order.
            std::optional<bool> enrichment;
            if (slots[3] != nullptr) enrichment = include_enrichment;
            auto decoder = decoder_table_decoder(stateful, key ? &*key : nullptr, enrichment);
            if (!decoder) return nullptr;
            return decode_into_table(reinterpret_cast<PyTypeObject*>(self), slots[0], *decoder, 1, keep_untrusted);
        }
        const KeyedTelegramDecoder decoder(key ? &*key : nullptr, &keys, include_enrichment);
        return decode_into_table(reinterpret_cast<PyTypeObject*>(self), slots[0], decoder, threads, keep_untrusted);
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

PyObject* decode_into_table(PyTypeObject* table_type, PyObject* telegrams, const TelegramDecoder& decoder,
                            unsigned threads, bool keep_untrusted) {
    HeldTelegrams held;
    if (!hold_telegrams(telegrams, held)) return nullptr;
    const std::vector<TelegramInput>& inputs = held.inputs;
    RecordTable table;
    std::exception_ptr failure;
    Py_BEGIN_ALLOW_THREADS try { table = decode_record_table(inputs, decoder, TableOptions{threads, 0, 64, keep_untrusted}); } catch (...) {
        failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS if (failure) std::rethrow_exception(failure);
    return new_table_object(table_type, std::move(table));
}

bool meter_keys_from_object(PyObject* object, KeyTable& out) {
    return read_key_table(object,
                          [&out](const KeyTableEntry& entry, SecretKey&& key) { out.set(entry, std::move(key)); });
}

int add_table_api(PyObject* module) {
    Ref type(PyType_FromSpec(&kTableSpec));
    if (!type) return -1;
    if (PyModule_AddObjectRef(module, "RecordTable", type.get()) < 0) return -1;
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function(PyCMethod_New(&kDecodeTableDef, type.get(), module_name.get(), nullptr));
    if (!function || PyModule_AddObjectRef(module, "decode_table", function.get()) < 0) return -1;
    Ref names(column_names_tuple());
    if (!names || PyModule_AddObjectRef(module, "COLUMN_NAMES", names.get()) < 0) return -1;
    return 0;
}

}  // namespace vovudiza::py
