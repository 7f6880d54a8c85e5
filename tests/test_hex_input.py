"""Strict hexadecimal text: compact pairs or one byte per token."""

import pytest

import vovudiza
from vovudiza import KelvraError


def raw(text):
    return vovudiza.parse(text)["raw"]["original_frame_hex"]


@pytest.mark.parametrize(
    "text",
    [
        "10 5b fe 59 16",
        "10:5B:FE:59:16",
        "10-5b-fe-59-16",
        "0x10 0x5B 0xFE 0x59 0x16",
        "0X10\t5B\nFE\r59\x0c16",
        " 105BFE5916 \n",
        "105bFe5916",
        "10 - 5B :: FE   59\t\t16",
        "\u3000\u00a0105BFE5916\u2029\u0085",
        "\x0b105BFE5916\x0b",
    ],
)
def test_accepted_forms(text):
    assert raw(text) == "105BFE5916"


@pytest.mark.parametrize(
    "text, position, detail",
    [
        ("123", 2, "compact hexadecimal input must contain an even number of digits"),
        ("  123", 2, "compact hexadecimal input must contain an even number of digits"),
        ("0x680A", 0, 'expected a complete byte token, found "0x680A"'),
        ("680 A", 0, 'expected a complete byte token, found "680"'),
        ("68 0A 1", 6, 'expected a complete byte token, found "1"'),
        ("é 68", 0, 'expected a complete byte token, found "é"'),
        ("68 é", 3, 'expected a complete byte token, found "é"'),
        ("68,0A", 0, 'expected a complete byte token, found "68,0A"'),
        ("68\x0b0A", 0, 'expected a complete byte token, found "68\\u{b}0A"'),
        ('68 "x\\', 3, 'expected a complete byte token, found "\\"x\\\\"'),
        ("68 a\x00b", 3, 'expected a complete byte token, found "a\\0b"'),
        ("68 0x", 3, 'expected a complete byte token, found "0x"'),
        ("0xzz 68", 0, 'expected a complete byte token, found "0xzz"'),
        ("68 0x0x", 3, 'expected a complete byte token, found "0x0x"'),
        ("68 \u00e9\u0301", 3, 'expected a complete byte token, found "\u00e9\u0301"'),
        ("68 \x7f", 3, 'expected a complete byte token, found "\\u{7f}"'),
        # Every Unicode "other" or separator character but the space is escaped; printable text is kept.
        ("68\u00a00A", 0, 'expected a complete byte token, found "68\\u{a0}0A"'),
        ("68 a\u3000b", 3, 'expected a complete byte token, found "a\\u{3000}b"'),
        ("68 \u2066x\u2069", 3, 'expected a complete byte token, found "\\u{2066}x\\u{2069}"'),
        ("68 \ue000", 3, 'expected a complete byte token, found "\\u{e000}"'),
        ("68 \u0378", 3, 'expected a complete byte token, found "\\u{378}"'),
        ("68 \U000e0001", 3, 'expected a complete byte token, found "\\u{e0001}"'),
        ("68 \U0010ffff", 3, 'expected a complete byte token, found "\\u{10ffff}"'),
        ("68 \u65e5\U0001f600", 3, 'expected a complete byte token, found "\u65e5\U0001f600"'),
        # Only the first 32 characters of a long token are quoted, "…" marks the rest.
        ("68 " + "g" * 32, 3, 'expected a complete byte token, found "' + "g" * 32 + '"'),
        ("68 " + "g" * 33, 3, 'expected a complete byte token, found "' + "g" * 32 + '"\u2026'),
        ("\u200b" * 1_000_000, 0, 'expected a complete byte token, found "' + "\\u{200b}" * 32 + '"\u2026'),
        ("68 " + "\x00" * 40, 3, 'expected a complete byte token, found "' + "\\0" * 32 + '"\u2026'),
    ],
)
def test_invalid_hex(text, position, detail):
    with pytest.raises(KelvraError) as info:
        vovudiza.parse(text)
    assert str(info.value) == f"[input.invalid_hex] invalid hexadecimal input at character {position}: {detail}"


def test_first_failing_token_ends_the_parse():
    with pytest.raises(KelvraError, match='at character 3: .*"zz"$'):
        vovudiza.parse("68 zz yy")


@pytest.mark.parametrize("text", ["--", ":", " - ", "", " \t\n", "\u3000"])
def test_separators_only_are_empty(text):
    with pytest.raises(KelvraError, match=r"^\[input\.empty\] input must not be empty$"):
        vovudiza.parse(text)


def test_long_text_input():
    frame = "68 03 03 68 73 FE 50 C1 16"
    assert vovudiza.parse(frame * 1)["frame"]["kind"] == "long"
    # A large token-form text is handled in one pass and fails at the right place.
    text = "00 " * 100000 + "g"
    with pytest.raises(KelvraError, match="at character 300000: "):
        vovudiza.parse(text)
