"""Data field decoding: integers, BCD, reals, text, dates and the variable-length classes."""

import struct

import pytest

import vovudiza
from frames import aes_cbc, h, wired_long


def value(hex_text):
    (r,) = vovudiza.parse_records(hex_text)
    return r["value"]


def decimal(hex_text):
    v = value(hex_text)
    assert v["kind"] == "decimal"
    return v["value"]


def failure_message(hex_text):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse_records(hex_text)
    return info.value.args[0].split(": ", 1)[1]


# VIF 0x16 is volume with exponent 0, so the decimal text is the plain number.
@pytest.mark.parametrize(
    "payload, expected",
    [
        ("01 16 FF", "-1"),
        ("01 16 7F", "127"),
        ("02 16 00 80", "-32768"),
        ("02 16 FF 7F", "32767"),
        ("03 16 00 00 80", "-8388608"),
        ("03 16 FF FF FF", "-1"),
        ("04 16 E8 03 00 00", "1000"),
        ("04 16 FF FF FF FF", "-1"),
        ("06 16 FF FF FF FF FF 7F", "140737488355327"),
        ("06 16 00 00 00 00 00 80", "-140737488355328"),
        ("07 16 00 00 00 00 00 00 00 80", "-9223372036854775808"),
        ("07 16 FF FF FF FF FF FF FF 7F", "9223372036854775807"),
        ("07 16 FF FF FF FF FF FF FF FF", "-1"),
    ],
)
def test_integers(payload, expected):
    assert decimal(payload) == expected


@pytest.mark.parametrize(
    "payload, expected",
    [
        ("09 16 42", "42"),
        ("09 16 F5", "-5"),
        ("09 16 F0", "0"),  # negative zero is zero
        ("0A 16 34 F2", "-234"),
        ("0A 16 99 99", "9999"),
        ("0B 16 56 34 12", "123456"),
        ("0C 16 12 34 56 78", "78563412"),
        ("0C 16 78 56 34 F2", "-2345678"),
        ("0E 16 90 78 56 34 12 99", "991234567890"),
        ("0E 16 99 99 99 99 99 F9", "-99999999999"),
    ],
)
def test_bcd(payload, expected):
    assert decimal(payload) == expected


# A digit A to F (other than the sign nibble) is a meter's error value: the record keeps its
# length and bytes, has no number, and the next record is read after it.
@pytest.mark.parametrize(
    "payload",
    [
        "09 16 9A",
        "09 16 A1",
        "0A 16 F0 F0",
        "0A 16 0F 00",
        "0C 16 00 00 00 E0",
        "0C 16 FF FF FF FF",
        "0D 16 C2 1A 00",
        "0D 16 D1 FB",
        "0E 16 00 00 00 00 00 AF",
    ],
)
def test_invalid_bcd_digit_keeps_the_record(payload):
    first, second = vovudiza.parse_records(payload + " 01 16 07")
    header, data = payload[:5], payload[6:]
    assert first["value"] == {"kind": "none"}
    assert (first["header_hex"], first["data_hex"]) == (header, data)
    assert first["data_coding"] in ("2-digit BCD", "4-digit BCD", "8-digit BCD", "12-digit BCD", "Variable length")
    assert second["value"] == {"kind": "decimal", "value": "7"}


# BCD is held exactly, so long variable-length BCD keeps every digit.
@pytest.mark.parametrize(
    "payload, expected",
    [
        ("0D 16 C0", "0"),
        ("0D 16 C1 42", "42"),
        ("0D 16 C9 99 99 99 99 99 99 99 99 99", "999999999999999999"),
        ("0D 16 C9 01 00 00 00 00 00 00 00 10", "100000000000000001"),
        ("0D 16 C8 21 43 65 87 09 21 43 65", "6543210987654321"),
        ("0D 16 D2 34 12", "-1234"),
        ("0D 16 D0", "0"),
        ("0D 16 D2 34 F2", "234"),  # an F nibble on top flips the negative class back
        ("0D 16 C2 34 F2", "-234"),
        ("0D 16 C9 99 99 99 99 99 99 99 99 F9", "-99999999999999999"),
        ("0D 13 C9 01 00 00 00 00 00 00 00 10", "100000000000000.001"),
    ],
)
def test_variable_length_bcd_is_exact(payload, expected):
    assert decimal(payload) == expected


