"""Record framing: DIB/VIB boundaries, special functions, the record loop and its failures."""

import pytest

import vovudiza
from frames import h, wired_long


def records(hex_text):
    return vovudiza.parse_records(hex_text)


def failure(hex_text):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse_records(hex_text)
    return info.value.args[0]


def framing(hex_text):
    return [(r["header_hex"], r["data_hex"]) for r in records(hex_text)]


@pytest.mark.parametrize(
    "payload, expected",
    [
        # Filler bytes and reserved special functions form no record.
        ("2F 2F", []),
        ("3F 4F 5F 6F 8F 9F AF BF CF DF EF FF", []),
        ("2F 04 13 E8 03 00 00 2F 01 13 05", [("04 13", "E8 03 00 00"), ("01 13", "05")]),
        # DIFE and VIFE chains belong to the header.
        ("84 01 13 01 00 00 00", [("84 01 13", "01 00 00 00")]),
        ("04 93 22 01 00 00 00", [("04 93 22", "01 00 00 00")]),
        (
            "84 81 81 81 81 81 81 81 81 81 81 01 13 01 00 00 00",
            [("84 81 81 81 81 81 81 81 81 81 81 01 13", "01 00 00 00")],
        ),
        ("01 93 " + "80 " * 9 + "00 07", [("01 93 " + "80 " * 9 + "00", "07")]),
        # Plain-text unit: the length byte and its characters belong to the header.
        ("01 7C 03 61 62 63 07", [("01 7C 03 61 62 63", "07")]),
        # With 0xFC the text comes first and its VIFEs follow it.
        ("01 FC 02 41 42 74 05", [("01 FC 02 41 42 74", "05")]),
        ("01 FC 00 A2 22 07", [("01 FC 00 A2 22", "07")]),
        # No-data codings take no data bytes.
        ("00 13 08 13 01 13 07", [("00 13", ""), ("08 13", ""), ("01 13", "07")]),
        # Variable length: the LVAR byte and what it announces.
        ("0D 13 02 41 42 01 13 07", [("0D 13", "02 41 42"), ("01 13", "07")]),
    ],
)
def test_record_boundaries(payload, expected):
    assert framing(payload) == expected


def test_empty_input_is_refused():
    with pytest.raises(vovudiza.KelvraError, match=r"^\[input\.empty\] input must not be empty$"):
        vovudiza.parse_records(b"")


@pytest.mark.parametrize(
    "payload, storage, tariff, subunit",
    [
        ("04 13 00 00 00 00", 0, 0, 0),
        ("44 13 00 00 00 00", 1, 0, 0),
        ("84 01 13 00 00 00 00", 2, 0, 0),
        ("C4 8F 01 13 00 00 00 00", 63, 0, 0),
        ("84 10 13 00 00 00 00", 0, 1, 0),
        ("84 81 10 13 00 00 00 00", 2, 4, 0),
        ("84 81 40 13 00 00 00 00", 2, 0, 2),
        ("84 40 13 00 00 00 00", 0, 0, 1),
        # All eleven DIFEs: storage bits reach 1 + 4*10 + 3, tariff 2*10 + 1, subunit 10.
        ("C4 " + "FF " * 10 + "7F 13 00 00 00 00", 2**45 - 1, 2**22 - 1, 2**11 - 1),
    ],
)
def test_storage_tariff_subunit(payload, storage, tariff, subunit):
    (r,) = records(payload)
    assert (r["storage_number"], r["tariff"], r["subunit"]) == (storage, tariff, subunit)


@pytest.mark.parametrize(
    "dif, function",
    [
        (0x04, "Instantaneous value"),
        (0x14, "Maximum value"),
        (0x24, "Minimum value"),
        (0x34, "Value during error state"),
    ],
)
def test_function_field(dif, function):
    (r,) = records(bytes([dif, 0x13, 0, 0, 0, 0]))
    assert r["function"] == function


@pytest.mark.parametrize(
    "payload, expected",
    [
        ("7F 7F", [("Global readout request", 1, "7F", "", "none")] * 2),
        ("0F 2F 2F", [("Manufacturer specific", 0, "0F", "2F 2F", "manufacturer_specific")]),
        ("1F", [("More records follow", 0, "1F", "", "manufacturer_specific")]),
        # Everything after 0x0F is its data, even bytes that would fail as a record.
        (
            "01 13 07 0F 04 FF",
            [
                ("Instantaneous value", 0, "01 13", "07", "decimal"),
                ("Manufacturer specific", 0, "0F", "04 FF", "manufacturer_specific"),
            ],
        ),
        (
            "7F 2F 01 13 07",
            [("Global readout request", 1, "7F", "", "none"), ("Instantaneous value", 0, "01 13", "07", "decimal")],
        ),
    ],
)
def test_special_functions(payload, expected):
    got = records(payload)
    assert [
        (r["function"], r["storage_number"], r["header_hex"], r["data_hex"], r["value"]["kind"]) for r in got
    ] == expected
    for r in got:
        if r["header_hex"] in ("7F", "0F", "1F"):
            assert r["data_coding"] == r["function"]
            assert r["quantities"] == []
            assert "unit" not in r
            assert (r["tariff"], r["subunit"]) == (0, 0)


def test_index_counts_records_not_filler():
    got = records("2F 01 13 01 2F 2F 7F 01 13 02")
    assert [r["index"] for r in got] == [0, 1, 2]


