// Vector-call argument binding with the interpreter's usual TypeError texts.
#pragma once

#include <span>
#include <string_view>

#include "python/compat.hpp"

namespace vovudiza::py {

struct FunctionSignature {
    std::string_view name;                           // "parse"
    std::span<const std::string_view> positional;    // positional-or-keyword, in order
    std::size_t required;                            // leading positional parameters without default
    std::span<const std::string_view> keyword_only;  // all optional
};

// Fills `slots` (positional then keyword-only, borrowed, nullptr when absent).
// Returns false with a TypeError set.
bool bind_arguments(const FunctionSignature& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    std::span<PyObject*> slots);

// Adds a note (PEP 678) to the exception being raised; a failing add_note keeps the exception.
void add_note(std::string_view note);

// Adds the note "while processing '<argument>'" to the exception being raised.
void add_argument_note(std::string_view argument);

// TypeError "'<type>' object is not an instance of '<expected>'" with the argument note.
void raise_wrong_type(PyObject* object, std::string_view expected, std::string_view argument);

}  // namespace vovudiza::py
