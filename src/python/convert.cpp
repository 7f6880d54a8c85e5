/*
 * Converts Python argument objects into the core's byte, key, width, flag and text values, and
 * builds the module's error objects and JSON results. Byte input may be a str parsed as hex or key
 * text, bytes, bytearray, or a sequence of ints, and an empty result raises the empty-input error.
 * Buffers that hold key bytes are wiped when their scope ends. Failures become a TypeError or an
 * instance of kelvra_error_type, often with a note naming the argument. The module-state functions
 * create, visit and clear the per-module references that json_loads uses.
 */
#include "python/convert.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <openssl/crypto.h>

#include "core/hex_input.hpp"
#include "python/binder.hpp"
#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

// E.g. argument "data" gives "data must be a hexadecimal string or bytes-like object".
bool raise_not_bytes_like(std::string_view argument) {
    std::string message(argument);
    message.append(" must be a hexadecimal string or bytes-like object");
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

bool is_numpy_bool(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    // Any failure while reading __module__ or the type name is cleared and counts as "not a numpy
    // bool", never as an error.
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::string_view(text, static_cast<std::size_t>(size)) != "numpy") return false;
    Ref name(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    const char* type_name = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (type_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view n(type_name, static_cast<std::size_t>(size));
    return n == "bool_" || n == "bool";
}

// Whether the pending exception says the value cannot be read as bytes. An interrupt, an
// exit or a lack of memory (anything that is not an Exception, and MemoryError) says
// nothing about the value and propagates unchanged.
bool error_is_about_value() {
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

bool bytes_from_sequence(PyObject* object, std::string_view argument, Bytes& out) {
    // A length that cannot be read only skips the reservation, and the reservation is capped at 1
    // << 20 = 1048576 bytes whatever length is reported.
    const Py_ssize_t hint = PyObject_Size(object);
    if (hint < 0) {
        if (!error_is_about_value()) return false;
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, 1 << 20)));
    }
    Ref iterator(PyObject_GetIter(object));
    if (!iterator) {
        if (!error_is_about_value()) return false;
        PyErr_Clear();
        return raise_not_bytes_like(argument);
    }
    for (;;) {
        PyObject* raw_item = nullptr;
        const int status = PyIter_NextItem(iterator.get(), &raw_item);
        if (status == 0) break;
        if (status < 0) {
            if (!error_is_about_value()) return false;
            PyErr_Clear();
            return raise_not_bytes_like(argument);
        }
        Ref item(raw_item);
        // E.g. [1, 2, 300]: 1 and 2 are appended, then 300 is out of range and raises the
        // bytes-like TypeError; a float item makes PyLong_AsLong raise TypeError, which is
        // replaced the same way.
        const long value = PyLong_AsLong(item.get());
        if (value == -1 && PyErr_Occurred()) {
            if (!error_is_about_value()) return false;
            PyErr_Clear();
            return raise_not_bytes_like(argument);
        }
        if (value < 0 || value > 255) return raise_not_bytes_like(argument);
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// A copy of a bytearray's bytes. Without the GIL another thread may resize it
// meanwhile; where the interpreter has per-object locks (3.13 on) the copy holds the
// one that bytearray's own methods take, so it sees one consistent state.
bool copy_bytearray(PyObject* object, Bytes& out) {
    bool copied = true;
#ifdef Py_BEGIN_CRITICAL_SECTION
    // Where the section exists it covers both the data pointer and the size, so both come from one
    // state.
    Py_BEGIN_CRITICAL_SECTION(object);
#endif
    try {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(object));
        out.assign(data, data + PyByteArray_GET_SIZE(object));
    } catch (const std::bad_alloc&) {
        copied = false;  // the lock is released before the error is raised
    }
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_END_CRITICAL_SECTION();
#endif
    // The memory error is raised only after the section has been left.
    if (!copied) PyErr_NoMemory();
    return copied;
}

using TextParser = std::expected<Bytes, ApiError> (*)(std::string_view);

bool bytes_from_object_with(PyObject* object, std::string_view argument, TextParser parse_text, Bytes& out) {
    out.clear();
    bool lone_surrogates = false;
    // A str goes to the given parser: hex text for data, key text for keys.
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
        if (utf8 != nullptr) {
            auto bytes = parse_text(std::string_view(utf8, static_cast<std::size_t>(size)));
            if (!bytes) {
                raise_api_error(bytes.error());
                return false;
            }
            out = std::move(*bytes);
            return true;
        }
        PyErr_Clear();
        // Text with lone surrogates cannot become UTF-8; the flag refuses it below instead of
        // letting the str reach the sequence branch and be iterated.
        lone_surrogates = true;
    }
    if (PyBytes_Check(object)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
        out.assign(data, data + PyBytes_GET_SIZE(object));
    } else if (PyByteArray_Check(object)) {
        if (!copy_bytearray(object, out)) return false;
    } else if (lone_surrogates) {
        return raise_not_bytes_like(argument);
    } else if (PySequence_Check(object)) {
        if (!bytes_from_sequence(object, argument, out)) return false;
    } else {
        return raise_not_bytes_like(argument);
    }
    // Every non-text path ends here, so b"" or an empty list raises the empty-input error.
    if (out.empty()) {
        raise_api_error(ApiError::empty_input());
        return false;
    }
    return true;
}

}  // namespace

