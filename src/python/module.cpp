// The vovudiza extension module: attributes, functions and exception classes.
#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "core/decode.hpp"
#include "core/hex_input.hpp"
#include "core/records/records.hpp"
#include "python/binder.hpp"
#include "python/call_arguments.hpp"
#include "python/convert.hpp"
#include "python/exception_types.hpp"
#include "python/guarded.hpp"
#include "python/pyref.hpp"
#include "render/document_json.hpp"
#include "render/render.hpp"

// The package version, from pyproject.toml through the build.
#ifndef VOVUDIZA_VERSION
#error "VOVUDIZA_VERSION is set by CMakeLists.txt"
#endif

namespace vovudiza::py {

namespace {

// Both classes are created once per process and shared by every execution of the module; each
// module object also keeps its own reference to the fault class in its state.
PyObject* g_kelvra_error = nullptr;
PyObject* g_internal_fault = nullptr;
// A creation run that fails still completes the call_once, so it is never retried and every later
// execution fails as well.
std::once_flag g_types_once;

constexpr const char* kKelvraErrorDoc =
    "A telegram or an argument the module cannot use (a ValueError).\n\n"
    "str(error) is \"[code] message\"; ``code`` holds the code alone, for example\n"
    "\"frame.invalid\" or \"input.invalid_hex\". Every instance has a code: one the\n"
    "caller creates takes it from a leading \"[code] \" of its message, else \"\".";

// The code a caller-made instance has: the "[code] " its message starts with, else "".
PyObject* code_from_message(PyObject* instance) {
    // The message is read through the args attribute. A missing tuple, an empty tuple or a first
    // argument that is not a str all give an empty code.
    Ref args(PyObject_GetAttrString(instance, "args"));
    if (!args) return nullptr;
    if (PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) >= 1) {
        PyObject* message = PyTuple_GET_ITEM(args.get(), 0);
        // Example: "[frame.invalid] bad CRC" has '[' at 0, ']' is found at 14 and a space at 15,
        // so the code is characters 1 to 13, "frame.invalid".
        if (PyUnicode_Check(message) && PyUnicode_GET_LENGTH(message) > 2 && PyUnicode_READ_CHAR(message, 0) == '[') {
            const Py_ssize_t end = PyUnicode_FindChar(message, ']', 1, PyUnicode_GET_LENGTH(message), 1);
            // -2 is FindChar's error result; -1, meaning no closing bracket, falls through to the
            // empty code.
            if (end == -2) return nullptr;
            // end > 1 rejects an empty pair "[] ", and a space must follow the bracket, so "[a]b"
            // gives an empty code.
            if (end > 1 && end + 1 < PyUnicode_GET_LENGTH(message) && PyUnicode_READ_CHAR(message, end + 1) == ' ') {
                return PyUnicode_Substring(message, 1, end);
            }
        }
    }
    return PyUnicode_FromString("");
}

// The getter of KelvraError.code: the stored code, else the one of the message.
PyObject* kelvra_error_code_get(PyObject*, PyObject* instance) {
    // The setter stores the code in the instance dictionary; GenericGetDict creates that
    // dictionary when the instance has none, so an unset code is simply absent from it.
    Ref dict(PyObject_GenericGetDict(instance, nullptr));
    if (!dict) return nullptr;
    Ref name(PyUnicode_InternFromString("code"));
    if (!name) return nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict.get(), name.get(), &found) < 0) return nullptr;
    Ref stored(found);
#else
    PyObject* found = PyDict_GetItemWithError(dict.get(), name.get());
    if (found == nullptr && PyErr_Occurred()) return nullptr;
    Ref stored = Ref::borrow(found);
#endif
    // A stored code always wins over the message.
    if (stored) return stored.release();
    return code_from_message(instance);
}

// The property calls this as fset(instance, value), so nargs is 2; only a str is accepted, which
// keeps code a str whether it is stored or taken from the message.
PyObject* kelvra_error_code_set(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "code setter takes the instance and the value");
        return nullptr;
    }
    if (!PyUnicode_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "KelvraError.code must be a str");
        return nullptr;
    }
    // Writes the same dictionary entry that the getter reads first.
    Ref dict(PyObject_GenericGetDict(args[0], nullptr));
    if (!dict || PyDict_SetItemString(dict.get(), "code", args[1]) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Made into functions with no self: METH_O passes the instance as the only argument, while the
// setter needs two and so uses fastcall. The double cast puts the fastcall signature into ml_meth.
PyMethodDef kCodeGetDef{"code", kelvra_error_code_get, METH_O, nullptr};
PyMethodDef kCodeSetDef{"code", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kelvra_error_code_set)),
                        METH_FASTCALL, nullptr};