@pytest.mark.parametrize(
    "payload, expected",
    [
        ("0D 16 E0", "0"),
        ("0D 16 E1 FF", "-1"),
        ("0D 16 E1 7F", "127"),
        ("0D 16 E9 00 00 00 00 00 00 00 00 01", str(2**64)),
        ("0D 16 EF" + " FF" * 15, "-1"),
        ("0D 16 EF" + " FF" * 14 + " 7F", str(2**119 - 1)),
        ("0D 16 F0" + " 00" * 15 + " 80", str(-(2**127))),
        ("0D 16 F4" + " FF" * 31 + " 7F", str(2**255 - 1)),
        ("0D 16 F5" + " 00" * 47 + " 80", str(-(2**383))),
        ("0D 16 F6" + " FF" * 63 + " 7F", str(2**511 - 1)),
        ("0D 16 F6" + " 00" * 63 + " 80", str(-(2**511))),
        ("0D 16 F6" + " FF" * 64, "-1"),
        ("0D 13 F6" + " 00" * 63 + " 80", str(-(2**511))[:-3] + "." + str(2**511)[-3:]),
    ],
)
def test_variable_length_binary_is_exact(payload, expected):
    assert decimal(payload) == expected


@pytest.mark.parametrize(
    "lvar, length",
    [
        (0xE0, 0),
        (0xE5, 5),
        (0xEF, 15),
        (0xF0, 16),
        (0xF1, 20),
        (0xF2, 24),
        (0xF3, 28),
        (0xF4, 32),
        (0xF5, 48),
        (0xF6, 64),
        (0xC9, 9),
        (0xD9, 9),
        (0x00, 0),
        (0xBF, 191),
    ],
)
def test_variable_length_sizes(lvar, length):
    payload = bytes([0x0D, 0x16, lvar]) + bytes([0x11]) * length + bytes([0x01, 0x16, 0x07])
    first, second = vovudiza.parse_records(payload)
    assert len(first["data_hex"].split()) == length + 1
    assert second["data_hex"] == "07"
    with pytest.raises(vovudiza.KelvraError, match="Insufficient data"):
        vovudiza.parse_records(payload[: 3 + length - 1] if length else payload[:2])


@pytest.mark.parametrize("lvar", [0xCA, 0xCF, 0xDA, 0xDF, 0xF7, 0xFF])
def test_reserved_variable_length_values(lvar):
    payload = bytes([0x0D, 0x16, lvar]) + bytes(80)
    assert failure_message(payload) == "Unimplemented feature: Variable length parsing for reserved length values"


@pytest.mark.parametrize(
    "payload, expected",
    [
        ("0D 16 00", ""),
        ("0D 16 03 41 42 43", "CBA"),
        ("0D 16 02 A9 C3", "é"),  # valid UTF-8 once reversed
        ("0D 16 01 FF", "ÿ"),  # otherwise ISO 8859-1
        ("0D 16 02 C3 41", "AÃ"),
        ("0D 16 03 0A 09 41", "A\t\n"),  # control characters are kept
        ("0D 16 04 80 98 9F F0", "😀"),
        ("0D 16 03 80 A0 ED", "í\xa0\x80"),  # an encoded surrogate is not UTF-8
        ("0D 16 02 22 5C", '\\"'),
    ],
)
def test_text(payload, expected):
    assert value(payload) == {"kind": "text", "value": expected}


@pytest.mark.parametrize("payload", ["0D 16", "0D 16 01", "0D 16 03 41 42", "0D 16 C2 01", "0D 16 F6 00"])
def test_variable_length_insufficient(payload):
    assert failure_message(payload) == "Insufficient data"


def real_payload(number, vif=0x16):
    return bytes([0x05, vif]) + struct.pack("<f", number)


@pytest.mark.parametrize(
    "data, expected",
    [
        ("00 00 C8 41", 25.0),
        ("00 00 80 BF", -1.0),
        ("CD CC CC 3D", 0.10000000149011612),
        ("00 00 00 00", 0.0),
        ("01 00 00 00", 1.401298464324817e-45),
        ("00 00 C0 7F", "nan"),
        ("00 00 80 7F", "positive_infinity"),
        ("00 00 80 FF", "negative_infinity"),
    ],
)
def test_reals(data, expected):
    assert value("05 16 " + data) == {"kind": "float", "value": expected}


