// decode_table and the record table type it returns.
#pragma once

#include "python/compat.hpp"
#include "render/record_table.hpp"

namespace vovudiza::py {

// Adds decode_table, the RecordTable type and COLUMN_NAMES to the module; 0, or -1 with
// an exception set.
int add_table_api(PyObject* module);

// The body of decode_table for any decoder (Decoder.decode_table passes its own): copies
// `telegrams`, decodes them on `threads` threads (None: the CPUs available) without the
// interpreter, and returns a new object of `table_type` (the module's RecordTable).
PyObject* decode_into_table(PyTypeObject* table_type, PyObject* telegrams, PyObject* threads,
                            const TelegramDecoder& decoder);

// A key table argument: None, or a mapping of meter id text or (id, manufacturer code) to
// a key. False with an exception set; messages never quote an entry.
bool meter_keys_from_object(PyObject* object, MeterKeyTable& out);

}  // namespace vovudiza::py
