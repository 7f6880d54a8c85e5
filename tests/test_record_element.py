"""The record element: keys and order, decimal texts, quantity texts and unit texts."""

import json

import pytest

import vovudiza

KEYS = [
    "index",
    "function",
    "storage_number",
    "tariff",
    "subunit",
    "quantities",
    "value",
    "unit",
    "data_coding",
    "header_hex",
    "data_hex",
]


def element(hex_text):
    (r,) = vovudiza.parse_records(hex_text)
    return r


def test_volume_element_exactly():
    r = element("04 13 E8 03 00 00")
    assert r == {
        "index": 0,
        "function": "Instantaneous value",
        "storage_number": 0,
        "tariff": 0,
        "subunit": 0,
        "quantities": ["Volume"],
        "value": {"kind": "decimal", "value": "1"},
        "unit": "m3",
        "data_coding": "32-bit integer",
        "header_hex": "04 13",
        "data_hex": "E8 03 00 00",
    }
    assert list(r) == KEYS
    assert list(r["value"]) == ["kind", "value"]


def test_global_readout_element_exactly():
    r = element("7F")
    assert r == {
        "index": 0,
        "function": "Global readout request",
        "storage_number": 1,
        "tariff": 0,
        "subunit": 0,
        "quantities": [],
        "value": {"kind": "none"},
        "data_coding": "Global readout request",
        "header_hex": "7F",
        "data_hex": "",
    }
    assert list(r) == [k for k in KEYS if k != "unit"]


def test_application_layer_text_is_compact_json():
    text = vovudiza.parse_application_layer("04 13 E8 03 00 00 01 FD 1A 01")
    assert text == (
        '[{"index":0,"function":"Instantaneous value","storage_number":0,"tariff":0,"subunit":0,'
        '"quantities":["Volume"],"value":{"kind":"decimal","value":"1"},"unit":"m3",'
        '"data_coding":"32-bit integer","header_hex":"04 13","data_hex":"E8 03 00 00"},'
        '{"index":1,"function":"Instantaneous value","storage_number":0,"tariff":0,"subunit":0,'
        '"quantities":["Digital output","Binary"],"value":{"kind":"decimal","value":"1"},'
        '"data_coding":"8-bit integer","header_hex":"01 FD 1A","data_hex":"01"}]'
    )
    assert json.loads(text) == vovudiza.parse_records("04 13 E8 03 00 00 01 FD 1A 01")


@pytest.mark.parametrize(
    "payload, kind, has_unit",
    [
        ("00 13", "none", True),
        ("08 13", "none", True),
        ("01 7B 05", "decimal", False),
        ("0D 13 03 41 42 43", "text", True),
        ("0F 01 02", "manufacturer_specific", False),
        ("1F", "manufacturer_specific", False),
        ("02 6C 21 12", "date", False),
        ("05 13 00 00 80 3F", "float", True),
    ],
)
def test_value_kinds_and_unit_presence(payload, kind, has_unit):
    r = element(payload)
    assert r["value"]["kind"] == kind
    assert ("value" in r["value"]) == (kind not in ("none", "manufacturer_specific"))
    assert ("unit" in r) == has_unit
    assert list(r) == [k for k in KEYS if k != "unit" or has_unit]