// E.g. code "option.invalid" gives the text "[option.invalid] key must contain ...". Always
// returns nullptr; if building the instance fails, that failure's exception is left set instead.
PyObject* raise_api_error(const ApiError& error) {
    std::string text = "[";
    text.append(error.code).append("] ").append(error.message);
    Ref message(make_text(text));
    if (!message) return nullptr;
    // An instance rather than a bare message, so callers can branch on .code
    // without parsing the text; str(exc) is still the one message argument.
    Ref instance(PyObject_CallOneArg(kelvra_error_type(), message.get()));
    if (!instance) return nullptr;
    Ref code(make_text(error.code));
    if (!code || PyObject_SetAttrString(instance.get(), "code", code.get()) < 0) return nullptr;
    // The instance itself is raised, carrying .code.
    PyErr_SetObject(kelvra_error_type(), instance.get());
    return nullptr;
}

bool bytes_from_object(PyObject* object, std::string_view argument, Bytes& out) {
    return bytes_from_object_with(object, argument, parse_hex_text, out);
}

bool bytes_view_from_object(PyObject* object, std::string_view argument, Bytes& storage, ByteSpan& out) {
    // A bytes object cannot change, and the caller holds it for the whole call.
    if (PyBytes_CheckExact(object) && PyBytes_GET_SIZE(object) != 0) {
        out = ByteSpan(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
        return true;
    }
    if (!bytes_from_object(object, argument, storage)) return false;
    // out views storage, so storage must outlive it.
    out = storage;
    return true;
}

namespace {

// Key material does not linger in freed heap memory.
struct WipeOnExit {
    Bytes& bytes;
    // Runs on every exit from the scope, early returns and exceptions included.
    ~WipeOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Exactly 16 bytes, else option.invalid; the bytes are wiped either way.
bool key_from_bytes(Bytes& bytes, std::optional<SecretKey>& out) {
    const WipeOnExit wipe{bytes};
    // E.g. 15 bytes raise "[option.invalid] key must contain exactly 16 bytes, received 15".
    if (bytes.size() != SecretKey::kSize) {
        std::string message = "key must contain exactly 16 bytes, received ";
        message.append(std::to_string(bytes.size()));
        raise_api_error(ApiError::coded("option.invalid", std::move(message)));
        return false;
    }
    out.emplace(std::span<const std::uint8_t, SecretKey::kSize>(bytes.data(), SecretKey::kSize));
    return true;
}

}  // namespace

namespace {

constexpr std::string_view kEmptyKeyNote =
    "the key is empty: pass 16 bytes or 32 hexadecimal digits, or key=None for a telegram without one";

bool is_hex_text_byte(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ' ' || c == '\t' ||
           c == '\r' || c == '\n';
}

// Hexadecimal digits (at least two) and white space only: text that was encoded by mistake.
bool looks_like_hex_text(std::span<const std::uint8_t> bytes) {
    // Everything except whitespace counts as a digit; b"0a 1B" has four and only hex bytes, so it
    // looks like text, while b" a" has one and does not.
    const auto digits = std::count_if(bytes.begin(), bytes.end(),
                                      [](std::uint8_t c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
    return digits >= 2 && std::all_of(bytes.begin(), bytes.end(), is_hex_text_byte);
}

// Empty bytes, or text of white space only: what input.empty means for a key.
bool is_empty_key(PyObject* object) {
    if (PyBytes_Check(object)) return PyBytes_GET_SIZE(object) == 0;
    if (PyByteArray_Check(object)) return PyByteArray_GET_SIZE(object) == 0;
    if (!PyUnicode_Check(object)) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    // Whitespace-only text, "" included, counts as empty; a str that cannot be encoded does not.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

void note_bytes_that_look_like_text(PyObject* data) {
    std::span<const std::uint8_t> bytes;
    Bytes copy;
    // Bytes are viewed in place, a bytearray is copied, and other types get no note.
    if (PyBytes_Check(data)) {
        bytes = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data)),
                 static_cast<std::size_t>(PyBytes_GET_SIZE(data))};
    } else if (PyByteArray_Check(data)) {
        // The error being raised stays the one raised, also when the copy fails.
        PyObject* raised = PyErr_GetRaisedException();
        const bool copied = copy_bytearray(data, copy);
        if (!copied) PyErr_Clear();
        PyErr_SetRaisedException(raised);
        if (!copied) return;
        bytes = copy;
    } else {
        return;
    }
    // add_note annotates whatever exception is pending and does nothing without one.
    if (looks_like_hex_text(bytes)) {
        add_note("the bytes look like hexadecimal text: pass the text as str (or bytes.fromhex(text))");
    }
}

bool key_from_object(PyObject* object, std::optional<SecretKey>& out) {
    out.reset();
    // Both absent and None mean no key, leaving out empty.
    if (object == nullptr || object == Py_None) return true;
    Bytes bytes;
    const WipeOnExit wipe{bytes};
    // Checked before parsing, since after a failure only the error remains; the two notes below
    // exclude each other.
    const bool empty = is_empty_key(object);
    // Key text is parsed without quoting its tokens: a typo must not print the secret.
    if (!bytes_from_object_with(object, "key", parse_key_text, bytes)) {
        if (empty && PyErr_ExceptionMatches(kelvra_error_type())) add_note(kEmptyKeyNote);
        // "[input.invalid_hex] ... character 2" alone does not say the text was a key.
        if (!empty && PyErr_ExceptionMatches(kelvra_error_type())) add_argument_note("key");
        return false;
    }
    return key_from_bytes(bytes, out);
}

bool prios_key_from_object(PyObject* object, SecretKey& out) {
    constexpr std::size_t kPriosKeySize = 8;
    Bytes bytes;
    const WipeOnExit wipe{bytes};
    if (!bytes_from_object_with(object, "prios_keys", parse_key_text, bytes)) return false;
    if (bytes.size() != kPriosKeySize) {
        std::string message = "a PRIOS key must contain exactly 8 bytes, received ";
        message.append(std::to_string(bytes.size()));
        raise_api_error(ApiError::coded("option.invalid", std::move(message)));
        return false;
    }
    // The 8 bytes fill the start of a SecretKey-sized array and the rest stays zero; the temporary
    // array is wiped once the key is built.
    std::array<std::uint8_t, SecretKey::kSize> padded{};
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    out = SecretKey(padded);
    OPENSSL_cleanse(padded.data(), padded.size());
    return true;
}

bool key_from_text(std::string_view text, std::optional<SecretKey>& out) {
    out.reset();
    auto bytes = parse_key_text(text);
    if (!bytes) {
        raise_api_error(bytes.error());
        // The error is raised first because add_note annotates the pending exception, and only the
        // empty-input code gets the note.
        if (bytes.error().code == ApiError::empty_input().code) add_note(kEmptyKeyNote);
        return false;
    }
    return key_from_bytes(*bytes, out);
}

bool width_from_object(PyObject* object, std::optional<std::uint64_t>& out) {
    out.reset();
    if (object == nullptr || object == Py_None) return true;
    // PyNumber_Index takes ints and objects with __index__ but refuses float; its TypeError keeps
    // its text and gains the "width" note.
    Ref index(PyNumber_Index(object));
    if (!index) {
        add_argument_note("width");
        return false;
    }
    // Negative values raise OverflowError here, e.g. width=-1, and are noted the same way.
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        add_argument_note("width");
        return false;
    }
    out = static_cast<std::uint64_t>(value);
    return true;
}

bool flag_from_object(PyObject* object, std::string_view argument, bool& out) {
    // An absent flag reads as true.
    if (object == nullptr) {
        out = true;
        return true;
    }
    // Only the two bool singletons and numpy bools pass, so 0, 1 and None raise the wrong-type
    // error.
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    if (is_numpy_bool(object)) {
        PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) {
            Ref name(PyType_GetName(Py_TYPE(object)));
            if (name) {
                PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                             name.get());
            }
            return false;
        }
        // A negative result from nb_bool means it raised, and that error propagates.
        const int truth = number->nb_bool(object);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    raise_wrong_type(object, "bool", argument);
    return false;
}

bool key_text_from_object(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) {
        raise_wrong_type(object, "str", "key");
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) {
        // The UnicodeEncodeError holds the whole text in .object and its args.
        PyErr_Clear();
        return raise_not_bytes_like("key");
    }
    out = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

bool text_from_object(PyObject* object, std::string_view argument, std::string_view& out) {
    if (!PyUnicode_Check(object)) {
        raise_wrong_type(object, "str", argument);
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) {
        // Unlike key text, the encoding error is kept, and a note names the argument.
        add_argument_note(argument);
        return false;
    }
    out = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

PyObject* make_text(std::string_view text) {
#if PY_VERSION_HEX < 0x030E0000
    // Without the interpreter's writer the stand-in would copy the text once more.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
#else
    // The writer is sized for the text, so one UTF-8 write fills it.
    PyUnicodeWriter* writer = PyUnicodeWriter_Create(static_cast<Py_ssize_t>(text.size()));
    if (writer == nullptr) return nullptr;
    if (PyUnicodeWriter_WriteUTF8(writer, text.data(), static_cast<Py_ssize_t>(text.size())) < 0) {
        PyUnicodeWriter_Discard(writer);
        return nullptr;
    }
    return PyUnicodeWriter_Finish(writer);
#endif
}

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

int init_module_state(PyObject* module) {
    ModuleState* state = module_state(module);
    // Interned once per module for the sys.modules lookup and the method call in json_loads; -1
    // with the interning error set if either fails.
    state->json_name = PyUnicode_InternFromString("json");
    state->loads_name = PyUnicode_InternFromString("loads");
    return state->json_name == nullptr || state->loads_name == nullptr ? -1 : 0;
}

int traverse_module_state(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = module_state(module);
    // Py_VISIT skips null fields, so fields still unset need no check.
    if (state == nullptr) return 0;
    Py_VISIT(state->json_name);
    Py_VISIT(state->loads_name);
    Py_VISIT(state->internal_fault);
    Py_VISIT(state->record_table_type);
    Py_VISIT(state->batch_reader_type);
    Py_VISIT(state->reading_keys);
    return 0;
}

int clear_module_state(PyObject* module) {
    ModuleState* state = module_state(module);
    if (state == nullptr) return 0;
    // Py_CLEAR nulls each field before dropping its reference, so clearing twice, as
    // free_module_state may after the collector, does nothing more.
    Py_CLEAR(state->json_name);
    Py_CLEAR(state->loads_name);
    Py_CLEAR(state->internal_fault);
    Py_CLEAR(state->record_table_type);
    Py_CLEAR(state->batch_reader_type);
    Py_CLEAR(state->reading_keys);
    return 0;
}

// The void* is the module object the interpreter passes to m_free.
void free_module_state(void* module) { clear_module_state(static_cast<PyObject*>(module)); }

PyObject* json_loads(PyObject* module_object, std::string_view text) {
    const ModuleState* state = module_state(module_object);
    PyObject* name = state->json_name;
    // Once imported, json is found in sys.modules; a plain lookup there costs a
    // tenth of PyImport_GetModule, and the import machinery a fifth of json.loads
    // itself. A missing or blocked (None) entry takes the real import, so its
    // failure propagates unchanged.
#if PY_VERSION_HEX >= 0x030D0000
    // A strong reference: without the GIL another thread may drop the entry.
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(PyImport_GetModuleDict(), name, &found) < 0) return nullptr;
    Ref module(found);
#else
    PyObject* found = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);
    if (found == nullptr && PyErr_Occurred()) return nullptr;
    Ref module = Ref::borrow(found);
#endif
    if (!module || module.get() == Py_None) {
        module = Ref(PyImport_Import(name));
        if (!module) return nullptr;
    }
    Ref argument(make_text(text));
    if (!argument) return nullptr;
    // The module is self in args[0] and the text the one argument, so this calls json.loads(text),
    // returning a new reference or nullptr with the error set.
    PyObject* call_args[] = {module.get(), argument.get()};
    return PyObject_VectorcallMethod(state->loads_name, call_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

}  // namespace vovudiza::py
