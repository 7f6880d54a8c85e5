// The vovudiza_decoder extension module: the batch table and the Decoder beside
// vovudiza, whose attribute list stays as it is.
#include "python/compat.hpp"
#include "python/convert.hpp"
#include "python_decoder/decoder_type.hpp"
#include "python_decoder/shared_errors.hpp"
#include "python_decoder/table_api.hpp"

namespace {

using vovudiza::py::module_state;
using vovudiza::py::ModuleState;

int exec_module(PyObject* module) {
    if (vovudiza::py::adopt_exception_types() < 0) return -1;
    // The Decoder hands its documents to json.loads through these names.
    ModuleState* state = module_state(module);
    state->json_name = PyUnicode_InternFromString("json");
    state->loads_name = PyUnicode_InternFromString("loads");
    if (state->json_name == nullptr || state->loads_name == nullptr) return -1;
    if (vovudiza::py::add_table_api(module) < 0) return -1;
    if (vovudiza::py::add_decoder_type(module) < 0) return -1;
    return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if VOVUDIZA_HAS_MOD_GIL
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = module_state(module);
    if (state == nullptr) return 0;
    Py_VISIT(state->json_name);
    Py_VISIT(state->loads_name);
    return 0;
}

int clear_module(PyObject* module) {
    ModuleState* state = module_state(module);
    if (state == nullptr) return 0;
    Py_CLEAR(state->json_name);
    Py_CLEAR(state->loads_name);
    return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "vovudiza_decoder",
    "Batch decoding of M-Bus telegrams into columnar tables, and a stateful Decoder for receivers.",
    sizeof(ModuleState),
    nullptr,
    kSlots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace

PyMODINIT_FUNC PyInit_vovudiza_decoder(void) { return PyModuleDef_Init(&kModuleDef); }
