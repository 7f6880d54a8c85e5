// This module raises the exception classes of vovudiza itself, so that callers
// catch one KelvraError whichever module they call.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Imports vovudiza and takes its exception classes for kelvra_error_type() and
// internal_fault_type() of this module; 0, or -1 with an exception set.
int adopt_exception_types();

}  // namespace vovudiza::py