@pytest.mark.parametrize(
    "payload, offset, message",
    [
        ("2F 2F 04 13 E8 03 00 00 00", 8, "Data too short"),
        ("04", 0, "Data too short"),
        ("04 13 E8 03", 0, "Insufficient data"),
        ("84", 0, "Data too short"),
        ("84 80 80", 0, "Data too short"),
        ("84 " + "81 " * 10 + "01", 0, "Data too short"),  # eleven DIFEs, then no VIF
        ("84 " + "81 " * 11 + "01 13 00 00 00 00", 0, "Data too long"),
        ("84 " + "81 " * 15, 0, "Data too long"),
        ("04 93", 0, "Data too short"),
        ("04 93 80 80", 0, "Data too short"),
        ("04 93 " + "80 " * 10 + "00 00 00 00 00", 0, "Invalid value information"),
        ("04 93 " + "80 " * 11 + "00", 0, "Invalid value information"),
        ("01 7C", 0, "Data too short"),
        ("01 7C 0A 41 41 41 41 41 41 41 41 41 41 00", 0, "Invalid value information"),
        ("01 7C 03 41 42", 0, "Data too short"),
        ("01 7C 02 41 C1 00", 0, "Invalid value information"),
        # 0xFC: the text is checked first, then the VIFE chain after it.
        ("04 FC 22", 0, "Invalid value information"),
        ("04 FC 02 61 62", 0, "Data too short"),
        ("04 FC", 0, "Data too short"),
        ("04 FC 02 61", 0, "Data too short"),
        ("04 FC 02 61 C1 74 00 00 00 00", 0, "Invalid value information"),
        ("04 FC 01 61 " + "80 " * 10 + "00 00 00 00 00", 0, "Invalid value information"),
        ("04 FC 01 61 80 80", 0, "Data too short"),
        ("01 7D 00", 0, "Invalid value information"),
        ("01 6F 00", 0, "Unimplemented feature: Primary value information unit codes (partial)"),
        # The first failing record ends the loop even when good records follow.
        ("01 13 07 2F 04 13 00 01 13", 4, "Insufficient data"),
    ],
)
def test_failures(payload, offset, message):
    assert failure(payload) == (
        f"[application.records_invalid] failed to parse data record at byte offset {offset}: {message}"
    )


def test_failure_keeps_records_in_document():
    # Document assembly keeps the records decoded before the failure (CI 0x78: no header).
    doc = vovudiza.parse(wired_long(h("78 01 13 07 2F 04 13 E8 03")))
    assert [r["data_hex"] for r in doc["records"]] == ["07"]
    assert "application.record_partial" in [d["code"] for d in doc["diagnostics"]]


# The date VIFs choose a date coding only where the DIF announces that date's length;
# otherwise the DIF's coding and length stand, and the record keeps its date quantity.
@pytest.mark.parametrize(
    "payload, coding, value",
    [
        ("02 6C 21 12", "Date (type G)", {"kind": "date", "value": "2009-02-01"}),
        ("82 00 EC 00 21 12", "Date (type G)", {"kind": "date", "value": "2009-02-01"}),
        ("04 6D 3B 17 EC 0C", "Date and time (type F)", {"kind": "datetime", "value": "2007-12-12T23:59:00"}),
        ("06 6D 3B 3B 17 EC 0C 00", "Date and time (type I)", {"kind": "datetime", "value": "2007-12-12T23:59:59"}),
        ("04 6C 21 12 03 04", "32-bit integer", {"kind": "decimal", "value": "67310113"}),
        ("0E 6D 01 02 03 04 05 06", "12-digit BCD", {"kind": "decimal", "value": "60504030201"}),
        ("02 6D 01 02", "16-bit integer", {"kind": "decimal", "value": "513"}),
        ("06 6C 01 00 00 00 00 00", "48-bit integer", {"kind": "decimal", "value": "1"}),
        ("0D 6C 01 41", "Variable length", {"kind": "text", "value": "A"}),
        ("00 6D", "No data", {"kind": "none"}),
    ],
)
def test_date_vif_never_changes_the_length(payload, coding, value):
    (r,) = records(payload)
    assert r["data_coding"] == coding
    assert r["value"] == value
    assert r["quantities"][0] in ("Time point (date)", "Time point (date and time)")
    assert " ".join(filter(None, [r["header_hex"], r["data_hex"]])) == payload


@pytest.mark.parametrize(
    "payload, data_hex",
    [
        # Type I needs only its five meaningful bytes at the end of the payload.
        ("06 6D 3B 3B 17 EC 0C", "3B 3B 17 EC 0C"),
        ("06 6D 3B 3B 17 EC 0C 00", "3B 3B 17 EC 0C 00"),
    ],
)
def test_type_i_takes_five_bytes_at_the_end(payload, data_hex):
    (r,) = records(payload)
    assert r["data_hex"] == data_hex
    assert r["value"] == {"kind": "datetime", "value": "2007-12-12T23:59:59"}


def test_type_i_with_four_bytes_is_insufficient():
    assert failure("06 6D 3B 3B 17 EC").endswith("offset 0: Insufficient data")


def test_type_i_sixth_byte_belongs_to_the_record():
    got = records("06 6D 3B 3B 17 EC 0C 00 01 13 07")
    assert [r["data_hex"] for r in got] == ["3B 3B 17 EC 0C 00", "07"]


def test_long_run_of_records_is_decoded_in_order():
    payload = bytes([0x01, 0x13, 0x07]) * 2000 + bytes([0x2F]) * 1000 + bytes([0x7F])
    got = vovudiza.parse_records(payload)
    assert len(got) == 2001
    assert got[-1]["index"] == 2000
    assert got[-1]["function"] == "Global readout request"