// KelvraError: a ValueError whose `code` is a property, so every instance has one.
PyObject* new_kelvra_error_type() {
    Ref getter(PyCFunction_New(&kCodeGetDef, nullptr));
    Ref setter(PyCFunction_New(&kCodeSetDef, nullptr));
    Ref doc(
        PyUnicode_FromString("The error code, e.g. \"frame.invalid\": the text between the brackets of the message."));
    if (!getter || !setter || !doc) return nullptr;
    // Equivalent to property(getter, setter, None, doc); the class dictionary carries it as code,
    // so every instance answers code even when none was stored.
    Ref property(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.get(), setter.get(),
                                              Py_None, doc.get(), nullptr));
    Ref dict(PyDict_New());
    if (!property || !dict || PyDict_SetItemString(dict.get(), "code", property.get()) < 0) return nullptr;
    // After any failure above, the exception stays set and nullptr is returned;
    // ensure_exception_types clears it and judges by the pointer.
    return PyErr_NewExceptionWithDoc("vovudiza.KelvraError", kKelvraErrorDoc, PyExc_ValueError, dict.get());
}

// Created once per process; later module executions reuse the same classes.
// The wait happens without the interpreter so that a second thread cannot block
// the one that is creating them.
bool ensure_exception_types() {
    Py_BEGIN_ALLOW_THREADS
    std::call_once(g_types_once, [] {
        // The lock is taken again inside the single run, since the classes can only be created
        // while it is held.
        PyGILState_STATE state = PyGILState_Ensure();
        g_internal_fault = PyErr_NewExceptionWithDoc("vovudiza.InternalFault",
                                                     "An internal fault of the decoder (a broken invariant).",
                                                     PyExc_BaseException, nullptr);
        g_kelvra_error = new_kelvra_error_type();
        // Errors from either creation are discarded here; success is judged by the two pointers,
        // and exec_module raises its own error.
        PyErr_Clear();
        PyGILState_Release(state);
    });
    Py_END_ALLOW_THREADS
    return g_kelvra_error != nullptr && g_internal_fault != nullptr;
}

// Binds and converts the arguments, decodes into a session, writes the session's document as
// compact JSON, then turns that JSON into native objects with json.loads.
PyObject* parse(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        ParseSlots slots{};
        if (!bind_arguments(kParseSignature, args, nargsf, kwnames, slots)) return nullptr;
        ParseArguments call;
        if (!read_parse_arguments(slots, {}, call)) return nullptr;

        DecodeSession session;
        auto decoded = decode_frame(call.data, call.options, session);
        if (!decoded) {
            // The KelvraError is raised first, because the note is added to the exception already
            // pending; slots[0] is the original data argument.
            raise_api_error(decoded.error());
            note_bytes_that_look_like_text(slots[0]);
            return nullptr;
        }
        // The buffer is reserved from the input length before the document is appended.
        TextBuffer text(document_text_capacity(call.data.size()));
        append_document_json(text, session.document);
        return json_loads(self, text.view());
    });
}

// Renders with the format name already checked.
PyObject* render_text(ByteSpan data, OutputFormat format, const RenderOptions& options) {
    // Shared by render and kelvra_parse once each has a checked format and bytes; a render failure
    // is raised as KelvraError.
    auto rendered = render_frame(data, format, options);
    if (!rendered) return raise_api_error(rendered.error());
    return make_text(*rendered);
}

PyObject* render(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        RenderSlots slots{};
        if (!bind_arguments(kRenderSignature, args, nargsf, kwnames, slots)) return nullptr;
        RenderArguments call;
        if (!read_render_arguments(slots, {}, call)) return nullptr;
        PyObject* text = render_text(call.data, call.format, call.options);
        // A nullptr means an exception is already set, so the hint about hex text given as bytes
        // can be attached to it.
        if (text == nullptr) note_bytes_that_look_like_text(slots[0]);
        return text;
    });
}

