// What the vovudiza module owns and the conversions read: its exception classes and
// its per-module state. Defined in module.cpp.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// The exception classes, created once per process by module execution.
PyObject* kelvra_error_type();
PyObject* internal_fault_type();

// Names interned once per module object, so that calls do not intern them again.
struct ModuleState {
    PyObject* json_name = nullptr;
    PyObject* loads_name = nullptr;
};
ModuleState* module_state(PyObject* module);

}  // namespace vovudiza::py
