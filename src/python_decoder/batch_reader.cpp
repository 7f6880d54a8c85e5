/*
 * Lazily decodes an iterable of telegrams into record batches, for Python iteration or for an
 * Arrow C stream. decode_batches checks its arguments into a ReaderCore and wraps that core in a
 * BatchReader object. Every read, whether from reader_iternext or from a ReaderSource behind the
 * stream, goes through next_batch. next_batch takes a round of telegrams from a Python iterator or
 * from one pyarrow slice, sized by round_telegrams from the rows per telegram seen so far. It
 * decodes the round without the interpreter lock and queues its non-empty batches; an interrupted
 * round stays pending, and the busy flag refuses a read that arrives while a round runs.
 */
#include "python_decoder/batch_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "python/binder.hpp"
#include "python/convert.hpp"
#include "python/guarded.hpp"
#include "python/pyref.hpp"
#include "python_decoder/table_api.hpp"
#include "render/arrow_export.hpp"

namespace vovudiza::py {

namespace {

constexpr std::int64_t kDefaultBatchRows = 65'536;
// The largest 32-bit signed value; batch_rows_from_object refuses anything above it.
constexpr std::int64_t kMaxBatchRows = std::numeric_limits<std::int32_t>::max();
// The first round, before the rows per telegram are known, takes at most this many
// telegrams per thread.
constexpr std::int64_t kFirstRoundTelegrams = 1'024;

// Where the telegrams come from: any iterator, or a pyarrow array read a slice at a time.
struct TelegramSource {
    // source_from_object sets exactly one of iterator and arrow_array; for an array, arrow_offset
    // is the start of the next slice and arrow_length the length measured when the reader was
    // made.
    Ref iterator;
    Ref arrow_array;
    std::int64_t arrow_offset = 0;
    std::int64_t arrow_length = 0;
};

struct ReaderCore {
    TelegramSource source;
    std::unique_ptr<TableDecoding> decoding;
    std::int64_t batch_rows = kDefaultBatchRows;
    // Index of the next telegram to decode: the first index of each round and the value of
    // telegrams_read. Telegrams held in pending are not counted.
    std::int64_t next_telegram = 0;
    std::int64_t rows = 0;  // decoded so far
    // Batches decoded but not yet handed out; one round can yield several.
    std::deque<std::shared_ptr<const RecordBatch>> ready;
    // Telegrams taken from the source but not decoded yet (a signal stopped their round).
    std::unique_ptr<HeldTelegrams> pending;
    // Set once the source gave fewer telegrams than asked for, or failed to give one; a round
    // still pending is decoded even after this is set.
    bool exhausted = false;
    bool busy = false;  // a round decodes without the interpreter lock
};

// core is owned by the object and deleted in dealloc; table_type is a strong reference to the
// class that wraps each batch handed out.
struct ReaderObject {
    PyObject_HEAD
    ReaderCore* core;
    PyObject* table_type;
};

ReaderObject* as_reader(PyObject* self) { return reinterpret_cast<ReaderObject*>(self); }

// The type is released last because an instance of a heap type holds a reference to its type.
void reader_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_reader(self)->core;
    Py_XDECREF(as_reader(self)->table_type);
    type->tp_free(self);
    Py_DECREF(type);
}

// Telegrams for the next round: enough for a batch of about batch_rows rows per thread.
std::int64_t round_telegrams(const ReaderCore& core) {
    // Example with batch_rows 65536 and 4 threads: the first round takes 4 × 1024 = 4096
    // telegrams. If those gave 20000 rows, that is about 4.88 rows per telegram, so per_thread
    // becomes 0.97 × 65536 / 4.88 ≈ 13019 and the round takes 52076 telegrams.
    const std::int64_t threads = core.decoding->threads;
    std::int64_t per_thread = std::min(core.batch_rows, kFirstRoundTelegrams);
    // rows grows only after next_telegram has grown, so this division never sees zero telegrams.
    if (core.rows > 0) {
        // A little short of a batch: a run that comes out long ends in a small extra batch.
        const double rows_per_telegram = static_cast<double>(core.rows) / static_cast<double>(core.next_telegram);
        per_thread = static_cast<std::int64_t>(0.97 * static_cast<double>(core.batch_rows) / rows_per_telegram);
    }
    // Every telegram gives a row at least.
    return threads * std::clamp<std::int64_t>(per_thread, 1, core.batch_rows);
}

// The next `count` telegrams of the source (fewer at its end); false with an exception set.
bool take_telegrams(ReaderCore& core, std::int64_t count, HeldTelegrams& held) {
    TelegramSource& source = core.source;
    if (source.arrow_array) {
        // take is zero once the whole array has been read; the empty slice then marks the source
        // exhausted below.
        const std::int64_t take = std::min(count, source.arrow_length - source.arrow_offset);
        Ref slice(PyObject_CallMethod(source.arrow_array.get(), "slice", "LL",
                                      static_cast<long long>(source.arrow_offset), static_cast<long long>(take)));
        if (!slice) return false;
        // to_pylist turns the slice into Python objects; anything but a list is refused, because
        // the items are read by index.
        Ref items(PyObject_CallMethod(slice.get(), "to_pylist", nullptr));
        if (!items) return false;
        if (!PyList_Check(items.get())) {
            PyErr_SetString(PyExc_TypeError, "telegrams: to_pylist() did not give a list");
            return false;
        }
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        held.inputs.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Each telegram gets its absolute index, counted on from next_telegram.
            if (!hold_telegram(PyList_GET_ITEM(items.get(), i), core.next_telegram + i, held)) return false;
        }
        source.arrow_offset += n;
        // Fewer items than asked for, or reaching the measured length, ends the source.
        if (n < count || source.arrow_offset >= source.arrow_length) core.exhausted = true;
        // held keeps the list, and so a reference to every item it was given.
        held.items = std::move(items);
        held.finish();
        return true;
    }
    Ref items(PyList_New(0));
    if (!items) return false;
    // Each item is appended to the list that held keeps, so a reference to it survives after
    // item's Ref releases its own.
    for (std::int64_t i = 0; i < count; ++i) {
        Ref item(PyIter_Next(source.iterator.get()));
        if (!item) {
            // PyIter_Next returns null both at the end and on error; only a pending exception
            // counts as a failure.
            if (PyErr_Occurred()) return false;
            core.exhausted = true;
            break;
        }
        if (PyList_Append(items.get(), item.get()) < 0) return false;
        if (!hold_telegram(item.get(), core.next_telegram + i, held)) return false;
    }
    held.items = std::move(items);
    held.finish();
    return true;
}

