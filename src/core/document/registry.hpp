// The manufacturer registry compiled into the module (read-only).
#pragma once

#include <span>
#include <string_view>

namespace vovudiza {

// Every text is checked at compile time to need no JSON escapes.
struct ManufacturerEntry {
    std::string_view code;         // three capital letters
    std::string_view name;
    std::string_view website;      // bare lower-case host name, or empty
    std::string_view description;
};

// Exact, case-sensitive match; nullptr when the code is not listed.
const ManufacturerEntry* lookup_manufacturer(std::string_view code);

}  // namespace vovudiza
