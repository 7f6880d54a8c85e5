/*
 * Binds vector-call arguments to a fixed array of slots described by a FunctionSignature, and when
 * a call does not fit, raises the TypeError texts the interpreter gives its own functions.
 * bind_arguments clears the slots, copies the positional arguments, and places each keyword
 * through keyword_slot. It then checks that the required leading parameters are filled, and the
 * first failing step sets the error and ends the chain. The slots borrow the caller's references,
 * so they are valid only while the call lasts. The note helpers take the pending exception, attach
 * text through its add_note method and put it back.
 */
#include "python/binder.hpp"

#include <string>

#include "python/pyref.hpp"

namespace vovudiza::py {

namespace {

void append_count(std::string& out, std::size_t n) { out.append(std::to_string(n)); }

void raise_type_error(const std::string& message) { PyErr_SetString(PyExc_TypeError, message.c_str()); }

// "parse" becomes "parse()", the prefix of every message below.
std::string call_name(const FunctionSignature& s) {
    std::string out(s.name);
    out.append("()");
    return out;
}

// A key that cannot be encoded as UTF-8 clears that error and matches nothing, so it ends as an
// unexpected keyword rather than a stray exception.
bool keyword_matches(PyObject* key, std::string_view name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size)) == name;
}

// "parse() takes from 1 to 2 positional arguments but 3 were given"
bool raise_too_many_positional(const FunctionSignature& s, std::size_t nargs) {
    const std::size_t n_positional = s.positional.size();
    std::string message = call_name(s);
    // Equal counts give "takes 1"; render's 1 of 2 with three arguments gives "render() takes from
    // 1 to 2 positional arguments but 3 were given".
    if (s.required == n_positional) {
        message.append(" takes ");
        append_count(message, n_positional);
    } else {
        message.append(" takes from ");
        append_count(message, s.required);
        message.append(" to ");
        append_count(message, n_positional);
    }
    message.append(" positional arguments but ");
    append_count(message, nargs);
    message.append(nargs == 1 ? " was given" : " were given");
    // Always false, so callers can return its result directly.
    raise_type_error(message);
    return false;
}

bool raise_unexpected_keyword(const FunctionSignature& s, PyObject* key) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    std::string message = call_name(s);
    message.append(" got an unexpected keyword argument '");
    // If the name cannot be encoded, the encoding error is cleared and the quotes stay empty,
    // leaving the TypeError as the only error set.
    if (utf8 != nullptr) {
        message.append(utf8, static_cast<std::size_t>(size));
    } else {
        PyErr_Clear();
    }
    message.push_back('\'');
    raise_type_error(message);
    return false;
}

bool raise_multiple_values(const FunctionSignature& s, std::string_view name) {
    std::string message = call_name(s);
    message.append(" got multiple values for argument '");
    message.append(name);
    message.push_back('\'');
    raise_type_error(message);
    return false;
}

// The parameter a keyword names, as a slot index; slot_count when it names none.
std::size_t keyword_slot(const FunctionSignature& s, PyObject* key, std::size_t slot_count) {
    const std::size_t n_positional = s.positional.size();
    std::size_t index = slot_count;
    // Neither loop stops at a match, so the last matching name wins; for render, "width" maps to 2
    // + 1, slot 3.
    for (std::size_t i = 0; i < n_positional; ++i) {
        if (keyword_matches(key, s.positional[i])) index = i;
    }
    for (std::size_t i = 0; i < s.keyword_only.size(); ++i) {
        if (keyword_matches(key, s.keyword_only[i])) index = n_positional + i;
    }
    return index;
}

// Puts each keyword argument (values after the positional ones in `args`) in its slot.
bool bind_keywords(const FunctionSignature& s, PyObject* const* values, PyObject* kwnames, std::span<PyObject*> slots) {
    const std::size_t n_positional = s.positional.size();
    // Without kwnames there are no keywords; otherwise kwnames[k] names values[k], the values that
    // follow the nargs positional ones.
    const Py_ssize_t n_keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < n_keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const std::size_t index = keyword_slot(s, key, slots.size());
        if (index == slots.size()) return raise_unexpected_keyword(s, key);
        // A filled slot was already given, positionally or by an earlier keyword: parse(b"x",
        // data=b"y") finds slot 0 set and reports "parse() got multiple values for argument
        // 'data'".
        if (slots[index] != nullptr) {
            return raise_multiple_values(
                s, index < n_positional ? s.positional[index] : s.keyword_only[index - n_positional]);
        }
        slots[index] = values[k];
    }
    return true;
}