// The next batch: nullptr at the end, or nullptr with an exception set (error set).
std::shared_ptr<const RecordBatch> next_batch(ReaderCore& core, bool& error) {
    error = false;
    // This is a loop because a round can give only empty batches, which are not queued; another
    // round is then taken.
    while (core.ready.empty()) {
        // Another thread got the lock while a round decodes without it; next_batch refuses that
        // thread rather than share core with the running round.
        if (core.busy) {
            PyErr_SetString(PyExc_RuntimeError, "decode_batches: the reader is being read by another thread");
            error = true;
            return nullptr;
        }
        // An interrupted round left its telegrams in pending, so they are decoded again before any
        // new telegram is taken.
        if (!core.pending) {
            if (core.exhausted) return nullptr;
            auto held = std::make_unique<HeldTelegrams>();
            if (!take_telegrams(core, round_telegrams(core), *held)) {
                // A telegram that cannot be read ends the reader, as it fails a decode_table call.
                core.exhausted = true;
                error = true;
                return nullptr;
            }
            // An empty round means the source ran out exactly where the previous round ended.
            if (held->inputs.empty()) return nullptr;
            core.pending = std::move(held);
        }
        // The round numbers its telegrams from next_telegram and caps each of its batches at
        // batch_rows rows.
        TableOptions options{core.decoding->threads, core.next_telegram, 64, core.decoding->keep_untrusted};
        options.max_batch_rows = core.batch_rows;
        // busy is set only around the decode, the one step done without the interpreter lock.
        core.busy = true;
        auto table = decode_interruptibly(core.pending->inputs, *core.decoding->decoder, options);
        core.busy = false;
        // Interrupted: the telegrams stay pending, and the next read decodes them again.
        if (!table) {
            // The exception from the interrupted decode stays set for the caller; pending and
            // next_telegram are left unchanged.
            error = true;
            return nullptr;
        }
        core.next_telegram += static_cast<std::int64_t>(core.pending->inputs.size());
        core.pending.reset();
        // rows counts every decoded row, including rows still waiting in ready; batches of zero
        // rows are dropped.
        for (auto& batch : table->batches) {
            core.rows += batch->rows;
            if (batch->rows > 0) core.ready.push_back(std::move(batch));
        }
    }
    auto batch = std::move(core.ready.front());
    core.ready.pop_front();
    return batch;
}

