// The vovudiza extension module: attributes, functions and exception classes.
#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "core/decode.hpp"
#include "core/hex_input.hpp"
#include "core/records/records.hpp"
#include "render/document_json.hpp"
#include "python/binder.hpp"
#include "python/convert.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

PyObject* g_kelvra_error = nullptr;
PyObject* g_internal_fault = nullptr;
std::once_flag g_types_once;

// Created once per process; later module executions reuse the same classes.
// The wait happens without the interpreter so that a second thread cannot block
// the one that is creating them.
bool ensure_exception_types() {
    Py_BEGIN_ALLOW_THREADS
    std::call_once(g_types_once, [] {
        PyGILState_STATE state = PyGILState_Ensure();
        g_internal_fault = PyErr_NewExceptionWithDoc("vovudiza.InternalFault",
                                                     "An internal fault of the decoder (a broken invariant).",
                                                     PyExc_BaseException, nullptr);
        g_kelvra_error = PyErr_NewExceptionWithDoc("vovudiza.KelvraError", nullptr, PyExc_ValueError, nullptr);
        PyErr_Clear();
        PyGILState_Release(state);
    });
    Py_END_ALLOW_THREADS
    return g_kelvra_error != nullptr && g_internal_fault != nullptr;
}

// Runs a function body and turns a C++ exception (a broken invariant) into the
// internal-fault exception instead of ending the process.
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

constexpr std::string_view kParsePositional[] = {"data"};
constexpr std::string_view kParseKeywords[] = {"key", "include_enrichment"};
constexpr FunctionSignature kParseSignature{"parse", kParsePositional, 1, kParseKeywords};

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 3> slots{};
        if (!bind_arguments(kParseSignature, args, nargsf, kwnames, slots)) return nullptr;
        bool include_enrichment = true;
        if (!flag_from_object(slots[2], "include_enrichment", include_enrichment)) return nullptr;
        Bytes data;
        if (!bytes_from_object(slots[0], "data", data)) return nullptr;
        DecodeOptions options;
        if (!key_from_object(slots[1], options.key)) return nullptr;
        options.include_enrichment = include_enrichment;

        DecodeSession session;
        auto decoded = decode_frame(data, options, session);
        if (options.key) options.key->fill(0);
        if (!decoded) return raise_api_error(decoded.error());
        std::string text;
        text.reserve(1024 + data.size() * 8);
        append_document_json(text, session.document);
        return json_loads(text);
    });
}

// Records-only decoding into compact JSON text; false with KelvraError set.
bool records_json(ByteSpan bytes, std::string& text) {
    if (bytes.empty()) {
        raise_api_error(ApiError::empty_input());
        return false;
    }
    RecordList list = decode_records(bytes, false);
    if (list.failure) {
        std::string message = "failed to parse data record at byte offset ";
        append_decimal(message, list.failure->offset);
        message.append(": ").append(list.failure->error.message());
        raise_api_error(ApiError::coded("application.records_invalid", std::move(message)));
        return false;
    }
    text.reserve(128);
    append_record_elements_json(text, list.records);
    return true;
}

constexpr std::string_view kRecordsPositional[] = {"data"};
constexpr FunctionSignature kParseRecordsSignature{"parse_records", kRecordsPositional, 1, {}};

PyObject* parse_records(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kParseRecordsSignature, args, nargsf, kwnames, slots)) return nullptr;
        Bytes data;
        if (!bytes_from_object(slots[0], "data", data)) return nullptr;
        std::string text;
        if (!records_json(data, text)) return nullptr;
        return json_loads(text);
    });
}

constexpr std::string_view kApplicationLayerPositional[] = {"data_record"};
constexpr FunctionSignature kParseApplicationLayerSignature{"parse_application_layer", kApplicationLayerPositional,
                                                            1, {}};

PyObject* parse_application_layer(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kParseApplicationLayerSignature, args, nargsf, kwnames, slots)) return nullptr;
        std::string_view hex;
        if (!text_from_object(slots[0], "data_record", hex)) return nullptr;
        auto data = parse_hex_text(hex);
        if (!data) return raise_api_error(data.error());
        std::string text;
        if (!records_json(*data, text)) return nullptr;
        return make_text(text);
    });
}

PyMethodDef kParseDef{
    "parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse)), METH_FASTCALL | METH_KEYWORDS,
    "parse(data, *, key=None, include_enrichment=True)\n--\n\n"
    "Parse a complete wired or wireless M-Bus frame into the canonical schema.\n\n"
    "``data`` may be strict hexadecimal text or a bytes-like object. Pass a\n"
    "16-byte AES key as bytes or hexadecimal text for supported encrypted frames."};

PyMethodDef kParseRecordsDef{
    "parse_records", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_records)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_records(data)\n--\n\nParse application-layer data records into a native Python list."};

PyMethodDef kParseApplicationLayerDef{
    "parse_application_layer",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_application_layer)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_application_layer(data_record)\n--\n\n"
    "Legacy JSON-string API. Prefer :func:`parse_records` for native objects."};

bool add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
    Ref function(PyCMethod_New(def, module, module_name, nullptr));
    return function && PyModule_AddObjectRef(module, def->ml_name, function.get()) == 0;
}

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module execution needs a module object");
        return -1;
    }
    if (!ensure_exception_types()) {
        PyErr_SetString(g_internal_fault != nullptr ? g_internal_fault : PyExc_SystemError,
                        "Failed to initialize new exception type.");
        return -1;
    }
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref version(PyUnicode_FromString("0.5.2"));
    if (!version || PyModule_AddObjectRef(module, "__version__", version.get()) < 0) return -1;
    if (PyModule_AddObjectRef(module, "KelvraError", g_kelvra_error) < 0) return -1;
    if (!add_function(module, module_name.get(), &kParseDef)) return -1;
    if (!add_function(module, module_name.get(), &kParseRecordsDef)) return -1;
    if (!add_function(module, module_name.get(), &kParseApplicationLayerDef)) return -1;

    // Every public name in its documented place; names whose function is not
    // built yet are left out so that a star import never fails.
    static constexpr const char* kAll[] = {"KelvraError", "parse", "parse_records", "render",
                                           "parse_application_layer", "kelvra_parse", "__version__"};
    Ref all(PyList_New(0));
    if (!all) return -1;
    for (const char* name : kAll) {
        const int present = PyObject_HasAttrString(module, name);
        if (!present) continue;
        Ref text(PyUnicode_FromString(name));
        if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, "__all__", all.get());
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if VOVUDIZA_HAS_MOD_GIL
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "vovudiza",
    "Fast Python bindings for parsing wired and wireless M-Bus frames.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* kelvra_error_type() { return g_kelvra_error; }
PyObject* internal_fault_type() { return g_internal_fault; }

}  // namespace vovudiza::py

PyMODINIT_FUNC PyInit_vovudiza(void) { return PyModuleDef_Init(&vovudiza::py::kModuleDef); }
