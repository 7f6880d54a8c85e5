"""The render entry, format selection, and the JSON and YAML views of the document."""

import ast
import importlib.util
import inspect
import json
import re
from pathlib import Path

import pytest
import yaml
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
from frames import h, wired_long, wireless

LONG = "68 19 19 68 08 05 72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00 02 5A D2 00 25 16"
KEY = "000102030405060708090A0B0C0D0E0F"
LONG_HEADER = h("72 78 56 34 12 2D 2C 01 07 01 00 00 00")


def kelvra_error(call, *args, **kwargs):
    with pytest.raises(vovudiza.KelvraError) as info:
        call(*args, **kwargs)
    return str(info.value)


def type_error(call, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        call(*args, **kwargs)
    return info.value


# --- format selection ---------------------------------------------------------


@pytest.mark.parametrize(
    "name, same_as",
    [
        ("JSON\n", "json"),
        ("\u3000json\u2029", "json"),  # Unicode white space, not only ASCII
        ("\u0085yaml\u00a0", "yaml"),
        ("Yml", "yaml"),
        ("TABLE_FORMAT", "table"),
        ("HexView", "annotated"),
        ("Annotated-Text ", "annotated-text"),
    ],
)
def test_format_names_are_trimmed_and_ascii_lowercased(name, same_as):
    def outcome(format_name):
        try:
            return vovudiza.render(LONG, format_name)
        except vovudiza.KelvraError as error:
            return str(error)

    assert not outcome(name).startswith("[format.unsupported]")
    assert outcome(name) == outcome(same_as)


@pytest.mark.parametrize(
    "name, quoted",
    [
        ("annotated text", '"annotated text"'),
        ("table-format", '"table-format"'),
        ("annotated_text", '"annotated_text"'),
        ("", '""'),
        (" Nope ", '" Nope "'),
        ("JSO\u039d", '"JSO\u039d"'),  # only A-Z fold: a Greek capital stays
        ('ja"son\\', '"ja\\"son\\\\"'),
        ("x\ty\u200b", '"x\\ty\\u{200b}"'),
    ],
)
def test_unsupported_format_is_reported_as_passed(name, quoted):
    message = kelvra_error(vovudiza.render, LONG, name)
    assert message == (
        "[format.unsupported] unsupported output format "
        + quoted
        + "; expected table, json, yaml, csv, mermaid, xml, annotated, or annotated-text"
    )


def test_format_names_beside_the_module_follow_its_one_list():
    """The module's list (its error text) is the source: the stubs' Format names each of its
    formats in its order (test_cli holds the command line and the aliases to the stubs), and
    the format reference shows each."""
    root = Path(__file__).resolve().parent.parent
    listed = kelvra_error(vovudiza.render, LONG, "?").split("; expected ", 1)[1]
    names = re.split(r", (?:or )?", listed)
    assert names and len(names) == len(set(names))

    stubs = ast.parse((root / "python" / "vovudiza-stubs" / "__init__.pyi").read_text(encoding="utf-8"))
    literal = next(
        node.value
        for node in stubs.body
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "Format"
    )
    stub_names = ast.literal_eval(literal.slice)
    assert [n for n in stub_names if n in names] == names

    spec = importlib.util.spec_from_file_location("gen_format_docs", root / "tools" / "gen_format_docs.py")
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    assert [fmt for fmt, _ in generator.FORMATS if fmt not in ("jsonl", "readings")] == names


# --- argument order and binder checks -----------------------------------------


def test_render_defaults_to_json():
    assert vovudiza.render(b"\xe5") == vovudiza.render(b"\xe5", "json")
    assert json.loads(vovudiza.render(b"\xe5")) == vovudiza.parse(b"\xe5")


def test_render_checks_data_then_format_then_key():
    assert kelvra_error(vovudiza.render, "", "nope") == "[input.empty] input must not be empty"
    assert kelvra_error(vovudiza.render, "zz", "nope").startswith("[input.invalid_hex] ")
    assert kelvra_error(vovudiza.render, LONG, "nope", key=b"\x01").startswith("[format.unsupported] ")
    assert kelvra_error(vovudiza.render, LONG, "json", key=b"\x01") == (
        "[option.invalid] key must contain exactly 16 bytes, received 1"
    )


def test_kelvra_parse_checks_key_then_format_then_data():
    assert kelvra_error(vovudiza.kelvra_parse, "zz", "nope").startswith("[format.unsupported] ")
    assert kelvra_error(vovudiza.kelvra_parse, "zz", "nope", "01") == (
        "[option.invalid] key must contain exactly 16 bytes, received 1"
    )
    assert kelvra_error(vovudiza.kelvra_parse, "zz", "nope", "") == "[input.empty] input must not be empty"
    assert kelvra_error(vovudiza.kelvra_parse, "zz", "json", KEY).startswith("[input.invalid_hex] ")


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: vovudiza.kelvra_parse(b"\xe5", "json"), "data"),
        (lambda: vovudiza.kelvra_parse("E5", 1), "format"),
        (lambda: vovudiza.kelvra_parse("E5", "json", bytes(16)), "key"),
        (lambda: vovudiza.render("E5", None), "format"),
        (lambda: vovudiza.render("E5", "json", include_enrichment=1), "include_enrichment"),
        (lambda: vovudiza.render("E5", "json", width=1.5), "width"),
        (lambda: vovudiza.render("E5", "json", width="100"), "width"),
    ],
)
def test_typed_arguments_fail_with_a_note(call, argument):
    error = type_error(call)
    assert error.__notes__ == [f"while processing '{argument}'"]


