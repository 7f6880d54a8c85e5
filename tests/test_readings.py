"""Named readings: the naming table (held equal to docs/readings.md), names and exact values
of standard records, and the reading column of the record table."""

import json
import re
from decimal import Decimal
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
import vovudiza_decoder
from frames import aes_cbc, h, wired_long, wireless

DOCS = Path(__file__).resolve().parent.parent / "docs" / "readings.md"
LONG_HEADER = "72 78 56 34 12 2D 2C 01 04 01 00 00 00"
NAME = re.compile(r"[a-z0-9]+(_[a-z0-9]+)*")
# Records of many quantities, scales, functions, storages, tariffs and sub-units.
RECORD_PARTS = [
    h(x)
    for x in (
        "04 13 40 E2 01 00",
        "44 13 10 D7 01 00",
        "84 01 13 02 00 00 00",
        "04 03 E8 03 00 00",
        "04 07 E9 03 00 00",
        "04 0E 12 00 00 00",
        "84 10 06 05 00 00 00",
        "C4 40 06 64 00 00 00",
        "04 86 3C 07 00 00 00",
        "04 93 3B 15 00 00 00",
        "05 2B 00 00 48 42",
        "14 2B 10 27 00 00",
        "24 2E 10 27 00 00",
        "02 5B 46 00",
        "02 5F 3C 00",
        "02 61 E8 03",
        "02 65 0C FE",
        "04 3B 78 01 00 00",
        "02 42 01 00",
        "02 4B 07 00",
        "0B 6E 12 34 56",
        "4B 6E 00 01 00",
        "02 20 20 1C",
        "02 24 11 00",
        "01 21 05",
        "01 23 02",
        "32 22 03 00",
        "01 74 3C",
        "01 75 02",
        "02 FD 48 E6 00",
        "02 FD 59 20 03",
        "02 FB 2D 10 00",
        "02 FB 1A 77 01",
        "02 6C 1F 33",
        "42 6C 1F 33",
        "04 6D 1E 0C 79 23",
        "0C 78 78 56 34 12",
        "01 FD 71 C4",
        "02 FB 0C 07 00",
        "01 93 FF 03",
        "04 9B 3D 10 00 00 00",
        "0E 13 12 34 56 78 90 12",
        "02 FD 17 04 00",
        "04 13 FF FF FF FF",
        "0C 13 99 99 99 F9",
        "07 13 FF FF FF FF FF FF FF 7F",
        "04 A4 70 11 00 00 00",
    )
]


def readings_of(records, exact=False, header=LONG_HEADER):
    document = vovudiza.parse(wired_long(h(header + " " + records)))
    return vovudiza_decoder.readings(document, exact=exact)


def named(records, **options):
    """The readings without the identity members."""
    found = readings_of(records, **options)
    return {k: v for k, v in found.items() if k not in ("meter_id", "manufacturer", "device_type")}


