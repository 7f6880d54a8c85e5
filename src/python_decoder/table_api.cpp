#include "python_decoder/table_api.hpp"

namespace vovudiza::py {

int add_table_api(PyObject*) { return 0; }

}  // namespace vovudiza::py
