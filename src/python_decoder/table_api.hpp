// decode_table and the record table type it returns.
#pragma once

#include "python/compat.hpp"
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

}  // namespace vovudiza::py