# Reals carry the VIF's scale like integers do: litres stay litres.
@pytest.mark.parametrize(
    "vif_and_vifes, number, expected",
    [
        ("13", 1.0, 0.001),
        ("13", 1500.0, 1.5),
        ("17", 2.5, 25.0),
        ("06", 2.0, 2000.0),
        ("5A", 215.0, 21.5),
        ("93 78", 1.0, 0.002),  # additive correction of 10^-3 after scaling
        ("93 7B", -1.0, 0.999),
        ("13", float("nan"), "nan"),
        ("13", float("-inf"), "negative_infinity"),
        ("93 7B", float("inf"), "positive_infinity"),
    ],
)
def test_reals_are_scaled(vif_and_vifes, number, expected):
    payload = bytes([0x05]) + h(vif_and_vifes) + struct.pack("<f", number)
    assert value(payload) == {"kind": "float", "value": expected}


@pytest.mark.parametrize(
    "payload, expected",
    [
        ("02 6C 21 12", "2009-02-01"),
        ("02 6C 00 12", {"day": "every", "month": "February", "year": 2008}),
        ("02 6C FF FF", {"day": 31, "month": "invalid", "year": "every"}),
        ("02 6C 3F 1D", {"day": 31, "month": "invalid", "year": 2009}),
        ("02 6C DF F2", "2126-02-31"),  # no calendar check
        ("04 6D 3B 17 EC 0C", "2007-12-12T23:59:00"),
        ("04 6D 00 00 1F 01", "2000-01-31T00:00:00"),
        ("04 6D FB F7 EC 0C", "2007-12-12T23:59:00"),  # invalid and summer-time bits are ignored
        ("04 6D 3D 19 EC 0C", "2007-12-12T25:61:00"),
        ("04 6D 00 00 00 00", {"day": "every", "hour": 0, "minute": 0, "month": "invalid", "year": 2000}),
        ("04 6D 00 00 00 01", {"day": "every", "hour": 0, "minute": 0, "month": "January", "year": 2000}),
        ("04 6D FF FF FF FF", {"day": 31, "hour": "every", "minute": "every", "month": "invalid", "year": "every"}),
        ("06 6D 3B 3B 17 EC 0C 00", "2007-12-12T23:59:59"),
        ("06 6D 05 04 03 02 01 FF", "2000-01-02T03:04:05"),
        ("06 6D 3F 3B 17 EC 0C 00", "2007-12-12T23:59:00"),  # wildcard second reads as :00
        (
            "06 6D 3B 3B 1F EC 0C 00",
            {"day": 12, "hour": "every", "minute": 59, "month": "December", "second": 59, "year": 2007},
        ),
        (
            "06 6D 3F 3F 1F 00 00 00",
            {"day": "every", "hour": "every", "minute": "every", "month": "invalid", "second": "every", "year": 2000},
        ),
    ],
)
def test_dates(payload, expected):
    v = value(payload)
    assert v["kind"] == ("date" if payload.startswith("02") else "datetime")
    assert v["value"] == expected
    if isinstance(expected, dict):
        assert list(v["value"]) == sorted(expected)


# High-byte-first BCD is reachable only through a decrypted CI 0x76 long header.
KEY = bytes(range(16))
ACCESS = 0x2A
IV = h("2D 2C 78 56 34 12 01 07") + bytes([ACCESS]) * 8


def decrypted_records(plain, ci):
    ident = h("12 34 56 78") if ci == 0x76 else h("78 56 34 12")
    plain = plain + b"\x2f" * (-len(plain) % 16)
    body = aes_cbc(KEY, IV, plain)
    header = bytes([ci]) + ident + h("2D 2C 01 07") + bytes([ACCESS, 0x00]) + h("20 05")
    doc = vovudiza.parse(wired_long(header + body), key=KEY)
    return [r["value"].get("value") for r in doc["records"]]


# A digit above 9 gives a record without a value, hence [None].
@pytest.mark.parametrize(
    "record, low_first, high_first",
    [
        ("0C 16 12 34 56 78", ["78563412"], ["12345678"]),
        ("0A 16 F2 34", [None], ["-234"]),  # the sign nibble sits in the most significant byte
        ("0A 16 34 F2", ["-234"], [None]),
        ("0D 16 C9 10 00 00 00 00 00 00 00 01", ["10000000000000010"], ["100000000000000001"]),
        ("0D 16 D2 12 34", ["-3412"], ["-1234"]),
        ("04 16 01 00 00 00", ["1"], ["1"]),  # integers are always low byte first
        ("0D 16 E2 01 00", ["1"], ["1"]),
    ],
)
def test_high_byte_first_applies_to_bcd_only(record, low_first, high_first):
    assert decrypted_records(h(record), 0x72) == low_first
    assert decrypted_records(h(record), 0x76) == high_first
