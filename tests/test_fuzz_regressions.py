"""Hostile inputs at the decoders' limits, and inputs saved by the fuzz targets.

Each one must give a document, a record list or a clean KelvraError, never a
crash; run under tools/test-sanitized they also check memory safety. Inputs that
a fuzz target found go at the end of the tables, with the target in the id.
"""

import json
import re

import pytest

import vovudiza
from frames import format_a, h, wired_long, wireless

KEY = bytes(range(16))
ERROR_TEXT = re.compile(r"^\[[a-z_]+(\.[a-z_]+)+\] \S")

# A full-size wireless frame: L = 255, idle fillers after a no-header CI.
FULL_WIRELESS = wireless(h("78") + h("2F") * 245)
# The same in format A with its second block's CRC broken: the removal stops there and
# the frame, CRCs included, is longer than one L byte can count.
BROKEN_FORMAT_A = bytearray(format_a(FULL_WIRELESS))
BROKEN_FORMAT_A[20] ^= 0x01


def decode(call, *args, **kwargs):
    """The result, or the KelvraError's code after checking the message's form."""
    try:
        result = call(*args, **kwargs)
    except vovudiza.KelvraError as error:
        assert ERROR_TEXT.match(str(error)), str(error)
        return error.args[0][1:].split("]")[0]
    # Whatever came back must be plain JSON data with valid text.
    json.dumps(result, ensure_ascii=False).encode("utf-8")
    return result


@pytest.mark.parametrize(
    "data, key, expected",
    [
        pytest.param(wireless(h("8C 20 2A") * 60 + h("78 04 13 01 00 00 00")), None, "complete", id="deep-ell-i-chain"),
        pytest.param(wireless(h("8C 20 2A") * 3 + h("8C 20")), None, "partial", id="ell-i-chain-cut-short"),
        pytest.param(format_a(FULL_WIRELESS), None, "complete", id="format-a-full-length"),
        pytest.param(bytes(BROKEN_FORMAT_A), None, "frame.invalid", id="format-a-stripped-past-255"),
        pytest.param(format_a(FULL_WIRELESS)[:12] + bytes(500), None, "frame.invalid", id="format-a-512-bytes"),
        pytest.param(wired_long(h("78 0F") + bytes(range(251))), None, "complete", id="wired-full-manufacturer-data"),
        pytest.param(wireless(h("7A 2A 00 20 05 2F")), KEY, "complete", id="mode-5-partial-block-only"),
        pytest.param(wireless(h("7A 2A 00 20 05")), KEY, "security.decryption_failed", id="mode-5-no-payload"),
        pytest.param(wireless(h("7A 2A 00 20 05")), None, "partial", id="mode-5-no-payload-no-key"),
        pytest.param(
            wired_long(h("7A 2A 00 20 05") + bytes(16)),
            KEY,
            "security.decryption_failed",
            id="short-header-wired-no-iv-source",
        ),
        pytest.param(
            wired_long(h("72 78 56 34 12 00 00 01 07 2A 00 20 07") + bytes(16)),
            KEY,
            "security.decryption_failed",
            id="long-header-bad-manufacturer",
        ),
        # A cleartext ELL payload whose CRC does not match: no records, never a failure.
        pytest.param(wireless(h("8D 20 2A 01 02 03 04 55 66 2F 2F")), KEY, "partial", id="ell-ii-with-key"),
        pytest.param(
            wired_long(h("72 AA 56 34 12 2D 2C 01 07 2A 00 00 00")), None, "complete", id="long-header-hex-id"
        ),
        pytest.param(
            wired_long(h("73 AA 56 34 12 01 00 0C 15 01 00 00 00 02 00 00 00")),
            None,
            "partial",
            id="fixed-structure-bad-bcd",
        ),
        pytest.param("68\x00", None, "input.invalid_hex", id="text-nul"),
        pytest.param("-" * 10000, None, "input.empty", id="text-only-separators"),
        pytest.param("\u0085E5\u0085", None, "complete", id="text-next-line-trimmed"),
    ],
)
def test_parse_hostile(data, key, expected):
    result = decode(vovudiza.parse, data, key=key)
    if isinstance(result, dict):
        assert result["decode_state"] == expected
    else:
        assert result == expected


@pytest.mark.parametrize(
    "data, expected",
    [
        pytest.param(h("84") + h("80") * 10 + h("00 13 01 00 00 00"), 1, id="eleven-difes"),
        pytest.param(h("84") + h("80") * 11 + h("00 13 01 00 00 00"), "application.records_invalid", id="twelve-difes"),
        pytest.param(h("04 93") + h("FF") * 12 + h("00 01 00 00 00"), "application.records_invalid", id="vife-chain"),
        pytest.param(h("84") + h("80") * 5, "application.records_invalid", id="dife-chain-unterminated"),
        pytest.param(
            h("04 7C 0A") + b"ABCDEFGHIJ" + h("01 00 00 00"),
            "application.records_invalid",
            id="plain-text-unit-too-long",
        ),
        pytest.param(h("04 7C 04") + b'"\\\x00\x1f' + h("01 00 00 00"), 1, id="plain-text-unit-json-escapes"),
        pytest.param(h("0D FD 11 06 00 1F 7F 22 5C 41"), 1, id="text-json-escapes"),
        pytest.param(h("0D FD 11 03 FF C3 80"), 1, id="text-not-utf8"),
        pytest.param(h("0D 13 F6") + bytes(63) + h("80"), 1, id="binary-64-bytes-most-negative"),
        pytest.param(h("0D 13 F6") + h("FF") * 63 + h("7F"), 1, id="binary-64-bytes-largest"),
        pytest.param(h("0D 13 F6") + bytes(10), "application.records_invalid", id="binary-64-bytes-cut-short"),
        pytest.param(h("0D 13 F7 00"), "application.records_invalid", id="reserved-lvar"),
        pytest.param(h("0C 13 AA BB CC DD"), 1, id="bcd-not-digits"),  # an error value: kind "none"
        pytest.param(h("05 13 00 00 C0 7F"), 1, id="real-nan"),
        pytest.param(h("2F") * 300, 0, id="only-fillers"),
    ],
)
def test_parse_records_hostile(data, expected):
    result = decode(vovudiza.parse_records, data)
    if isinstance(result, list):
        assert len(result) == expected
    else:
        assert result == expected


@pytest.mark.parametrize(
    "data, text",
    [
        (h("0D FD 11 06 00 1F 7F 22 5C 41"), 'A\\"\x7f\x1f\x00'),  # last character first
        (h("0D FD 11 03 FF C3 80"), "\x80\xc3\xff"),  # not UTF-8: read as ISO 8859-1
    ],
)
def test_text_values_survive_json(data, text):
    (record,) = vovudiza.parse_records(data)
    assert record["value"] == {"kind": "text", "value": text}