PyObject* reader_iternext(PyObject* self) {
    return guarded([&]() -> PyObject* {
        bool error = false;
        auto batch = next_batch(*as_reader(self)->core, error);
        // Null with no exception set ends the iteration; with one set, the exception propagates.
        if (!batch) return nullptr;  // StopIteration when no exception is set
        RecordTable table;
        table.batches.push_back(std::move(batch));
        // Each step yields a RecordTable holding this one batch, of the class the reader took from
        // module state.
        return new_table_object(reinterpret_cast<PyTypeObject*>(as_reader(self)->table_type), std::move(table));
    });
}

// The stream's batches come from the reader, under the interpreter lock, on whichever
// thread the consumer reads.
class ReaderSource final : public BatchSource {
public:
    // The strong reference keeps the reader alive for as long as the stream, even after Python
    // drops the reader.
    explicit ReaderSource(PyObject* reader) : reader_(Py_NewRef(reader)) {}
    ReaderSource(const ReaderSource&) = delete;
    ReaderSource& operator=(const ReaderSource&) = delete;
    ~ReaderSource() override {
        // After the interpreter is finalized no lock can be taken, so the reference is left as it
        // is.
        if (!Py_IsInitialized()) return;  // the interpreter is gone, and the reader with it
        const PyGILState_STATE gil = PyGILState_Ensure();
        Py_DECREF(reader_);
        PyGILState_Release(gil);
    }
    // Returns 0 with out set, or 0 with out null at the end; an error returns an errno value, with
    // the message in last_error.
    int next(std::shared_ptr<const RecordBatch>& out) override {
        const PyGILState_STATE gil = PyGILState_Ensure();
        int result = 0;
        try {
            bool error = false;
            out = next_batch(*as_reader(reader_)->core, error);
            if (error) result = failure();
        } catch (const std::bad_alloc&) {
            // Out of memory has no Python exception to describe it, so only ENOMEM is returned.
            result = ENOMEM;
        }
        PyGILState_Release(gil);
        return result;
    }
    const char* last_error() const override { return message_.empty() ? nullptr : message_.c_str(); }

private:
    // The pending exception as the stream's error. A KeyboardInterrupt is raised again
    // as a signal, so that the consumer's Python code sees it.
    int failure() {
        // Checked before PyErr_Fetch, which clears the pending error.
        const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
        message_ = "decode_batches: ";
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        Ref type_ref(type), value_ref(value), traceback_ref(traceback);
        // Example: a ValueError whose text is "bad" gives "decode_batches: ValueError: bad"; an
        // empty str(value) adds nothing after the type name.
        if (type != nullptr) message_.append(reinterpret_cast<PyTypeObject*>(type)->tp_name);
        if (value != nullptr) {
            Ref text(PyObject_Str(value));
            const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
            if (utf8 != nullptr && *utf8 != '\0') message_.append(": ").append(utf8);
        }
        PyErr_Clear();
        if (interrupted) {
            // The error is cleared so the stream carries it only as text; the signal makes Python
            // raise KeyboardInterrupt again at its next signal check.
            PyErr_SetInterruptEx(SIGINT);
            return EINTR;
        }
        return EINVAL;
    }

