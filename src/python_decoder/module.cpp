// The vovudiza_decoder extension module: the batch table and the Decoder beside
// vovudiza, whose attribute list stays as it is.
#include "python/compat.hpp"
#include "python/convert.hpp"
#include "python_decoder/batch_reader.hpp"
#include "python_decoder/decoder_type.hpp"
#include "python_decoder/readings_api.hpp"
#include "python_decoder/shared_errors.hpp"
#include "python_decoder/table_api.hpp"

namespace {

using vovudiza::py::clear_module_state;
using vovudiza::py::free_module_state;
using vovudiza::py::init_module_state;
using vovudiza::py::ModuleState;
using vovudiza::py::traverse_module_state;

int exec_module(PyObject* module) {
    if (vovudiza::py::adopt_exception_types() < 0) return -1;
    // The Decoder hands its documents to json.loads through these names.
    if (init_module_state(module) < 0) return -1;
    if (vovudiza::py::add_table_api(module) < 0) return -1;
    if (vovudiza::py::add_batch_reader(module) < 0) return -1;
    if (vovudiza::py::add_decoder_type(module) < 0) return -1;
    if (vovudiza::py::add_readings_api(module) < 0) return -1;
    return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if VOVUDIZA_HAS_MOD_GIL
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "vovudiza_decoder",
    "Batch decoding of M-Bus telegrams into columnar tables, and a stateful Decoder for receivers.",
    sizeof(ModuleState),
    nullptr,
    kSlots,
    traverse_module_state,
    clear_module_state,
    free_module_state,
};

}  // namespace

PyMODINIT_FUNC PyInit_vovudiza_decoder(void) { return PyModuleDef_Init(&kModuleDef); }
