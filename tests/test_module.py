"""Module attributes, argument binding and conversions of the Python layer."""

import array
import json
import tomllib
from pathlib import Path

import numpy as np
import pytest

import vovudiza
from vovudiza import KelvraError

E5_DOCUMENT = vovudiza.parse("E5")


def test_module_attributes():
    names = [n for n in vars(vovudiza) if not n.startswith("__") or n in ("__version__", "__all__")]
    with open(Path(__file__).resolve().parent.parent / "pyproject.toml", "rb") as f:
        assert vovudiza.__version__ == tomllib.load(f)["project"]["version"]
    assert vovudiza.__doc__ == "Fast Python bindings for parsing wired and wireless M-Bus frames."
    # __all__ keeps the documented order for the functions that exist.
    documented = [
        "KelvraError",
        "parse",
        "parse_records",
        "render",
        "parse_application_layer",
        "kelvra_parse",
        "__version__",
    ]
    assert vovudiza.__all__ == [n for n in documented if hasattr(vovudiza, n)]
    assert names.index("__version__") < names.index("KelvraError") < names.index("parse")
    for name in vovudiza.__all__:
        assert hasattr(vovudiza, name)


def test_exception_class():
    assert vovudiza.KelvraError.__module__ == "vovudiza"
    assert vovudiza.KelvraError.__qualname__ == "KelvraError"
    assert vovudiza.KelvraError.__bases__ == (ValueError,)
    assert "[code] message" in vovudiza.KelvraError.__doc__
    with pytest.raises(KelvraError) as info:
        vovudiza.parse("")
    assert info.value.args == ("[input.empty] input must not be empty",)
    assert isinstance(info.value, ValueError)


class _Quiet(KelvraError):
    def __init__(self):  # a subclass that never calls the base initialiser
        pass


@pytest.mark.parametrize(
    "make, code",
    [
        (lambda: KelvraError("[frame.invalid] data is not a frame"), "frame.invalid"),
        (lambda: KelvraError("no code here"), ""),
        (lambda: KelvraError(), ""),
        (lambda: KelvraError(42), ""),
        (lambda: KelvraError("[unclosed"), ""),
        (lambda: KelvraError("[no.space]after"), ""),
        (_Quiet, ""),
    ],
)
def test_every_kelvra_error_has_a_code(make, code):
    assert make().code == code


def test_kelvra_error_code_survives_pickling_and_can_be_set():
    import pickle

    with pytest.raises(KelvraError) as info:
        vovudiza.parse("zz")
    copy = pickle.loads(pickle.dumps(info.value))
    assert (copy.code, str(copy)) == ("input.invalid_hex", str(info.value))
    made = KelvraError("[a.b] text")
    made.code = "c.d"
    assert made.code == "c.d"
    with pytest.raises(TypeError):
        made.code = 5


HEX_AS_BYTES = "the bytes look like hexadecimal text: pass the text as str (or bytes.fromhex(text))"


@pytest.mark.parametrize(
    "call, notes",
    [
        (lambda: vovudiza.parse(b"68 19 19 68"), [HEX_AS_BYTES]),
        (lambda: vovudiza.parse(bytearray(b"0102\n")), [HEX_AS_BYTES]),
        (lambda: vovudiza.render(b"E5E5E5", "xml"), [HEX_AS_BYTES]),
        (lambda: vovudiza.parse_records(b"0413"), [HEX_AS_BYTES]),
        (lambda: vovudiza.parse(b"\x68\x19"), None),  # real bytes: no hint
        (lambda: vovudiza.parse("68 19 19 68"), None),  # text already
        (lambda: vovudiza.parse(b"0"), None),
    ],
)
def test_hexadecimal_text_passed_as_bytes_gets_a_note(call, notes):
    with pytest.raises(KelvraError) as info:
        call()
    assert getattr(info.value, "__notes__", None) == notes


@pytest.mark.parametrize("key", ["", "  \t", b"", bytearray()])
def test_an_empty_key_says_so_in_a_note(key):
    with pytest.raises(KelvraError) as info:
        vovudiza.parse("E5", key=key)
    assert str(info.value) == "[input.empty] input must not be empty"
    assert info.value.code == "input.empty"
    assert info.value.__notes__ == [
        "the key is empty: pass 16 bytes or 32 hexadecimal digits, or key=None for a telegram without one"
    ]
    with pytest.raises(KelvraError) as info:
        vovudiza.kelvra_parse("E5", "json", "")
    assert len(info.value.__notes__) == 1