    PyObject* reader_;
    std::string message_;
};

// The stream carries only the batches still to come; batches already read by iteration are not
// replayed.
PyObject* reader_arrow_c_stream(PyObject* self, PyObject* const*, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!stream_arguments_ok(nargsf, kwnames)) return nullptr;
        return stream_capsule(
            [&](ArrowArrayStream* out) { export_batch_stream(std::make_unique<ReaderSource>(self), out); });
    });
}

// Both getters read the counters as they stand at the moment of the call.
PyObject* reader_rows(PyObject* self, void*) { return PyLong_FromLongLong(as_reader(self)->core->rows); }

PyObject* reader_telegrams(PyObject* self, void*) { return PyLong_FromLongLong(as_reader(self)->core->next_telegram); }

PyMethodDef kReaderMethods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(reader_arrow_c_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__(requested_schema=None)\n--\n\n"
     "The batches still to come as an Arrow C stream (a PyCapsule), decoded as the consumer reads."},
    {"__arrow_c_schema__", schema_capsule, METH_NOARGS,
     "__arrow_c_schema__()\n--\n\nThe batches' Arrow schema (a PyCapsule)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kReaderGetSet[] = {
    {"telegrams_read", reader_telegrams, nullptr, "Telegrams decoded so far.", nullptr},
    {"rows_read", reader_rows, nullptr, "Rows decoded so far (handed out or ready).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kReaderSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(reader_iternext)},
    {Py_tp_methods, kReaderMethods},
    {Py_tp_getset, kReaderGetSet},
    {Py_tp_doc, const_cast<char*>("Record batches decoded as they are read: iterate for one RecordTable per batch,\n"
                                  "or hand it to pyarrow.RecordBatchReader.from_stream, polars or DuckDB.")},
    {0, nullptr},
};

// With instantiation disallowed, only decode_batches makes readers, and it sets core right after
// allocation.
PyType_Spec kReaderSpec = {
    "vovudiza_decoder.BatchReader",
    sizeof(ReaderObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kReaderSlots,
};

// None or an absent argument keeps the default of 65536; bool is refused even though it is an int.
bool batch_rows_from_object(PyObject* object, std::int64_t& out) {
    if (object == nullptr || object == Py_None) return true;
    if (!PyLong_Check(object) || PyBool_Check(object)) {
        raise_wrong_type(object, "int", "batch_rows");
        return false;
    }
    const long long value = PyLong_AsLongLong(object);
    // An int too large for long long yields -1 with an overflow error; clearing that error lets
    // the range check below report it as an out-of-range batch_rows.
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    if (value < 1 || value > kMaxBatchRows) {
        raise_api_error(ApiError::invalid_option("batch_rows", "must be from 1 to 2147483647"));
        return false;
    }
    out = value;
    return true;
}

bool source_from_object(PyObject* telegrams, TelegramSource& out) {
    // A single telegram is itself iterable, so it is refused here instead of being iterated item
    // by item.
    if (PyUnicode_Check(telegrams) || PyBytes_Check(telegrams) || PyByteArray_Check(telegrams)) {
        PyErr_SetString(PyExc_TypeError,
                        "telegrams must be an iterable of telegrams (of str or bytes), not one telegram");
        return false;
    }
    // Duck-typed: any object that is not a list or tuple and has both to_pylist and slice is read
    // as a pyarrow array, one slice per round.
    if (!PyList_Check(telegrams) && !PyTuple_Check(telegrams) && PyObject_HasAttrString(telegrams, "to_pylist") &&
        PyObject_HasAttrString(telegrams, "slice")) {
        // A pyarrow array or chunked array of strings or binaries: a slice per round.
        const Py_ssize_t length = PyObject_Length(telegrams);
        if (length < 0) return false;
        out.arrow_array = Ref::borrow(telegrams);
        out.arrow_length = length;
        return true;
    }
    out.iterator = Ref(PyObject_GetIter(telegrams));
    if (!out.iterator) {
        // Only a TypeError from GetIter is replaced with the wrong-type message; any other error
        // passes through.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_wrong_type(telegrams, "an iterable of telegrams", "telegrams");
        }
        return false;
    }
    return true;
}

constexpr std::string_view kPositional[] = {"telegrams"};
constexpr std::string_view kKeywords[] = {"batch_rows", "key",     "keys",          "include_enrichment",
                                          "threads",    "decoder", "keep_untrusted"};
constexpr FunctionSignature kSignature{"decode_batches", kPositional, 1, kKeywords};

// `self` is the module.
PyObject* decode_batches(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // Slot 0 is telegrams and slot 1 batch_rows; slots 2 to 7 are the six keywords shared with
        // decode_table, read as one span.
        std::array<PyObject*, 8> slots{};
        if (!bind_arguments(kSignature, args, nargsf, kwnames, slots)) return nullptr;
        auto core = std::make_unique<ReaderCore>();
        if (!batch_rows_from_object(slots[1], core->batch_rows)) return nullptr;
        core->decoding = std::make_unique<TableDecoding>();
        if (!read_table_decoding(std::span(slots).subspan<2, 6>(), *core->decoding)) return nullptr;
        // The source is made last, so no iterator is created when an earlier argument is refused.
        if (!source_from_object(slots[0], core->source)) return nullptr;
        const ModuleState* state = module_state(self);
        auto* type = reinterpret_cast<PyTypeObject*>(state->batch_reader_type);
        // The core stays owned by the unique_ptr until allocation succeeds, so any earlier return
        // frees it.
        PyObject* reader = type->tp_alloc(type, 0);
        if (reader == nullptr) return nullptr;
        as_reader(reader)->core = core.release();
        as_reader(reader)->table_type = Py_NewRef(state->record_table_type);
        return reader;
    });
}

