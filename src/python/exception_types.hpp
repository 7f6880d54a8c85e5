// The exception classes that the shared conversions raise. Each extension module
// defines these two: vovudiza creates the classes (module.cpp), vovudiza_decoder
// adopts vovudiza's.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

PyObject* kelvra_error_type();
PyObject* internal_fault_type();

}  // namespace vovudiza::py
