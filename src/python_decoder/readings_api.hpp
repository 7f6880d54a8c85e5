// readings(): the flat, named readings of a canonical document, and READING_NAMES, the
// naming table docs/readings.md shows.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Adds readings and READING_NAMES to the module; 0, or -1 with an exception set.
int add_readings_api(PyObject* module);

}  // namespace vovudiza::py