PyMethodDef kDecodeBatchesDef{
    "decode_batches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_batches)),
    METH_FASTCALL | METH_KEYWORDS,
    "decode_batches(telegrams, *, batch_rows=65536, key=None, keys=None, include_enrichment=True, threads=None, "
    "decoder=None, keep_untrusted=False)\n--\n\n"
    "Decode an iterable of telegrams of any length into record batches of about\n"
    "``batch_rows`` rows, taking telegrams from it only as batches are read, so that\n"
    "memory stays bounded by the batch size. The rows are those decode_table gives.\n"
    "Iterate the result for one RecordTable per batch, or read it through the Arrow\n"
    "PyCapsule stream interface (pyarrow.RecordBatchReader.from_stream, polars, DuckDB).\n"
    "The other arguments are decode_table's."};

}  // namespace

// The type goes into module state, where decode_batches finds it, as well as onto the module as
// BatchReader; the function is bound to the module, which decode_batches receives as self.
int add_batch_reader(PyObject* module) {
    Ref type(PyType_FromModuleAndSpec(module, &kReaderSpec, nullptr));
    if (!type) return -1;
    if (PyModule_AddObjectRef(module, "BatchReader", type.get()) < 0) return -1;
    module_state(module)->batch_reader_type = Py_NewRef(type.get());
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function(PyCMethod_New(&kDecodeBatchesDef, module, module_name.get(), nullptr));
    if (!function || PyModule_AddObjectRef(module, "decode_batches", function.get()) < 0) return -1;
    return 0;
}

}  // namespace vovudiza::py
