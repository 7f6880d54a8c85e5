// CPython 3.14 calls used by the module, with small stand-ins for older
// interpreters, selected by PY_VERSION_HEX.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#if PY_VERSION_HEX < 0x030D0000
// Interpreters before 3.13 have no GIL slot; they always hold the GIL.
#define VOVUDIZA_HAS_MOD_GIL 0
#else
#define VOVUDIZA_HAS_MOD_GIL 1
#endif

#if PY_VERSION_HEX < 0x030C0000
// The raised exception as one object (3.12 API).
static inline PyObject* PyErr_GetRaisedException(void) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

static inline void PyErr_SetRaisedException(PyObject* exc) {
    if (exc == nullptr) return;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
    Py_INCREF(type);
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

#if PY_VERSION_HEX < 0x030E0000

// PyIter_NextItem: 1 and a new reference on an item, 0 at the end, -1 on error.
static inline int PyIter_NextItem(PyObject* iter, PyObject** item) {
    *item = PyIter_Next(iter);
    if (*item != nullptr) return 1;
    return PyErr_Occurred() ? -1 : 0;
}

// PyUnicodeWriter: a growing UTF-8 buffer finished into one str.
struct PyUnicodeWriter {
    std::string text;
};

static inline PyUnicodeWriter* PyUnicodeWriter_Create(Py_ssize_t length) {
    auto* writer = new (std::nothrow) PyUnicodeWriter();
    if (writer == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (length > 0) writer->text.reserve(static_cast<std::size_t>(length));
    return writer;
}

static inline void PyUnicodeWriter_Discard(PyUnicodeWriter* writer) { delete writer; }

static inline int PyUnicodeWriter_WriteUTF8(PyUnicodeWriter* writer, const char* str, Py_ssize_t size) {
    if (size < 0) size = static_cast<Py_ssize_t>(std::char_traits<char>::length(str));
    writer->text.append(str, static_cast<std::size_t>(size));
    return 0;
}

static inline int PyUnicodeWriter_WriteStr(PyUnicodeWriter* writer, PyObject* obj) {
    PyObject* str = PyObject_Str(obj);
    if (str == nullptr) return -1;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) {
        Py_DECREF(str);
        return -1;
    }
    writer->text.append(utf8, static_cast<std::size_t>(size));
    Py_DECREF(str);
    return 0;
}

static inline PyObject* PyUnicodeWriter_Finish(PyUnicodeWriter* writer) {
    PyObject* result =
        PyUnicode_DecodeUTF8(writer->text.data(), static_cast<Py_ssize_t>(writer->text.size()), "strict");
    delete writer;
    return result;
}

#endif