// data and format are the required str arguments; key is the optional third.
constexpr std::string_view kKelvraPositional[] = {"data", "format", "key"};
constexpr FunctionSignature kKelvraSignature{"kelvra_parse", kKelvraPositional, 2, {}};
// kelvra_parse has no width argument, so its renders always pass this width.
constexpr std::uint64_t kKelvraTableWidth = 100;

// Every argument must be a str. Checks run in this order: the types of data, format and key, then
// the key's content, the format name and the hex, so the first failing check is reported.
PyObject* kelvra_parse(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 3> slots{};
        if (!bind_arguments(kKelvraSignature, args, nargsf, kwnames, slots)) return nullptr;
        std::string_view data_text;
        if (!text_from_object(slots[0], "data", data_text)) return nullptr;
        std::string_view format_name;
        if (!text_from_object(slots[1], "format", format_name)) return nullptr;
        std::string_view key_text;
        // Absent and None both mean no key, so None never reaches the str check.
        const bool has_key = slots[2] != nullptr && slots[2] != Py_None;
        if (has_key && !key_text_from_object(slots[2], key_text)) return nullptr;

        std::optional<SecretKey> key;
        if (has_key && !key_from_text(key_text, key)) return nullptr;
        RenderOptions options;
        options.width = kKelvraTableWidth;
        // Points into the local optional, which outlives the render_text call that reads it.
        options.key = key ? &*key : nullptr;
        auto format = parse_output_format(format_name);
        if (!format) return raise_api_error(format.error());
        auto data = parse_hex_text(data_text);
        if (!data) return raise_api_error(data.error());
        return render_text(*data, *format, options);
    });
}

// Records-only decoding into compact JSON text; false with KelvraError set.
bool records_json(ByteSpan bytes, std::string& text) {
    // On failure, text is left untouched and KelvraError is set.
    auto json = records_only_json(bytes);
    if (!json) {
        raise_api_error(json.error());
        return false;
    }
    text = std::move(*json);
    return true;
}

constexpr std::string_view kRecordsPositional[] = {"data"};
constexpr FunctionSignature kParseRecordsSignature{"parse_records", kRecordsPositional, 1, {}};

// Bytes-like input is accepted as well; storage must live as long as data, because data may point
// into it when the input was not a bytes object.
PyObject* parse_records(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kParseRecordsSignature, args, nargsf, kwnames, slots)) return nullptr;
        Bytes storage;
        ByteSpan data;
        if (!bytes_view_from_object(slots[0], "data", storage, data)) return nullptr;
        std::string text;
        if (!records_json(data, text)) {
            note_bytes_that_look_like_text(slots[0]);
            return nullptr;
        }
        return json_loads(self, text);
    });
}

constexpr std::string_view kApplicationLayerPositional[] = {"data_record"};
constexpr FunctionSignature kParseApplicationLayerSignature{
    "parse_application_layer", kApplicationLayerPositional, 1, {}};

// Accepts hex as a str only, and returns the JSON as a str without json.loads.
PyObject* parse_application_layer(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        if (!bind_arguments(kParseApplicationLayerSignature, args, nargsf, kwnames, slots)) return nullptr;
        std::string_view hex;
        if (!text_from_object(slots[0], "data_record", hex)) return nullptr;
        auto data = parse_hex_text(hex);
        if (!data) return raise_api_error(data.error());
        std::string text;
        // No note is added, because the argument is already a str and cannot be bytes holding
        // text.
        if (!records_json(*data, text)) return nullptr;
        return make_text(text);
    });
}

// Each docstring opens with a signature line ended by "--", which the interpreter exposes as the
// function's text signature.
PyMethodDef kParseDef{"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse)),
                      METH_FASTCALL | METH_KEYWORDS,
                      "parse(data, *, key=None, include_enrichment=True)\n--\n\n"
                      "Parse a complete wired or wireless M-Bus frame into the canonical schema.\n\n"
                      "``data`` may be strict hexadecimal text or a bytes-like object. Pass a\n"
                      "16-byte AES key as bytes or hexadecimal text for supported encrypted frames."};