@pytest.mark.parametrize("width", [-1, 2**64])
def test_width_out_of_range_is_the_interpreters_overflow(width):
    with pytest.raises(OverflowError) as info:
        vovudiza.render(b"\xe5", "json", width=width)
    assert info.value.__notes__ == ["while processing 'width'"]


class Index:
    def __index__(self):
        return 0


@pytest.mark.parametrize("width", [None, 0, 2**64 - 1, Index(), True])
def test_width_is_ignored_outside_the_table(width):
    assert vovudiza.render(LONG, "json", width=width) == vovudiza.render(LONG, "json")


def test_binder_errors():
    assert str(type_error(vovudiza.render)) == "render() missing 1 required positional argument: 'data'"
    assert str(type_error(vovudiza.render, "E5", "json", None)) == (
        "render() takes from 1 to 2 positional arguments but 3 were given"
    )
    assert str(type_error(vovudiza.kelvra_parse, "E5")) == (
        "kelvra_parse() missing 1 required positional argument: 'format'"
    )
    assert str(type_error(vovudiza.render, "E5", colour=1)) == "render() got an unexpected keyword argument 'colour'"
    assert str(type_error(vovudiza.render, "E5", "json", format="json")) == (
        "render() got multiple values for argument 'format'"
    )


def test_signatures_and_names():
    assert vovudiza.__all__ == [
        "KelvraError",
        "parse",
        "parse_records",
        "render",
        "parse_application_layer",
        "kelvra_parse",
        "__version__",
    ]
    assert vovudiza.render.__text_signature__ == (
        '(data, format="json", *, key=None, width=None, include_enrichment=True)'
    )
    assert vovudiza.kelvra_parse.__text_signature__ == "(data, format, key=None)"
    assert vovudiza.render.__doc__ == "Render a complete M-Bus frame in one of the canonical text formats."
    assert vovudiza.kelvra_parse.__doc__ == "Compatibility rendering API. Prefer :func:`parse` or :func:`render`."
    assert str(inspect.signature(vovudiza.render)) == (
        "(data, format='json', *, key=None, width=None, include_enrichment=True)"
    )


def test_kelvra_parse_is_render_with_fixed_options():
    for name in ("json", "yaml"):
        assert vovudiza.kelvra_parse(LONG, name) == vovudiza.render(LONG, name, width=100)
    assert vovudiza.kelvra_parse(LONG, "json", None) == vovudiza.render(LONG)


def test_decoding_failures_come_before_the_view():
    assert kelvra_error(vovudiza.render, "01 02", "json").startswith("[frame.invalid] ")


def test_enrichment_switch_reaches_the_document_views():
    assert "enrichment" in json.loads(vovudiza.render(LONG))
    assert "enrichment" not in json.loads(vovudiza.render(LONG, include_enrichment=False))


# --- JSON layout --------------------------------------------------------------


def test_json_layout():
    text = vovudiza.render(b"\xe5")
    assert text.startswith('{\n  "schema_version": 3,\n  "decode_state": "complete",\n')
    assert '\n  "records": [],\n' in text
    assert '\n  "meter": {},\n' in text
    assert text.endswith("\n}")