@pytest.mark.parametrize(
    "function, signature",
    [
        ("parse", "(data, *, key=None, include_enrichment=True)"),
        ("parse_records", "(data)"),
        ("parse_application_layer", "(data_record)"),
    ],
)
def test_functions_carry_signatures(function, signature):
    f = getattr(vovudiza, function)
    assert f.__module__ == "vovudiza"
    assert f.__text_signature__ == signature
    assert not f.__doc__.startswith(function)


@pytest.mark.parametrize(
    "data",
    [
        [0xE5],
        b"\xe5",
        bytearray(b"\xe5"),
        memoryview(b"\xe5"),
        "E5",
        (0xE5,),
        array.array("B", [0xE5]),
        type("MyBytes", (bytes,), {})(b"\xe5"),
        np.uint8(0xE5).tobytes(),
    ],
)
def test_every_bytes_like_form_gives_the_same_document(data):
    assert vovudiza.parse(data) == E5_DOCUMENT


@pytest.mark.parametrize("data", ["", "   ", b"", [], bytearray(), " - ", "\t\n"])
def test_empty_input(data):
    with pytest.raises(KelvraError, match=r"^\[input\.empty\] input must not be empty$"):
        vovudiza.parse(data)


@pytest.mark.parametrize(
    "data", [123, None, [1, 256], [1, -1], [1.0], ["E5"], "\ud800E5", {1: 2}, object(), (x for x in [0xE5])]
)
def test_rejected_data_types(data):
    with pytest.raises(TypeError, match=r"^data must be a hexadecimal string or bytes-like object$"):
        vovudiza.parse(data)


def test_sequence_whose_iteration_fails_is_rejected():
    class Broken:
        def __len__(self):
            raise RuntimeError("no size")

        def __getitem__(self, i):
            if i == 0:
                return 0xE5
            raise RuntimeError("boom")

    with pytest.raises(TypeError, match="data must be"):
        vovudiza.parse(Broken())


class Interrupting:
    """A sequence whose __len__, __getitem__ or item conversion raises `error`."""

    def __init__(self, error, where):
        self.error, self.where = error, where

    def __len__(self):
        if self.where == "len":
            raise self.error
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        if self.where == "getitem":
            raise self.error
        outer = self

        class Item:
            def __index__(self):
                raise outer.error

        return Item() if self.where == "index" else 0xE5


@pytest.mark.parametrize("where", ["len", "getitem", "index"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
def test_interrupts_and_lack_of_memory_propagate_from_sequences(error, where):
    raised = error("from the sequence")
    with pytest.raises(error) as info:
        vovudiza.parse(Interrupting(raised, where))
    assert info.value is raised
    with pytest.raises(error):
        vovudiza.render("E5", "json", key=Interrupting(raised, where))


@pytest.mark.parametrize(
    "key, error, message",
    [
        ("00" * 15, KelvraError, r"^\[option\.invalid\] key must contain exactly 16 bytes, received 15$"),
        (b"", KelvraError, r"^\[input\.empty\] input must not be empty\nthe key is empty: "),
        ("zz", KelvraError, r"^\[input\.invalid_hex\] "),
        (5, TypeError, r"^key must be a hexadecimal string or bytes-like object$"),
    ],
)
def test_key_errors(key, error, message):
    with pytest.raises(error, match=message):
        vovudiza.parse("E5", key=key)


def test_key_none_and_valid_key():
    assert vovudiza.parse("E5", key=None) == E5_DOCUMENT
    assert vovudiza.parse("E5", key=bytes(16))["security"]["key_supplied"] is True


@pytest.mark.parametrize("flag", [1, 0, None, "yes", 1.0])
def test_include_enrichment_must_be_bool(flag):
    with pytest.raises(TypeError) as info:
        vovudiza.parse("E5", include_enrichment=flag)
    expected_type = "'None' is not" if flag is None else f"'{type(flag).__name__}' object is not"
    assert str(info.value) == f"{expected_type} an instance of 'bool'"
    assert info.value.__notes__ == ["while processing 'include_enrichment'"]


def test_numpy_bool_is_accepted():
    assert vovudiza.parse("E5", include_enrichment=np.bool_(False)) == E5_DOCUMENT
    assert vovudiza.parse("E5", include_enrichment=np.True_) == E5_DOCUMENT


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vovudiza.parse("E5", b"x" * 16), "parse() takes 1 positional arguments but 2 were given"),
        (lambda: vovudiza.parse(), "parse() missing 1 required positional argument: 'data'"),
        (lambda: vovudiza.parse("E5", nope=1), "parse() got an unexpected keyword argument 'nope'"),
        (lambda: vovudiza.parse("E5", data="E5"), "parse() got multiple values for argument 'data'"),
        (lambda: vovudiza.parse_records(), "parse_records() missing 1 required positional argument: 'data'"),
        (lambda: vovudiza.parse_records("04", "05"), "parse_records() takes 1 positional arguments but 2 were given"),
        (
            lambda: vovudiza.parse_application_layer(data="04"),
            "parse_application_layer() got an unexpected keyword argument 'data'",
        ),
    ],
)
def test_binder_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_binder_errors_come_before_conversions():
    # A bad data value is not looked at when the call shape is wrong.
    with pytest.raises(TypeError, match="unexpected keyword"):
        vovudiza.parse(123, nope=1)
    # include_enrichment is checked before data, data before key.
    with pytest.raises(TypeError, match="include_enrichment"):
        vovudiza.parse(123, include_enrichment=1)
    with pytest.raises(TypeError, match="^data must be"):
        vovudiza.parse(123, key=5)