PyMethodDef kRenderDef{"render", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render)),
                       METH_FASTCALL | METH_KEYWORDS,
                       "render(data, format=\"json\", *, key=None, width=None, include_enrichment=True)\n--\n\n"
                       "Render a complete M-Bus frame in one of the canonical text formats."};

PyMethodDef kKelvraParseDef{"kelvra_parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kelvra_parse)),
                            METH_FASTCALL | METH_KEYWORDS,
                            "kelvra_parse(data, format, key=None)\n--\n\n"
                            "Compatibility rendering API. Prefer :func:`parse` or :func:`render`."};

PyMethodDef kParseRecordsDef{
    "parse_records", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_records)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_records(data)\n--\n\nParse application-layer data records into a native Python list."};

PyMethodDef kParseApplicationLayerDef{
    "parse_application_layer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_application_layer)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_application_layer(data_record)\n--\n\n"
    "Legacy JSON-string API. Prefer :func:`parse_records` for native objects."};

// PyCMethod_New binds the module as self, which the functions use to reach module state, and
// records module_name as __module__. AddObjectRef takes its own reference, so the Ref drops the
// creation one.
bool add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
    Ref function(PyCMethod_New(def, module, module_name, nullptr));
    return function && PyModule_AddObjectRef(module, def->ml_name, function.get()) == 0;
}

int exec_module(PyObject* module) {
    // module_state and PyModule_GetNameObject both need a real module object.
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module execution needs a module object");
        return -1;
    }
    // The classes must exist first, because the module state and the KelvraError attribute both
    // use them.
    if (!ensure_exception_types()) {
        // If only KelvraError failed to be created, the fault class exists and carries the error;
        // otherwise SystemError does.
        PyErr_SetString(g_internal_fault != nullptr ? g_internal_fault : PyExc_SystemError,
                        "Failed to initialize new exception type.");
        return -1;
    }
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    // The state is initialized before the fault class is stored in it, and each module object
    // takes its own reference to that class.
    if (init_module_state(module) < 0) return -1;
    module_state(module)->internal_fault = Py_NewRef(g_internal_fault);
    Ref version(PyUnicode_FromString(VOVUDIZA_VERSION));
    if (!version || PyModule_AddObjectRef(module, "__version__", version.get()) < 0) return -1;
    // Every module object exposes the same process-wide class, so an error raised through one
    // module is caught by an except written against another.
    if (PyModule_AddObjectRef(module, "KelvraError", g_kelvra_error) < 0) return -1;
    if (!add_function(module, module_name.get(), &kParseDef)) return -1;
    if (!add_function(module, module_name.get(), &kParseRecordsDef)) return -1;
    if (!add_function(module, module_name.get(), &kRenderDef)) return -1;
    if (!add_function(module, module_name.get(), &kParseApplicationLayerDef)) return -1;
    if (!add_function(module, module_name.get(), &kKelvraParseDef)) return -1;

    // __all__ names the five functions, the error class and the version, and is built as a fresh
    // list for each module object.
    static constexpr const char* kAll[] = {
        "KelvraError", "parse", "parse_records", "render", "parse_application_layer", "kelvra_parse", "__version__"};
    Ref all(PyList_New(0));
    if (!all) return -1;
    for (const char* name : kAll) {
        Ref text(PyUnicode_FromString(name));
        if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, "__all__", all.get());
}

// Multi-phase init runs exec_module once per module object; where the build supports it, the
// module declares that it does not need the GIL.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if VOVUDIZA_HAS_MOD_GIL
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// m_size makes the interpreter allocate a ModuleState for each module object; m_methods is null
// because exec_module adds the functions itself, bound to the module.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "vovudiza",
    "Fast Python bindings for parsing wired and wireless M-Bus frames.",
    sizeof(ModuleState),
    nullptr,
    kSlots,
    traverse_module_state,
    clear_module_state,
    free_module_state,
};

}  // namespace

// Borrowed pointers that stay null until the first successful exec_module; the shared conversions
// raise through them.
PyObject* kelvra_error_type() { return g_kelvra_error; }
PyObject* internal_fault_type() { return g_internal_fault; }

}  // namespace vovudiza::py

// Returns the definition rather than a module, so the interpreter creates the module and then runs
// exec_module.
PyMODINIT_FUNC PyInit_vovudiza(void) { return PyModuleDef_Init(&vovudiza::py::kModuleDef); }