def docs_table():
    text = DOCS.read_text(encoding="utf-8")
    section = text.split("## Naming table", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| ")][1:]
    cells = [[c.strip().strip("`") for c in line.strip("|").split("|")] for line in rows]
    return [tuple("" if c == "–" else c for c in row) for row in cells]


def test_docs_table_is_the_code_table():
    assert docs_table() == [tuple(row) for row in vovudiza_decoder.READING_NAMES]


def test_table_names_are_plain_and_rows_distinct():
    keys = set()
    for quantity, direction, unit, *names, word, _factor in vovudiza_decoder.READING_NAMES:
        assert all(NAME.fullmatch(n) for n in names), names
        assert word == "" or NAME.fullmatch(word)
        assert (quantity, direction, unit) not in keys or quantity.startswith("Time point")
        keys.add((quantity, direction, unit))


@pytest.mark.parametrize(
    ("records", "expected"),
    [
        # volume at storage 0 and 1 with its date: the usual water meter
        (
            "04 13 40 E2 01 00 44 13 10 D7 01 00 42 6C 1F 33",
            {"total_m3": 123.456, "target_m3": 120.592, "target_date": "2024-03-31"},
        ),
        # storage 2 and 17 carry their number; a date-time of storage 0
        (
            "84 01 13 01 00 00 00 C4 08 13 02 00 00 00 04 6D 1E 0C 79 23",
            {"target_2_m3": 0.001, "target_17_m3": 0.002, "meter_datetime": "2019-03-25T12:30"},
        ),
        # Wh and kWh scales into kWh, tariff, sub-unit, backward energy
        (
            "04 03 E8 03 00 00 84 10 06 05 00 00 00 C4 40 06 64 00 00 00 04 86 3C 07 00 00 00",
            {
                "total_energy_consumption_kwh": 1,
                "total_energy_consumption_tariff_1_kwh": 5,
                "target_subunit1_kwh": 100,
                "total_energy_production_kwh": 7,
            },
        ),
        # power W into kW, maximum, flow and return temperatures, difference in K
        (
            "05 2B 00 00 48 42 14 2B 10 27 00 00 02 5B 46 00 02 5F 3C 00 02 61 E8 03",
            {
                "power_kw": 0.05,
                "max_power_kw": 10,
                "flow_temperature_c": 70,
                "return_temperature_c": 60,
                "temperature_difference_k": 10,
            },
        ),
        # volume flow in m3/h and m3/min (× 60), external temperature below zero
        (
            "04 3B 78 01 00 00 02 42 01 00 02 65 0C FE",
            {"volume_flow_m3h": 0.376, "volume_flow_m3h_2": 0.0006, "external_temperature_c": -5},
        ),
        # heat cost allocator units at storage 0, 1 and 17 (BCD)
        (
            "0B 6E 12 34 56 4B 6E 00 01 00 CB 08 6E 05 00 00",
            {
                "current_consumption_hca": 563412,
                "consumption_at_set_date_hca": 100,
                "consumption_at_set_date_17_hca": 5,
            },
        ),
        # on time: seconds into hours, exact when it ends, 6 decimals when it does not; days × 24
        (
            "02 20 20 1C 02 24 11 00 01 23 02 32 22 03 00",
            {"on_time_h": 2, "operating_time_h": 0.004722, "on_time_h_2": 48, "on_time_at_error_h": 3},
        ),
        # during error: the date; actuality duration in seconds
        ("32 6C 1F 33 01 74 3C", {"error_date": "2024-03-31", "actuality_duration_s": 60}),
        # texts and the error flags; a record no row names keeps its own unit
        (
            "0C 78 78 56 34 12 02 FD 17 04 00 01 FD 71 C4",
            {"fabrication_no": "12345678", "error_flags": 4, "rf_power_level_dbm": -60},
        ),
        # real values at the shortest decimal of the 32-bit value
        ("05 5B 00 00 AC 41 05 5F CD CC CC 3D", {"flow_temperature_c": 21.5, "return_temperature_c": 0.1}),
        # no data: the name with None
        ("00 13", {"total_m3": None}),
    ],
)
def test_names_and_values(records, expected):
    assert named(records) == expected


def test_exact_values_are_decimals():
    found = named("04 13 40 E2 01 00 02 24 11 00 42 6C 1F 33", exact=True)
    assert found == {
        "total_m3": Decimal("123.456"),
        "operating_time_h": Decimal("0.004722"),
        "target_date": "2024-03-31",
    }
    assert all(type(v) is Decimal for k, v in found.items() if k != "target_date")


def test_identity_members_come_first_and_json_works():
    found = readings_of("04 13 40 E2 01 00")
    assert list(found)[:3] == ["meter_id", "manufacturer", "device_type"]
    assert found["meter_id"] == "12345678" and found["manufacturer"] == "KAM"
    assert json.loads(json.dumps(found)) == found


@pytest.mark.parametrize("ci", [0x72, 0x76])
def test_records_are_read_in_the_byte_order_of_the_document(ci):
    # BCD is high byte first only in a decrypted payload after CI 0x76, as parse reads it
    key, access = bytes(range(16)), 0x2A
    iv = h("2D 2C 78 56 34 12 01 07") + bytes([access]) * 8
    ident = h("12 34 56 78") if ci == 0x76 else h("78 56 34 12")
    plain = h("2F 2F 0C 13 12 34 56 78 0C 13 12 34 56 78")
    body = aes_cbc(key, iv, plain + b"\x2f" * (-len(plain) % 16))
    header = bytes([ci]) + ident + h("2D 2C 01 07") + bytes([access, 0x00]) + h("20 05")
    document = vovudiza.parse(wired_long(header + body), key=key)
    expected = Decimal(document["records"][0]["value"]["value"])
    assert expected == (Decimal("12345.678") if ci == 0x76 else Decimal("78563.412"))
    assert vovudiza_decoder.readings(document, exact=True)["total_m3"] == expected
    # the same records in clear after CI 0x76 are low byte first
    clear = vovudiza.parse(wired_long(h("76 12 34 56 78 2C 2D 01 04 01 00 00 00 0C 13 12 34 56 78")))
    assert vovudiza_decoder.readings(clear, exact=True)["total_m3"] == Decimal("78563.412")


def test_special_functions_have_no_reading():
    document = vovudiza.parse(wired_long(h(LONG_HEADER + " 04 13 01 00 00 00 0F 01 02 03")))
    assert vovudiza_decoder.record_reading_names(document) == ["total_m3", None]
    assert named("04 13 01 00 00 00 0F 01 02 03") == {"total_m3": 0.001}


def test_reserved_member_names_get_a_suffix():
    # FD 0A: a manufacturer record
    assert named("01 FD 0A 05") == {"manufacturer_2": 5}


def test_record_table_reading_column_matches_record_names():
    frames = [
        wired_long(h(LONG_HEADER + " 04 13 40 E2 01 00 04 13 41 E2 01 00 0F 01")),
        wireless(h("7A 2A 00 00 00 04 13 40 E2 01 00 44 13 10 D7 01 00 42 6C 1F 33")),
        b"\x00",
    ]
    table = vovudiza_decoder.decode_table(frames)
    column = table.column_names.index("reading")
    rows = table.to_pylist()
    for telegram, frame in enumerate(frames[:2]):
        names = vovudiza_decoder.record_reading_names(vovudiza.parse(frame))
        assert [r[column] for r in rows if r[0] == telegram] == names
    assert [r[column] for r in rows if r[0] == 2] == [None]
    assert vovudiza_decoder.record_reading_names(vovudiza.parse(frames[0])) == ["total_m3", "total_m3_2", None]


def test_decoder_documents_give_the_same_readings():
    frame = wireless(h("7A 2A 00 00 00 04 13 40 E2 01 00 44 13 10 D7 01 00 42 6C 1F 33"))
    decoder = vovudiza_decoder.Decoder()
    assert vovudiza_decoder.readings(decoder.parse(frame)) == vovudiza_decoder.readings(vovudiza.parse(frame))


@pytest.mark.parametrize(
    "document",
    [
        {},
        {"records": "no list"},
        {"meter": {"identity": {"id": 5}}, "records": [None, 1, {}, {"header_hex": "zz", "data_hex": ""}]},
        {"records": [{"header_hex": "04", "data_hex": ""}, {"header_hex": "04 13", "data_hex": "01"}]},
        {"raw": {"payload_hex": 7}, "records": [{"header_hex": "0", "data_hex": "1"}]},
    ],
)
def test_documents_that_are_not_canonical_give_what_they_can(document):
    found = vovudiza_decoder.readings(document)
    assert found["meter_id"] is None and found["manufacturer"] is None
    assert all(NAME.fullmatch(k) for k in found)
    assert len(vovudiza_decoder.record_reading_names(document)) == (
        len(document["records"]) if isinstance(document.get("records"), list) else 0
    )


def test_argument_errors():
    with pytest.raises(TypeError):
        vovudiza_decoder.readings([])
    with pytest.raises(TypeError):
        vovudiza_decoder.readings({}, exact="yes")
    with pytest.raises(TypeError):
        vovudiza_decoder.readings()


def test_parse_output_is_unchanged_by_readings():
    document = vovudiza.parse(wired_long(h(LONG_HEADER + " 04 13 40 E2 01 00")))
    before = json.dumps(document)
    vovudiza_decoder.readings(document, exact=True)
    assert json.dumps(document) == before


def test_command_line_readings_format_gives_one_object_per_telegram(tmp_path):
    from command_line import run_cli

    water = "23442D2C785634121B167A2A000000041340E20100441310D70100426C1F3302FD170000"
    wired = wired_long(h(LONG_HEADER + " 04 13 40 E2 01 00")).hex().upper()
    log = tmp_path / "receiver.log"
    log.write_text(f"2024-03-05T12:00:00Z {water}\n# a comment\nzz broken\n{wired}\n")
    status, out, err = run_cli("--format", "readings", "--file", str(log))
    assert status == 0 and "line 3" in err  # a junk line is reported, not a failure
    lines = out.splitlines()
    objects = [json.loads(line) for line in lines]
    assert [o["total_m3"] for o in objects] == [123.456, 123.456]
    assert objects[0]["target_date"] == "2024-03-31" and objects[1]["meter_id"] == "12345678"
    assert objects[0]["timestamp"] == "2024-03-05T12:00:00Z" and list(objects[0])[0] == "timestamp"
    assert "timestamp" not in objects[1]


def _factor(quantities, unit):
    """(multiply, divide) of the row that names a record; None for a point in time."""
    for quantity, _direction, record_unit, *_names, word, factor in vovudiza_decoder.READING_NAMES:
        if quantities and quantity == quantities[0] and record_unit in (unit or "", ""):
            top, _, bottom = factor.partition("/")
            return None if word in ("date", "datetime") else (Decimal(top), Decimal(bottom or 1))
    return Decimal(1), Decimal(1)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(RECORD_PARTS), min_size=1, max_size=12), st.binary(max_size=24))
