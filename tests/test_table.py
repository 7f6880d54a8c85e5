"""The batch record table of vovudiza_decoder."""

import vovudiza
import vovudiza_decoder


def test_module_imports_beside_vovudiza():
    assert vovudiza_decoder.__name__ == "vovudiza_decoder"
    assert "decode_table" not in vars(vovudiza)
