// Runs the body of a module function and turns a C++ exception (a broken invariant)
// into the internal-fault exception instead of ending the process.
#pragma once

#include <exception>
#include <new>

#include "python/compat.hpp"
#include "python/exception_types.hpp"

namespace vovudiza::py {

template <typename Body>
PyObject* guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(internal_fault_type(), e.what());
    } catch (...) {
        PyErr_SetString(internal_fault_type(), "unknown internal fault");
    }
    return nullptr;
}

}  // namespace vovudiza::py
