#include "python_decoder/shared_errors.hpp"

#include <mutex>
#include <string_view>

#include "python/convert.hpp"
#include "python/exception_types.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

// Process-wide like vovudiza's own: set once, read-only afterwards.
PyObject* g_kelvra_error = nullptr;
PyObject* g_internal_fault = nullptr;
std::mutex g_adopt_mutex;

// vovudiza does not list InternalFault among its attributes; its module state holds
// it. Both modules are built from one ModuleState, and the definition is checked
// before the state is read.
PyObject* internal_fault_of(PyObject* vovudiza) {
    PyModuleDef* def = PyModule_GetDef(vovudiza);
    if (def == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (def->m_name == nullptr || std::string_view(def->m_name) != "vovudiza" ||
        def->m_size != static_cast<Py_ssize_t>(sizeof(ModuleState))) {
        return nullptr;
    }
    const ModuleState* state = module_state(vovudiza);
    return state != nullptr && state->internal_fault != nullptr ? Py_NewRef(state->internal_fault) : nullptr;
}

}  // namespace

int adopt_exception_types() {
    Ref vovudiza(PyImport_ImportModule("vovudiza"));
    if (!vovudiza) return -1;
    Ref kelvra_error(PyObject_GetAttrString(vovudiza.get(), "KelvraError"));
    if (!kelvra_error) return -1;
    Ref internal_fault(internal_fault_of(vovudiza.get()));
    if (!internal_fault) {
        PyErr_SetString(PyExc_ImportError, "vovudiza_decoder: vovudiza.InternalFault not found");
        return -1;
    }
    std::lock_guard lock(g_adopt_mutex);
    // Kept for the life of the process, as vovudiza keeps its own.
    if (g_kelvra_error == nullptr) g_kelvra_error = kelvra_error.release();
    if (g_internal_fault == nullptr) g_internal_fault = internal_fault.release();
    return 0;
}

PyObject* kelvra_error_type() { return g_kelvra_error; }
PyObject* internal_fault_type() { return g_internal_fault; }

}  // namespace vovudiza::py
