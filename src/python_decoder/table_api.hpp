// decode_table and the record table type it returns, and what decode_batches shares with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "python/compat.hpp"
#include "python/pyref.hpp"
#include "render/arrow_export.hpp"
#include "render/record_table.hpp"

namespace vovudiza::py {

// Adds decode_table, the RecordTable type and COLUMN_NAMES to the module; 0, or -1 with
// an exception set.
int add_table_api(PyObject* module);

// Copies `telegrams` (a sequence of hex texts or bytes-like objects), decodes them
// with `decoder` on `threads` threads without the interpreter lock and returns a
// new `table_type` object; nullptr with an exception set. `keep_untrusted` keeps the
// record rows of a telegram with a wrong key or a failed authentication.
PyObject* decode_into_table(PyTypeObject* table_type, PyObject* telegrams, const TelegramDecoder& decoder,
                            unsigned threads, bool keep_untrusted = false);

// A key table argument: None, or a mapping of meter id text or (id, manufacturer code) to
// a key. False with an exception set; messages never quote an entry.
bool meter_keys_from_object(PyObject* object, KeyTable& out);

// The telegrams of a call, held so that no other thread can change them while they are
// decoded without the interpreter: str and bytes are immutable and kept alive by
// `items` (a tuple or list of our own), so they are read in place; anything mutable
// (bytearray, a buffer, a sequence of integers) is copied into one arena.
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

// Adds one telegram (the caller keeps `item` alive in `out.items`); `position` names it
// in a message. False with TypeError set.
bool hold_telegram(PyObject* item, std::int64_t position, HeldTelegrams& out);

// What a decode_table or decode_batches call asked for: its decoder and the keys (or
// the Decoder object) it points at, so it stays where it is made.
struct TableDecoding {
    TableDecoding() = default;
    TableDecoding(const TableDecoding&) = delete;
    TableDecoding& operator=(const TableDecoding&) = delete;

    std::optional<SecretKey> key;  // wipes itself
    KeyTable keys;
    Ref decoder_object;
    std::unique_ptr<TelegramDecoder> decoder;
    unsigned threads = 1;
    bool keep_untrusted = false;
};

// Reads the options key, keys, include_enrichment, threads, decoder and keep_untrusted
// (nullptr when absent); false with an exception set.
bool read_table_decoding(std::span<PyObject* const, 6> options, TableDecoding& out);

// threads=: None for the CPUs this process may use, else 1 to 256; false with KelvraError set.
bool threads_from_object(PyObject* object, unsigned& out);

// decode_record_table without the interpreter lock, running the signal handlers every
// few milliseconds: nullopt with the handler's exception (KeyboardInterrupt) set when
// one raises, and then every thread has stopped at its next telegram.
std::optional<RecordTable> decode_interruptibly(std::span<const TelegramInput> inputs, const TelegramDecoder& decoder,
                                                TableOptions options);

// A new RecordTable object; nullptr with an exception set.
PyObject* new_table_object(PyTypeObject* type, RecordTable table);

// __arrow_c_stream__'s arguments: at most requested_schema. False with TypeError set.
bool stream_arguments_ok(Py_ssize_t nargsf, PyObject* kwnames);
// A stream capsule around the stream `fill` makes; nullptr with an exception set.
PyObject* stream_capsule(const std::function<void(ArrowArrayStream*)>& fill);
// __arrow_c_schema__ of the record table's schema (METH_NOARGS).
PyObject* schema_capsule(PyObject*, PyObject*);

}  // namespace vovudiza::py
