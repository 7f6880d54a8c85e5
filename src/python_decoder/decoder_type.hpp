// The stateful Decoder: parse and render with keys per meter, compact frames and
// duplicate marking.
#pragma once

#include <memory>
#include <optional>

#include "core/security.hpp"
#include "python/compat.hpp"
#include "render/record_table.hpp"

namespace vovudiza::py {

// Adds the Decoder type to the module; 0, or -1 with an exception set.
int add_decoder_type(PyObject* module);

// The record table's decoder for a Decoder object: each telegram goes through the
// Decoder's state under its lock. `key` overrides its key table; `include_enrichment`
// absent means the Decoder's own setting. Nullptr with TypeError set when `object` is
// not a Decoder. The object must outlive the result.
// `key` stays owned by the caller and outlives the returned decoder.
std::unique_ptr<TelegramDecoder> decoder_table_decoder(PyObject* object, const SecretKey* key,
                                                       std::optional<bool> include_enrichment);

}  // namespace vovudiza::py