# (DIF, VIF and VIFEs) + data: the VIB fixes exponent and additive correction.
@pytest.mark.parametrize(
    "payload, expected",
    [
        ("04 13 E8 03 00 00", "1"),
        ("04 13 2A 00 00 00", "0.042"),
        ("04 13 00 00 00 00", "0"),
        ("02 13 00 80", "-32.768"),
        ("02 15 FF 00", "25.5"),
        ("01 17 FB", "-50"),
        ("01 17 00", "0"),
        ("01 07 01", "10000"),
        ("01 48 01", "0.000000001"),
        ("01 48 FF", "-0.000000001"),
        ("02 93 70 01 00", "0.000000001"),
        ("04 13 10 27 00 00", "10"),
        ("04 13 F0 D8 FF FF", "-10"),
        ("07 13 00 00 00 00 00 00 00 80", "-9223372036854775.808"),
        ("07 13 FF FF FF FF FF FF FF 7F", "9223372036854775.807"),
        ("0E 13 99 99 99 99 99 99", "999999999.999"),
        # Additive correction 10^k, added exactly, also across zero.
        ("04 93 78 E8 03 00 00", "1.001"),
        ("04 93 78 FF FF FF FF", "0"),
        ("04 93 78 E8 FF FF FF", "-0.023"),
        ("04 93 7B FF FF FF FF", "0.999"),
        ("02 96 7B E7 03", "1000"),
        ("02 96 7B 18 FC", "-999"),
        ("01 96 7B FF", "0"),
        ("01 96 7B FE", "-1"),
        ("01 97 78 05", "50.001"),
        ("01 97 78 FB", "-49.999"),
        ("01 97 7B 00", "1"),
        ("0A 93 7A 99 F9", "-0.899"),
        ("0C 93 7A 99 99 99 F9", "-9999.899"),
    ],
)
def test_decimal_text(payload, expected):
    assert element(payload)["value"] == {"kind": "decimal", "value": expected}


@pytest.mark.parametrize(
    "payload, quantities",
    [
        ("01 13 00", ["Volume"]),
        ("02 5A 00 00", ["Flow temperature"]),
        ("01 FD 71 00", ["RF power level"]),
        ("01 93 3A 00", ["Volume", "VIF contains uncorrected unit or value"]),
        ("01 93 3F 00", ["Volume", "OBIS declaration"]),
        ("01 93 FC 05 00", ["Volume", "Between phases L1 L2"]),
        ("01 93 FC 08 00", ["Volume", "At quadrant1"]),
        ("01 93 FC 11 00", ["Volume", "Data presented with type C"]),
        ("01 93 7F 00", ["Volume", "Next VIFE and data of this block are manufacturer specific"]),
        ("01 6E 00", ["Dimensionless HCA"]),
        ("01 FD 31 00", ["Data container for wireless M-Bus protocol"]),
        ("01 FB 2A 00", ["Phase U-to-U"]),
        ("01 FB 2B 00", ["Phase U-to-I"]),
        ("01 FB 23 00", ["Phase I-to-U"]),
        ("02 6C 21 12", ["Time point (date)"]),
        ("04 6D 3B 17 EC 0C", ["Time point (date and time)"]),
        ("01 FD 1A 00", ["Digital output", "Binary"]),
        ("01 FD 0E 00", ["Metrology firmware version"]),
        ("01 FD 08 00", ["Unique message identification or access number"]),
        ("01 93 FC 10 00", ["Volume", "Accumulation of absolute value both positive and negative contribution"]),
        ("01 7C 01 41 00", ["Plain text"]),
        ("01 7F 00", ["Manufacturer specific"]),
        ("01 7B 00", []),
    ],
)
def test_quantity_texts(payload, quantities):
    assert element(payload)["quantities"] == quantities


@pytest.mark.parametrize(
    "payload, unit",
    [
        ("01 13 00", "m3"),
        ("01 03 00", "W.h"),
        ("01 3B 00", "m3.h-1"),
        ("01 93 22 00", "m3.h-1"),
        ("01 30 00", "J.h-1"),
        ("01 93 30 00", "m3.W-1.h-1"),
        ("01 FB 20 00", "[ft_i]3"),
        ("01 5A 00", "Cel"),
        ("01 93 27 00", "m³revolution⁻¹"),
        ("01 FB 02 00", "W (reactive)h"),
        ("01 FD 1C 00", "Symbols⁻¹"),
        ("01 FB 68 00", "HCAUnit"),
        ("01 FD 71 00", "dBmW"),
        ("01 FD 00 00", "$ (local)"),
        # A plain-text unit stays in the header; the unit is its text, reversed as sent.
        ("01 7C 02 68 6B 00", "kh"),
        ("01 7C 00 00", None),
    ],
)
def test_unit_texts(payload, unit):
    assert element(payload).get("unit") == unit


def test_plain_text_characters_stay_in_the_header():
    r = element("01 7C 03 61 62 63 07")
    assert r["header_hex"] == "01 7C 03 61 62 63"
    assert r["quantities"] == ["Plain text"]
    assert r["unit"] == "cba"
