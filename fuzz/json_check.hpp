// Strict checks for the fuzz targets: a JSON text must be one well-formed value
// (the Python layer hands it to json.loads) in valid UTF-8, and error messages
// must be valid UTF-8 (they become Python str). A failed check aborts, so the
// fuzzer keeps the input as a crash.
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzzcheck {

bool valid_utf8(std::string_view text);

// These abort with a short report when the check fails.
[[noreturn]] void fail(const char* what, std::string_view text, std::size_t at);
void require_json(std::string_view text);
void require_utf8(std::string_view text);

}  // namespace fuzzcheck
