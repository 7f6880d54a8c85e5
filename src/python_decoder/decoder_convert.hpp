// Conversions between the Decoder's Python arguments and its core state: key table
// rows and learned formats as plain data.
#pragma once

#include <functional>
#include <string_view>

#include "core/decoder_state.hpp"
#include "python/compat.hpp"

namespace vovudiza::py {

// A key table key: "12345678" (8 decimal digits, or 8 hexadecimal digits) or a
// tuple (meter id, manufacturer code). False with KelvraError [option.invalid] set,
// naming `argument`.
bool key_table_entry_from_object(PyObject* object, std::string_view argument, KeyTableEntry& out);

// Every (meter, key) pair of a key table mapping, for the Decoder and decode_table
// alike: absent or None is no table. False with an exception set; no key text is
// ever part of the message.
bool read_key_table(PyObject* mapping, const std::function<void(const KeyTableEntry&, SecretKey&&)>& add);
// read_key_table into the Decoder's state.
bool load_key_table(PyObject* mapping, DecoderState& state);

// One learned format as a dict of str/int/None, and back. Loading checks the
// signature against the headers.
PyObject* format_to_object(const LearnedFormat& format);
bool formats_from_object(PyObject* iterable, std::vector<LearnedFormat>& out);
// Teaches the state the formats in order, as full frames would; a conflict that learning
// would refuse fails with KelvraError [option.invalid].
bool load_formats(std::vector<LearnedFormat>& formats, DecoderState& state);

// One meter's trust (counters() item) as a dict, and back.
PyObject* trust_to_object(const MeterKey& meter, const MeterTrust& trust);
bool trusts_from_object(PyObject* iterable, std::vector<std::pair<MeterKey, MeterTrust>>& out);

}  // namespace vovudiza::py