def test_exact_readings_are_the_record_values_in_the_row_unit(parts, tail):
    document = vovudiza.parse(wired_long(h(LONG_HEADER) + b"".join(parts) + tail))
    names = vovudiza_decoder.record_reading_names(document)
    exact = vovudiza_decoder.readings(document, exact=True)
    given_names = [n for n in names if n is not None]
    assert len(set(given_names)) == len(given_names) and all(NAME.fullmatch(n) for n in given_names)
    assert set(given_names) <= set(exact)
    for record, name in zip(document["records"], names):
        value = record.get("value", {})
        if name is None or value.get("kind") != "decimal":
            continue
        factor = _factor(record["quantities"], record.get("unit"))
        if factor is None:  # a date or date-time record that holds a number has no reading value
            assert exact[name] is None
            continue
        if isinstance(exact[name], str):  # ids and versions are texts of the record's value
            assert exact[name] == value["value"]
            continue
        multiply, divide = factor
        want = Decimal(value["value"]) * multiply / divide
        got = exact[name]
        if divide == 1 or got == want:
            assert got == want, (record, name)
        else:
            assert abs(got - want) <= Decimal("0.0000005"), (record, name)


def test_manufacturer_readings_follow_the_records():
    vectors = json.loads((Path(__file__).resolve().parent / "data" / "vectors.json").read_text())
    vector = vectors["izarv2"][0]
    document = vovudiza_decoder.Decoder().parse(vector["telegram"])
    if "manufacturer_payload" not in document:
        pytest.skip("the prios format is not bundled")
    found = vovudiza_decoder.readings(document)
    for name in ("total_m3", "target_m3", "target_date", "status"):
        assert found[name] == vector["expected"][name]
    assert found["meter_id"] == document["meter"]["identity"]["id"]


def test_manufacturer_readings_share_the_unique_names():
    document = {
        "records": [{"header_hex": "04 13", "data_hex": "E8 03 00 00"}],
        "manufacturer_payload": {
            "format": "made by hand",
            "readings": {
                "total_m3": {"kind": "decimal", "value": "1.5"},
                "status": {"kind": "text", "value": "OK"},
                "meter_id": {"kind": "text", "value": "x"},
                "odd": {"kind": "decimal", "value": "not a number"},
                "empty": {"kind": "none"},
            },
        },
    }
    assert vovudiza_decoder.readings(document) == {
        "meter_id": None,
        "manufacturer": None,
        "device_type": None,
        "total_m3": 1,
        "total_m3_2": 1.5,
        "status": "OK",
        "meter_id_2": "x",
        "odd": "not a number",
        "empty": None,
    }
    assert vovudiza_decoder.readings(document, exact=True)["total_m3_2"] == Decimal("1.5")
    assert vovudiza_decoder.record_reading_names(document) == ["total_m3"]
