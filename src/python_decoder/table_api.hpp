// decode_table and the record table type it returns.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Adds decode_table and the RecordTable type to the module; 0, or -1 with an exception set.
int add_table_api(PyObject* module);

}  // namespace vovudiza::py
