// Placeholder shape of a decoded record; the records module gives it its members.
#pragma once

#include "core/records/records.hpp"

namespace vovudiza {

struct DataRecord {
    std::size_t start = 0;
};

}  // namespace vovudiza
