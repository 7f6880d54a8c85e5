"""Interpreter-facing paths: text results, sequence input, exception notes, the GIL slot.

The module calls the interpreter's own text writer, iterator, raised-exception
and GIL-slot functions on 3.14 and small stand-ins on older interpreters;
tools/test runs this file under both, so the same expectations hold for each.
"""

import array
import json
import os
import subprocess
import sys
import sysconfig

import pytest

import vovudiza
from frames import wired_long

# Device type 0x06 carries a degree sign in its name.
WARM_WATER = wired_long(bytes.fromhex("72 78563412 2D2C 01 06 01 00 0000"))
# The same header and two records: volume, then flow temperature.
WITH_RECORDS = wired_long(bytes.fromhex("72 78563412 2D2C 01 06 01 00 0000 04 13 E8 03 00 00 02 5A D2 00"))


def lvar_text_record(field):
    """A variable-length record (customer text) whose field bytes are given as stored."""
    return bytes([0x0D, 0xFD, 0x11, len(field)]) + bytes(field)


# Field bytes as stored (last character first) and the text they decode to:
# one-, two-, three- and four-byte UTF-8 characters, and a byte that is not UTF-8.
TEXT_CASES = [
    ("ascii", b"C B A"[::-1], "C B A"),
    ("two-byte", "30 °C".encode()[::-1], "30 °C"),
    ("three-byte", "A ≠ B".encode()[::-1], "A ≠ B"),
    ("four-byte", "𝔐-Bus".encode()[::-1], "𝔐-Bus"),
    ("latin-1 fallback", bytes([0xB0, 0x43, 0x42]), "BC°"),
]


def test_document_text_keeps_non_ascii():
    identity = vovudiza.parse(WARM_WATER)["meter"]["identity"]
    assert identity["device_type"] == "Warm Water Meter (30-90°C)"
    assert identity["device_type_code"] == 6


@pytest.mark.parametrize("field, text", [case[1:] for case in TEXT_CASES], ids=[case[0] for case in TEXT_CASES])
def test_text_results_carry_every_utf8_width(field, text):
    record = lvar_text_record(field)
    result = vovudiza.parse_application_layer(record.hex(" "))
    assert type(result) is str
    # The text is written as characters, not as JSON escapes.
    assert text in result
    assert json.loads(result)[0]["value"] == {"kind": "text", "value": text}
    assert vovudiza.parse_records(record) == json.loads(result)


class Indexed:
    """A sequence through __getitem__ alone, with a length that may be wrong or fail."""

    def __init__(self, data, length=None, fail_at=None):
        self.data, self.length, self.fail_at = data, length, fail_at

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return len(self.data) if self.length is None else self.length

    def __getitem__(self, index):
        if index == self.fail_at:
            raise RuntimeError("read error")
        return self.data[index]


@pytest.mark.parametrize(
    "make",
    [
        list,
        tuple,
        lambda b: array.array("B", b),
        memoryview,
        lambda b: memoryview(bytearray(b)),
        Indexed,
        # The reported length only sizes the buffer: too small, far too large or failing.
        lambda b: Indexed(b, length=1),
        lambda b: Indexed(b, length=10**12),
        lambda b: Indexed(b, length=OverflowError("too big")),
    ],
    ids=[
        "list",
        "tuple",
        "array",
        "memoryview",
        "memoryview-bytearray",
        "indexed",
        "short-len",
        "huge-len",
        "failing-len",
    ],
)
def test_sequences_are_read_item_by_item(make):
    expected = vovudiza.parse(WITH_RECORDS)
    assert vovudiza.parse(make(WITH_RECORDS)) == expected
    assert vovudiza.parse_records(make(WITH_RECORDS[19:-2])) == expected["records"]


@pytest.mark.parametrize(
    "data",
    [
        (byte for byte in WITH_RECORDS),
        iter(list(WITH_RECORDS)),
        Indexed(WITH_RECORDS, fail_at=10),
        list(WITH_RECORDS[:-1]) + [2**64 + 0x16],
        array.array("H", list(WITH_RECORDS[:-1]) + [0x116]),
    ],
    ids=["generator", "iterator", "fails-midway", "huge-item", "wide-array-item"],
)
def test_sequence_failures_are_one_type_error(data):
    with pytest.raises(TypeError) as info:
        vovudiza.parse(data)
    assert str(info.value) == "data must be a hexadecimal string or bytes-like object"
    # The error raised while iterating is not left behind as context.
    assert info.value.__context__ is None


@pytest.mark.parametrize(
    "call, error, message, note",
    [
        (
            lambda: vovudiza.parse(WARM_WATER, include_enrichment=1),
            TypeError,
            "'int' object is not an instance of 'bool'",
            "while processing 'include_enrichment'",
        ),
        (
            lambda: vovudiza.parse(WARM_WATER, include_enrichment=type("Zähler ≠ 𝔐", (), {})()),
            TypeError,
            "'Zähler ≠ 𝔐' object is not an instance of 'bool'",
            "while processing 'include_enrichment'",
        ),
        (
            lambda: vovudiza.parse_application_layer(bytearray(b"\x04")),
            TypeError,
            "'bytearray' object is not an instance of 'str'",
            "while processing 'data_record'",
        ),
        # An error raised by the interpreter itself keeps its type and gains the note.
        (
            lambda: vovudiza.parse_application_layer("04 13 \ud800"),
            UnicodeEncodeError,
            "'utf-8' codec can't encode character '\\ud800' in position 6: surrogates not allowed",
            "while processing 'data_record'",
        ),
    ],
    ids=["int-flag", "non-ascii-type-name", "bytearray-text", "interpreter-error"],
)
def test_argument_errors_carry_a_note(call, error, message, note):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message
    assert info.value.__notes__ == [note]
    assert info.value.__traceback__ is not None


def test_module_file_matches_the_running_interpreter():
    assert vovudiza.__file__.endswith(sysconfig.get_config_var("EXT_SUFFIX"))


@pytest.mark.skipif("VOVUDIZA_EXPECT_PY" not in os.environ, reason="only run by a script that names the interpreter")
def test_expected_interpreter_runs_the_suite():
    assert f"{sys.version_info.major}.{sys.version_info.minor}" == os.environ["VOVUDIZA_EXPECT_PY"]


@pytest.mark.skipif(
    sys.version_info < (3, 13) or not sysconfig.get_config_var("Py_GIL_DISABLED"),
    reason="the GIL slot is only observable on a free-threaded interpreter",
)
@pytest.mark.skipif(os.environ.get("PYTHON_GIL") == "1", reason="PYTHON_GIL=1 forces the GIL on")
def test_import_keeps_the_gil_disabled():
    # A fresh interpreter, so that no other extension has turned the GIL on already;
    # a module without the slot would turn it on with a RuntimeWarning.
    module_dir = os.path.dirname(vovudiza.__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, os.environ.get("PYTHONPATH", "")]))
    script = "import sys, vovudiza; print(sys._is_gil_enabled(), vovudiza.parse(bytes([0xE5]))['protocol'] is not None)"
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", script], env=env, capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "True"]
