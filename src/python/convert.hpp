// Argument conversions shared by the module functions, and the error mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/security.hpp"
#include "python/compat.hpp"
#include "python/exception_types.hpp"

namespace vovudiza::py {

// Raises KelvraError("[code] message"); returns nullptr for convenience.
PyObject* raise_api_error(const ApiError& error);

// Hex text, bytes, bytearray or a sequence of integers 0..255. False with an
// exception set on failure.
bool bytes_from_object(PyObject* object, std::string_view argument, Bytes& out);
// The same, but a bytes object is read where it lies; `storage` holds the bytes
// of any other kind of input.
bool bytes_view_from_object(PyObject* object, std::string_view argument, Bytes& storage, ByteSpan& out);

// When `data` is bytes or a bytearray holding hexadecimal text, adds a note to the
// exception being raised saying to pass the text as str.
void note_bytes_that_look_like_text(PyObject* data);

// No key when absent or None; else exactly 16 bytes.
bool key_from_object(PyObject* object, std::optional<SecretKey>& out);

// A Diehl PRIOS key (8 bytes, hex text or bytes-like) into the first half of `out`;
// the rest is zero. False with an exception set (that never quotes the key).
bool prios_key_from_object(PyObject* object, SecretKey& out);

// The key argument of kelvra_parse as UTF-8 text: a str, else a TypeError. Text the
// interpreter cannot encode gives the same clean TypeError as the other functions,
// never an exception that carries the key.
bool key_text_from_object(PyObject* object, std::string_view& out);

// Key text of kelvra_parse: hexadecimal, exactly 16 bytes.
bool key_from_text(std::string_view text, std::optional<SecretKey>& out);

// Absent or None gives no width; else an integer (or __index__) from 0 to 2^64-1,
// the interpreter's own errors carrying the argument note.
bool width_from_object(PyObject* object, std::optional<std::uint64_t>& out);

// True when absent; bool or a numpy boolean scalar.
bool flag_from_object(PyObject* object, std::string_view argument, bool& out);

// Exact str argument as UTF-8 (borrowed from the object).
bool text_from_object(PyObject* object, std::string_view argument, std::string_view& out);

// Names interned once per module object, so that calls do not intern them again.
struct ModuleState {
    PyObject* json_name = nullptr;
    PyObject* loads_name = nullptr;
    // vovudiza's InternalFault class, which is no module attribute: set by vovudiza
    // only, and how vovudiza_decoder finds it.
    PyObject* internal_fault = nullptr;
    // vovudiza_decoder's own types, found here rather than by attribute name.
    PyObject* record_table_type = nullptr;
    PyObject* batch_reader_type = nullptr;
    // vovudiza_decoder's readings functions: the member names they look up, hashed once.
    PyObject* reading_keys = nullptr;
};
ModuleState* module_state(PyObject* module);
// Interns the names; 0, or -1 with an exception set.
int init_module_state(PyObject* module);
// The module definition's m_traverse, m_clear and m_free, shared by both extension modules.
int traverse_module_state(PyObject* module, visitproc visit, void* arg);
int clear_module_state(PyObject* module);
void free_module_state(void* module);

// Hands compact JSON text to json.loads and returns its result; `module` is the
// extension module the calling function belongs to.
PyObject* json_loads(PyObject* module, std::string_view text);

// A new str from UTF-8 text.
PyObject* make_text(std::string_view text);

}  // namespace vovudiza::py