// "parse() missing 1 required positional argument: 'data'"
bool check_required(const FunctionSignature& s, std::span<PyObject* const> slots) {
    std::size_t missing = 0;
    // Only the first `required` positional slots are counted; keyword-only parameters are all
    // optional.
    for (std::size_t i = 0; i < s.required; ++i) missing += slots[i] == nullptr ? 1 : 0;
    if (missing == 0) return true;
    std::string message = call_name(s);
    message.append(" missing ");
    append_count(message, missing);
    message.append(missing == 1 ? " required positional argument: " : " required positional arguments: ");
    std::size_t listed = 0;
    for (std::size_t i = 0; i < s.required; ++i) {
        if (slots[i] != nullptr) continue;
        // Two names join as "'a' and 'b'", three or more as "'a', 'b', and 'c'".
        if (listed != 0) {
            if (missing == 2) {
                message.append(" and ");
            } else {
                message.append(listed + 1 == missing ? ", and " : ", ");
            }
        }
        message.push_back('\'');
        message.append(s.positional[i]);
        message.push_back('\'');
        ++listed;
    }
    raise_type_error(message);
    return false;
}

}  // namespace

bool bind_arguments(const FunctionSignature& s, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    std::span<PyObject*> slots) {
    // Clearing first makes nullptr mean "not given" in every slot, which bind_keywords and
    // check_required rely on; slots must hold at least the positional plus keyword-only count.
    for (auto& slot : slots) slot = nullptr;
    const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    // Checked before copying, so no positional argument is written past the positional slots.
    if (nargs > s.positional.size()) return raise_too_many_positional(s, nargs);
    for (std::size_t i = 0; i < nargs; ++i) slots[i] = args[i];
    // The && stops at the first failure, so exactly one TypeError is set.
    return bind_keywords(s, args + nargs, kwnames, slots) && check_required(s, slots);
}

void add_argument_note(std::string_view argument) {
    std::string note = "while processing '";
    note.append(argument);
    note.push_back('\'');
    add_note(note);
}

void add_note(std::string_view note) {
    // Taking the exception clears the error indicator, so the calls below run with none pending;
    // with no exception there is nothing to annotate.
    Ref exc(PyErr_GetRaisedException());
    if (!exc) return;
    Ref text(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
    Ref name(PyUnicode_InternFromString("add_note"));
    if (text && name) {
        // The exception is args[0], the self the method is called on, and the note its one
        // argument; nargsf 2 counts both.
        PyObject* call_args[] = {exc.get(), text.get()};
        Ref result(PyObject_VectorcallMethod(name.get(), call_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (!result) {
            // A failing add_note must not hide the original error.
            PyErr_Clear();
        }
    } else {
        PyErr_Clear();
    }
    // Restores the same exception, now carrying the note if the call succeeded.
    PyErr_SetRaisedException(exc.release());
}

void raise_wrong_type(PyObject* object, std::string_view expected, std::string_view argument) {
    PyUnicodeWriter* writer = PyUnicodeWriter_Create(64);
    if (writer == nullptr) return;
    bool ok = true;
    if (object == Py_None) {
        ok = PyUnicodeWriter_WriteUTF8(writer, "'None' is not an instance of '", -1) == 0;
    } else {
        Ref type_name(PyType_GetName(Py_TYPE(object)));
        ok = type_name && PyUnicodeWriter_WriteUTF8(writer, "'", 1) == 0 &&
             PyUnicodeWriter_WriteStr(writer, type_name.get()) == 0 &&
             PyUnicodeWriter_WriteUTF8(writer, "' object is not an instance of '", -1) == 0;
    }
    // E.g. the int 3 checked against "bool" gives "'int' object is not an instance of 'bool'".
    ok = ok && PyUnicodeWriter_WriteUTF8(writer, expected.data(), static_cast<Py_ssize_t>(expected.size())) == 0 &&
         PyUnicodeWriter_WriteUTF8(writer, "'", 1) == 0;
    if (!ok) {
        PyUnicodeWriter_Discard(writer);
        return;
    }
    Ref message(PyUnicodeWriter_Finish(writer));
    if (!message) return;
    PyErr_SetObject(PyExc_TypeError, message.get());
    // The note is added after the TypeError is set, because add_note annotates the raised
    // exception.
    add_argument_note(argument);
}

}  // namespace vovudiza::py
