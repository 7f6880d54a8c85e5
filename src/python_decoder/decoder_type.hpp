// The stateful Decoder: parse and render with keys per meter, compact frames and
// duplicate marking.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Adds the Decoder type to the module; 0, or -1 with an exception set.
int add_decoder_type(PyObject* module);

}  // namespace vovudiza::py