def test_keywords_may_name_every_parameter():
    assert vovudiza.parse(data="E5", key=None, include_enrichment=True) == E5_DOCUMENT


def test_parse_returns_fresh_objects_from_json():
    first = vovudiza.parse("E5")
    first["frame"]["kind"] = "changed"
    assert vovudiza.parse("E5")["frame"]["kind"] == "single_character"


def test_record_functions_agree():
    text = "04 13 E8 03 00 00 02 5A D2 00"
    assert vovudiza.parse_records(text) == json.loads(vovudiza.parse_application_layer(text))
    assert isinstance(vovudiza.parse_application_layer(text), str)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vovudiza.parse_records(b""), KelvraError, r"^\[input\.empty\]"),
        (lambda: vovudiza.parse_application_layer(""), KelvraError, r"^\[input\.empty\]"),
        (lambda: vovudiza.parse_application_layer("0x"), KelvraError, r"^\[input\.invalid_hex\]"),
        (
            lambda: vovudiza.parse_records("04 13 E8 03"),
            KelvraError,
            r"^\[application\.records_invalid\] failed to parse data record at byte offset 0: Insufficient data$",
        ),
        # Meters send a few hundred bytes; far larger input is refused before any decoding.
        (
            lambda: vovudiza.parse_records(bytes(64 * 1024 + 1)),
            KelvraError,
            r"^\[input\.too_large\] application-layer input of 65537 bytes is larger than the limit of 65536 bytes$",
        ),
        (
            lambda: vovudiza.parse_application_layer("2F" * (64 * 1024 + 1)),
            KelvraError,
            r"^\[input\.too_large\] application-layer input of 65537 bytes is larger than the limit of 65536 bytes$",
        ),
        (lambda: vovudiza.parse_records(bytes(64 * 1024 * 1024)), KelvraError, r"^\[input\.too_large\] "),
    ],
)
def test_record_function_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_records_input_at_the_limit_is_decoded():
    assert vovudiza.parse_records(b"\x2f" * (64 * 1024)) == []


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda: vovudiza.parse(""), "input.empty"),
        (lambda: vovudiza.parse("zz"), "input.invalid_hex"),
        (lambda: vovudiza.parse("01 02 03"), "frame.invalid"),
        (lambda: vovudiza.parse("E5", key="00" * 15), "option.invalid"),
        (lambda: vovudiza.render("E5", "nope"), "format.unsupported"),
        (lambda: vovudiza.kelvra_parse("E5", "json", "00"), "option.invalid"),
        (lambda: vovudiza.parse_records("04 13 E8 03"), "application.records_invalid"),
    ],
)
def test_errors_carry_their_code(call, code):
    with pytest.raises(KelvraError) as info:
        call()
    assert info.value.code == code
    # The message keeps its bracketed prefix, so existing text matching still works.
    assert str(info.value).startswith(f"[{code}] ")
    assert info.value.args == (str(info.value),)


def test_parse_application_layer_takes_text_only():
    with pytest.raises(TypeError) as info:
        vovudiza.parse_application_layer(b"\x04")
    assert str(info.value) == "'bytes' object is not an instance of 'str'"
    assert info.value.__notes__ == ["while processing 'data_record'"]


def test_failing_json_import_propagates(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "json", None)
    with pytest.raises(ImportError):
        vovudiza.parse("E5")


def test_reimport_reuses_the_exception_class():
    import importlib
    import sys

    original = sys.modules.pop("vovudiza")
    try:
        fresh = importlib.import_module("vovudiza")
        assert fresh is not original
        assert fresh.KelvraError is original.KelvraError
        with pytest.raises(original.KelvraError):
            fresh.parse("")
    finally:
        sys.modules["vovudiza"] = original
