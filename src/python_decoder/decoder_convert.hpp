// Conversions between the Decoder's Python arguments and its core state: key table
// rows and learned formats as plain data.
#pragma once

#include "core/decoder_state.hpp"
#include "python/compat.hpp"

namespace vovudiza::py {

// A key table key: "12345678" (8 decimal digits, or 8 hexadecimal digits) or a
// tuple (meter id, manufacturer code). False with an exception set.
bool key_table_entry_from_object(PyObject* object, KeyTableEntry& out);

// Every (meter, key) pair of a mapping into the state. False with an exception set;
// no key text is ever part of the message.
bool load_key_table(PyObject* mapping, DecoderState& state);

// One learned format as a dict of str/int/None, and back. Loading checks the
// signature against the headers.
PyObject* format_to_object(const LearnedFormat& format);
bool formats_from_object(PyObject* iterable, std::vector<LearnedFormat>& out);

}  // namespace vovudiza::py
