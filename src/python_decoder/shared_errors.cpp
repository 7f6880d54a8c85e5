#include "python_decoder/shared_errors.hpp"

#include <mutex>
#include <string_view>

#include "python/exception_types.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

// Process-wide like vovudiza's own: set once, read-only afterwards.
PyObject* g_kelvra_error = nullptr;
PyObject* g_internal_fault = nullptr;
std::mutex g_adopt_mutex;

bool has_text_attribute(PyObject* object, const char* name, std::string_view expected) {
    Ref value(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8AndSize(value.get(), &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(text, static_cast<std::size_t>(size)) == expected;
}

// vovudiza does not list InternalFault among its attributes; it is the one
// BaseException subclass that module created under that name.
PyObject* find_internal_fault() {
    Ref subclasses(PyObject_CallMethod(PyExc_BaseException, "__subclasses__", nullptr));
    if (!subclasses || !PyList_Check(subclasses.get())) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(subclasses.get()); ++i) {
        PyObject* type = PyList_GET_ITEM(subclasses.get(), i);
        if (!PyType_Check(type)) continue;
        if (has_text_attribute(type, "__module__", "vovudiza") &&
            has_text_attribute(type, "__qualname__", "InternalFault")) {
            return Py_NewRef(type);
        }
    }
    return nullptr;
}

}  // namespace

int adopt_exception_types() {
    Ref vovudiza(PyImport_ImportModule("vovudiza"));
    if (!vovudiza) return -1;
    Ref kelvra_error(PyObject_GetAttrString(vovudiza.get(), "KelvraError"));
    if (!kelvra_error) return -1;
    Ref internal_fault(find_internal_fault());
    if (PyErr_Occurred()) return -1;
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
