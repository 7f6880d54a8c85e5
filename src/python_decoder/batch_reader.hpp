// decode_batches and the BatchReader it returns: record batches decoded as they are
// read, from an iterable of telegrams of any length.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Adds decode_batches and the BatchReader type to the module (after add_table_api);
// 0, or -1 with an exception set.
int add_batch_reader(PyObject* module);

}  // namespace vovudiza::py