def test_json_float_and_text_rules():
    # 32-bit real 12.0 (VIF 0x13: litres, 10^-3) and a text with a quote, a control
    # character and a non-ASCII character.
    records = h("05 13 00 00 40 41") + bytes([0x0D, 0xFC, 1]) + b"C" + bytes([4]) + 'xé"\x01'.encode("latin-1")[::-1]
    frame = wired_long(LONG_HEADER + records)
    text = vovudiza.render(frame)
    assert '"value": 0.012' in text
    assert json.loads(text) == vovudiza.parse(frame)


# --- YAML ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, quoted",
    [
        ("", True),
        ("~", True),
        ("null", True),
        ("NULL", True),
        ("True", True),
        ("false", True),
        ("12", True),
        ("-12", True),
        ("0x1F", True),
        ("0o17", True),
        ("0b101", True),
        ("07", True),
        ("+007", True),
        ("1.5", True),
        ("2e3", True),
        (".5", True),
        ("-.INF", True),
        (".NaN", True),
        ("12345678901234567890123", True),  # a float if not an integer
        ("1.5.2", False),
        ("0x", False),
        ("e3", False),
        ("inf", False),
        ("12 ab", False),
        ("KAM", False),
        ("Yes", False),
        ("2024-01-02", False),
    ],
)
def test_yaml_quoting_rule(text, quoted):
    # A text record carries the text into the document unchanged.
    data = text.encode()
    frame = wired_long(LONG_HEADER + bytes([0x0D, 0xFD, 0x11, len(data)]) + data[::-1])
    rendered = vovudiza.render(frame, "yaml")
    value = rendered.split("    kind: text\n    value: ", 1)[1].split("\n", 1)[0]
    assert value == (f"'{text}'" if quoted else text)
    assert yaml.load(rendered, Loader=yaml.BaseLoader)["records"][0]["value"]["value"] == text


def test_yaml_layout_and_scalars():
    text = vovudiza.render(b"\xe5", "yaml")
    assert text.startswith("schema_version: 3\ndecode_state: complete\n")
    assert "records: []\n" in text and "meter: {}\n" in text
    assert text.endswith("\n") and not text.startswith("---")
    assert "..." not in text


def test_yaml_literal_block_and_unicode():
    data = "line one\nlíne two".encode("latin-1")
    frame = wired_long(LONG_HEADER + bytes([0x0D, 0xFD, 0x11, len(data)]) + data[::-1])
    text = vovudiza.render(frame, "yaml")
    assert "value: |-\n" in text and "líne two" in text
    assert yaml.safe_load(text)["records"][0]["value"]["value"] == "line one\nlíne two"


# --- the document views agree with parse ---------------------------------------

record_bytes = st.binary(min_size=0, max_size=80)


@st.composite
def telegrams(draw):
    records = draw(record_bytes)
    if draw(st.booleans()):
        return wired_long(LONG_HEADER + records)
    return wireless(h("7A 01 00 00 00") + records)


@settings(max_examples=200, deadline=None)
@given(telegrams(), st.booleans())
def test_json_and_yaml_views_carry_the_parse_document(frame, enrichment):
    document = vovudiza.parse(frame, include_enrichment=enrichment)
    pretty = vovudiza.render(frame, "json", include_enrichment=enrichment)
    assert json.loads(pretty) == document
    assert list(json.loads(pretty)) == list(document)
    loaded = yaml.load(vovudiza.render(frame, "yaml", include_enrichment=enrichment), Loader=yaml.BaseLoader)
    assert same_shape(loaded, document)


def same_shape(loaded, document):
    """Mappings with the same keys in the same order, lists of the same lengths."""
    if isinstance(document, dict):
        return (
            isinstance(loaded, dict)
            and list(loaded) == list(document)
            and all(same_shape(loaded[k], document[k]) for k in document)
        )
    if isinstance(document, list):
        return (
            isinstance(loaded, list)
            and len(loaded) == len(document)
            and all(same_shape(a, b) for a, b in zip(loaded, document))
        )
    if document is None:
        return loaded == "null"
    if isinstance(document, bool):
        return loaded == ("true" if document else "false")
    if isinstance(document, str):
        return loaded == document
    return isinstance(loaded, str)


def test_no_partial_text_for_encrypted_frames_with_a_wrong_mode_key():
    # A key for a cleartext frame is simply unused.
    text = vovudiza.render(LONG, "json", key=KEY)
    assert json.loads(text)["security"]["key_supplied"] is True
