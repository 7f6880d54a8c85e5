"""Manufacturer-specific payloads: the bundled formats a Decoder runs, held to the
reference values of real meters' telegrams (tests/data/vectors.json)."""

import json
import math
import re
from pathlib import Path

import pytest

import vovudiza
import vovudiza_decoder
from frames import h, wireless

VECTORS = json.loads((Path(__file__).parent / "data" / "vectors.json").read_text())

# The bundled format that decodes a group of vectors, where its name is not the group's.
FORMAT_OF_GROUP = {
    "izarv2": "prios",
    "qcaloric": "qundis_walkby",
    "qwaterv2": "qundis_walkby",
    "qheatv2": "qundis_walkby",
}

# Telegrams of a group whose values all come from standard records: no manufacturer payload.
STANDARD_ONLY = {
    ("qcaloric", 0), ("qcaloric", 2), ("qcaloric", 3), ("qcaloric", 5), ("qcaloric", 7),
    ("qwaterv2", 0), ("qwaterv2", 2), ("qwaterv2", 3), ("qwaterv2", 4), ("qwaterv2", 5), ("qwaterv2", 6),
    ("qwaterv2", 9), ("qwaterv2", 13), ("qwaterv2", 14), ("qwaterv2", 15),
    ("qheatv2", 0), ("qheatv2", 2), ("qheatv2", 5),
}  # fmt: skip

_NO_VALUE = "0x8000 marks a month without a value: no reading (the reference prints -32768 units)"
_NOT_COUNTING = "FF FF FF: the module was not yet counting, no reading (the reference prints 0)"
_WALKBY_STATUS = "the status of the standard part (TPL status, error-flag record), not of the walk-by block"

# Expected values a format gives differently by a documented choice (docs/readings.md):
# (group, vector index or None for all, expected key) -> why.
DOCUMENTED_CHOICES: dict[tuple[str, int | None, str], str] = {
    ("apatoreitn", None, "season_start_date"): 'the year is not sent: season_start is "--05-01"',
    ("hydrodigit", 3, "June_total_m3"): _NOT_COUNTING,
    ("hydrodigit", 3, "July_total_m3"): _NOT_COUNTING,
    **{
        ("qwaterv2", None, f"volume_delta_{n}_m3"): "water months count 10 litres (the reference scales them as litres)"
        for n in range(2, 14)
    },
    **{("qheatv2", 1, f"energy_delta_{n}_kwh"): _NO_VALUE for n in range(2, 8)},
    **{("qheatv2", 3, f"energy_delta_{n}_kwh"): _NO_VALUE for n in range(2, 13)},
    **{
        ("qheatv2", index, "enhanced_id"): "a standard record, whose value is the number (0x0C47449368204641 "
        "= 884751251699418689), not the reference's hexadecimal text"
        for index in (1, 3, 4)
    },
    **{
        (group, index, "status"): _WALKBY_STATUS
        for group, indices in (
            ("qcaloric", (1, 4)),
            ("qwaterv2", (1, 7, 8, 10, 11, 12, 16, 17)),
            ("qheatv2", (1, 3, 4)),
        )
        for index in indices
    },
}

# Vectors whose payload does not fit its format: a warning and no readings, where the
# reference decoder prints an error text as the status (or, for the two allocator blocks of
# another layout, decodes nothing of them).
WITHOUT_READINGS = {
    ("tsd2", 3): "payload too short for its format",
    ("qcaloric", 6): "payload does not carry its format's marker",
    ("qcaloric", 8): "payload does not carry its format's marker",
}

# Members of the reference output that are not readings: the meter's medium (the
# document's device type says it) and its id (checked against the document's identity).
NOT_READINGS = {"media", "id"}

DATE = re.compile(r"^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2})?)?$")


def format_of(group):
    return FORMAT_OF_GROUP.get(group, group)


def vector_cases():
    return list(_vector_cases())


def _vector_cases():
    for group, vectors in VECTORS.items():
        for index, vector in enumerate(vectors):
            yield pytest.param(group, index, vector, id=f"{group}-{index}")


def decode(vector):
    key = bytes.fromhex(vector["key"]) if vector.get("key") else None
    telegram = vector["telegram"]
    # One reference telegram ends in a stray nibble, which the reference's hex reader drops.
    return vovudiza_decoder.Decoder().parse(telegram[: len(telegram) // 2 * 2], key=key)


def reading_pool(document):
    """(name, kind, value text) of every reading the document gives."""
    pool = []
    payload = document.get("manufacturer_payload")
    if payload:
        pool += [(name, v["kind"], v["value"]) for name, v in payload["readings"].items()]
    # Values of standard records in the same telegram, as the record gives them.
    for record in document["records"]:
        value = record["value"]
        if "value" in value and isinstance(value["value"], str):
            pool.append((None, value["kind"], value["value"]))
    return pool


def same_number(text, expected):
    try:
        value = float(text)
    except ValueError:
        return False
    return math.isclose(round(value, 6), expected, rel_tol=0, abs_tol=5e-7)


@pytest.mark.parametrize(("group", "index", "vector"), vector_cases())
def test_vector_values_appear_among_the_readings(group, index, vector):
    name = format_of(group)
    if name not in vovudiza_decoder.PAYLOAD_FORMATS:
        pytest.skip(f"format {name} is not bundled")
    document = decode(vector)
    payload = document.get("manufacturer_payload")
    if (group, index) in STANDARD_ONLY:
        assert payload is None
        assert not [d for d in document["diagnostics"] if d["code"].startswith("application.manufacturer_payload")]
        return
    if (group, index) in WITHOUT_READINGS:
        assert payload is None
        [warning] = [d for d in document["diagnostics"] if d["code"] == "application.manufacturer_payload_invalid"]
        assert (
            warning["message"]
            == f"manufacturer-specific payload does not fit format {name}: " + (WITHOUT_READINGS[group, index])
        )
        assert document["decode_state"] == "partial"
        return
    assert payload is not None, document["diagnostics"]
    assert payload["format"] == name
    assert "application.manufacturer_payload" in [d["code"] for d in document["diagnostics"]]
    pool = reading_pool(document)
    missing = []
    for key, expected in vector["expected"].items():
        if key in NOT_READINGS or expected is None:
            continue
        if (group, index, key) in DOCUMENTED_CHOICES or (group, None, key) in DOCUMENTED_CHOICES:
            continue
        if isinstance(expected, bool) or not isinstance(expected, (int, float, str)):
            continue
        if isinstance(expected, (int, float)):
            found = any(kind == "decimal" and same_number(text, expected) for _, kind, text in pool)
        elif DATE.match(expected):
            wanted = expected.replace(" ", "T")
            found = any(kind in ("date", "datetime") and text.startswith(wanted) for _, kind, text in pool)
        elif key == "status":
            found = any(reading == "status" and text == expected for reading, _, text in pool)
        else:
            found = any(text == expected for _, kind, text in pool)
        if not found:
            missing.append((key, expected))
    assert not missing, (missing, payload["readings"])
    if "id" in vector["expected"]:
        assert document["meter"]["identity"]["id"].lower() == vector["expected"]["id"].lower()


def test_every_bundled_format_has_a_unique_name():
    names = vovudiza_decoder.PAYLOAD_FORMATS
    assert len(set(names)) == len(names)
    assert all(re.fullmatch(r"[a-z][a-z0-9_]*", name) for name in names)


def bundled_vector(group):
    name = format_of(group)
    if name not in vovudiza_decoder.PAYLOAD_FORMATS:
        pytest.skip(f"format {name} is not bundled")
    return VECTORS[group][0]


def test_parse_of_the_module_runs_no_manufacturer_format():
    for group in VECTORS:
        if format_of(group) in vovudiza_decoder.PAYLOAD_FORMATS:
            telegram = VECTORS[group][0]["telegram"]
            document = vovudiza.parse(telegram)
            assert "manufacturer_payload" not in document
            codes = [d["code"] for d in document["diagnostics"]]
            assert not any(code.startswith("application.manufacturer_payload") for code in codes)


def test_the_diagnostic_names_the_format():
    vector = bundled_vector("izarv2")
    document = decode(vector)
    [diagnostic] = [d for d in document["diagnostics"] if d["code"] == "application.manufacturer_payload"]
    assert diagnostic == {
        "severity": "info",
        "code": "application.manufacturer_payload",
        "layer": "application",
        "message": "manufacturer-specific payload decoded as format prios",
    }


def test_a_telegram_without_a_bundled_format_reads_as_before():
    # A Diehl heat meter with standard records (CI 7A): no format of its maker applies.
    telegram = VECTORS["sharky"][1]["telegram"]
    assert vovudiza_decoder.Decoder().parse(telegram) == vovudiza.parse(telegram)


# --- Diehl PRIOS ------------------------------------------------------------------------

# A SAP meter whose payload decodes with the first published key, one of another maker
# (DME) with its address sent as version, type, id, and a HYD meter for the second key.
PRIOS_SAP = VECTORS["izarv2"][0]["telegram"]
PRIOS_DME = VECTORS["izarv2"][1]["telegram"]
FIRST_PUBLISHED = "39BC8A10E66D83F8"


def readings_of(document):
    return {name: reading["value"] for name, reading in document["manufacturer_payload"]["readings"].items()}


def payload_warning(document):
    [warning] = [d for d in document["diagnostics"] if d["code"] == "application.manufacturer_payload_invalid"]
    return warning["message"]


def test_prios_readings_are_exact_and_in_order():
    document = vovudiza_decoder.Decoder().parse(PRIOS_SAP)
    assert document["manufacturer_payload"]["readings"] == {
        "total_m3": {"kind": "decimal", "value": "3.488"},
        "target_m3": {"kind": "decimal", "value": "3.486"},
        "target_date": {"kind": "date", "value": "2019-09-30"},
        "remaining_battery_life_y": {"kind": "decimal", "value": "14.5"},
        "transmit_period_s": {"kind": "decimal", "value": "8"},
        "status": {"kind": "text", "value": "METER_BLOCKED UNDERFLOW"},
        "prefix": {"kind": "text", "value": "C19UA"},
        "serial_number": {"kind": "text", "value": "145842"},
        "manufacture_year": {"kind": "text", "value": "2019"},
    }
    # The bytes after the CI are the manufacturer's, not a short transport header and records.
    assert document["decode_state"] == "complete"
    assert (document["transport"], document["records"]) == ({}, [])
    assert document["security"] == {
        "payload_protection": "cleartext",
        "decryption_state": "not_applicable",
        "key_supplied": False,
    }
    assert vovudiza.parse(PRIOS_SAP)["transport"]["header_kind"] == "short_tpl"


def test_prios_identity_is_the_meters_own_and_the_link_reading_follows():
    module = vovudiza.parse(PRIOS_DME)["meter"]["identity"]
    meter = vovudiza_decoder.Decoder().parse(PRIOS_DME)["meter"]
    assert meter["identity"] == {
        "source": "application.manufacturer",
        "id": "66236629",
        "manufacturer_code": "DME",
        "version": 0x78,
        "device_type": "Water Meter",
        "device_type_code": 7,
    }
    assert meter["alternate_identities"] == [module]


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({"prios_keys": ()}, "payload is encrypted and no usable key is known"),
        ({"prios_keys": ["0011223344556677"]}, "check value of the payload does not match"),
        ({"prios_keys": [bytes(8), FIRST_PUBLISHED]}, None),
        ({"keys": {"21242472": FIRST_PUBLISHED + "00" * 8}, "prios_keys": ()}, None),
        # The meter's own key is the only one tried.
        ({"keys": {"21242472": "00" * 16}}, "check value of the payload does not match"),
    ],
)
def test_prios_keys_are_a_setting_and_the_meters_own_key_wins(settings, message):
    document = vovudiza_decoder.Decoder(**settings).parse(PRIOS_SAP)
    if message is None:
        assert readings_of(document)["total_m3"] == "3.488"
    else:
        assert "manufacturer_payload" not in document
        assert payload_warning(document) == f"manufacturer-specific payload does not fit format prios: {message}"
        assert document["decode_state"] == "partial"


@pytest.mark.parametrize(
    ("value", "error"),
    [
        (["0011223344"], "[option.invalid] a PRIOS key must contain exactly 8 bytes, received 5"),
        ([bytes(16)], "[option.invalid] a PRIOS key must contain exactly 8 bytes, received 16"),
        ("0011223344556677", None),  # one key, not an iterable of keys
        (7, None),
    ],
)
def test_bad_prios_keys_are_refused_without_showing_them(value, error):
    with pytest.raises((ValueError, TypeError)) as raised:
        vovudiza_decoder.Decoder(prios_keys=value)
    if error is not None:
        assert error in str(raised.value)
    assert "0011223344" not in str(raised.value)


@pytest.mark.parametrize(
    ("cut", "message"),
    [
        (1, "payload too short for its format"),  # 6 to 10 scrambled bytes: no known layout
        (5, "payload too short for its format"),
        (11, "payload too short for its format"),  # only the status bytes are left
    ],
)
def test_a_cut_prios_payload_gives_a_warning_and_no_values(cut, message):
    frame = bytes.fromhex(PRIOS_SAP)
    cut_frame = bytes([frame[0] - cut]) + frame[1 : len(frame) - cut]
    document = vovudiza_decoder.Decoder().parse(cut_frame)
    assert "manufacturer_payload" not in document
    assert payload_warning(document) == f"manufacturer-specific payload does not fit format prios: {message}"
    assert document["meter"]["identity"]["source"] == "link.wireless"


def test_a_prios_payload_of_only_the_total():
    # From a receiver's simulation file: CI A0 and five scrambled bytes.
    document = vovudiza_decoder.Decoder().parse("1344304cf3628920Bc01a0712f03130ceB627a81")
    assert readings_of(document) == {
        "total_m3": "1248.146",
        "remaining_battery_life_y": "7.5",
        "transmit_period_s": "8",
        "status": "MECHANICAL_FRAUD METER_BLOCKED PREV_MECHANICAL_FRAUD",
        "prefix": "C09OA",
        "serial_number": "003763",
        "manufacture_year": "2009",
    }
    assert document["meter"]["identity"]["id"].lower() == "208962f3"


# --- Techem ------------------------------------------------------------------------------


def test_vario451_converts_megajoules_to_kwh_rounded_to_6_decimals():
    document = vovudiza_decoder.Decoder().parse(VECTORS["vario451"][0]["telegram"])
    assert readings_of(document) == {
        "total_energy_consumption_kwh": "6371.666667",
        "current_period_kwh": "2729.444444",
        "previous_period_kwh": "3642.222222",
    }


def with_payload_bytes(telegram, changes):
    frame = bytearray(bytes.fromhex(telegram))
    for offset, value in changes.items():
        frame[11 + offset] = value
    return bytes(frame)


@pytest.mark.parametrize(
    ("changes", "expected"),
    [
        # Billing date 2018-12-31; current 04-27: the next year.
        ({}, {"target_date": "2018-12-31", "meter_date": "2019-04-27"}),
        # Billing month 13 of 2018 is January 2019; month 4 comes before 13: the next year.
        ({1: 0xBF, 2: 0x25}, {"target_date": "2019-01-31", "meter_date": "2019-04-27"}),
        # Current day 0 and month 0 (of 2019, as month 0 comes before 12) roll back to 2018-11-30.
        ({5: 0x00, 6: 0x00}, {"target_date": "2018-12-31", "meter_date": "2018-11-30"}),
    ],
)
def test_mkradio3_dates_roll_over_as_the_meter_counts(changes, expected):
    telegram = with_payload_bytes(VECTORS["mkradio3"][0]["telegram"], changes)
    readings = readings_of(vovudiza_decoder.Decoder().parse(telegram))
    assert {name: readings[name] for name in expected} == expected


@pytest.mark.parametrize(
    ("variant", "expected"),
    [(0x11, "fits"), (0x01, "fits"), (0x0F, "fits"), (0x12, "payload does not carry its format's marker")],
)
def test_fhkvdataiii_variant_byte(variant, expected):
    telegram = with_payload_bytes(VECTORS["fhkvdataiii"][0]["telegram"], {0: variant})
    document = vovudiza_decoder.Decoder().parse(telegram)
    if expected == "fits":
        assert document["manufacturer_payload"]["format"] == "fhkvdataiii"
    else:
        assert payload_warning(document) == f"manufacturer-specific payload does not fit format fhkvdataiii: {expected}"


def test_fhkvdataiii_temperatures_are_signed():
    telegram = with_payload_bytes(VECTORS["fhkvdataiii"][0]["telegram"], {9: 0x38, 10: 0xFF})
    assert readings_of(vovudiza_decoder.Decoder().parse(telegram))["room_temperature_c"] == "-2"


def test_render_and_the_record_table_of_a_decoder_carry_the_payload():
    decoder = vovudiza_decoder.Decoder()
    text = decoder.render(VECTORS["mkradio4"][0]["telegram"], "json")
    assert json.loads(text)["manufacturer_payload"]["readings"]["total_m3"] == {"kind": "decimal", "value": "0.4"}
    assert "manufacturer_payload:" in decoder.render(VECTORS["mkradio4"][0]["telegram"], "yaml")


# --- readings and the record table ----------------------------------------------------------


def test_flat_readings_of_a_decoder_document_carry_the_payloads_readings():
    document = vovudiza_decoder.Decoder().parse(PRIOS_DME)
    assert vovudiza_decoder.readings(document) == {
        "meter_id": "66236629",
        "manufacturer": "DME",
        "device_type": "Water Meter",
        "total_m3": 16.76,
        "target_m3": 11.84,
        "target_date": "2019-11-30",
        "remaining_battery_life_y": 12,
        "transmit_period_s": 8,
        "status": "OK",
    }
    exact = vovudiza_decoder.readings(document, exact=True)
    assert str(exact["total_m3"]) == "16.76"


def test_a_payload_name_a_record_already_gave_gets_a_suffix():
    document = vovudiza_decoder.Decoder().parse(PRIOS_DME)
    document["records"] = vovudiza.parse(wireless(h("78 04 13 E8 03 00 00")))["records"]
    found = vovudiza_decoder.readings(document)
    assert (found["total_m3"], found["total_m3_2"]) == (1, 16.76)


def test_the_record_table_of_a_decoder_has_a_row_per_payload_reading():
    telegrams = [VECTORS["mkradio4"][0]["telegram"], PRIOS_DME]
    rows = vovudiza_decoder.Decoder().decode_table(telegrams).to_pylist()
    columns = vovudiza_decoder.COLUMN_NAMES
    picked = [
        {
            name: row[columns.index(name)]
            for name in ("telegram", "meter_id", "record_index", "value_kind", "value", "value_number", "reading")
        }
        for row in rows
    ]
    assert picked[:3] == [
        {
            "telegram": 0,
            "meter_id": "02410120",
            "record_index": None,
            "value_kind": "decimal",
            "value": "0.4",
            "value_number": 0.4,
            "reading": "total_m3",
        },
        {
            "telegram": 0,
            "meter_id": "02410120",
            "record_index": None,
            "value_kind": "decimal",
            "value": "0.1",
            "value_number": 0.1,
            "reading": "target_m3",
        },
        {
            "telegram": 0,
            "meter_id": "02410120",
            "record_index": None,
            "value_kind": "decimal",
            "value": "0.3",
            "value_number": 0.3,
            "reading": "current_period_m3",
        },
    ]
    assert [(p["telegram"], p["meter_id"], p["reading"], p["value"]) for p in picked[3:]] == [
        (1, "66236629", "total_m3", "16.76"),
        (1, "66236629", "target_m3", "11.84"),
        (1, "66236629", "target_date", "2019-11-30"),
        (1, "66236629", "remaining_battery_life_y", "12"),
        (1, "66236629", "transmit_period_s", "8"),
        (1, "66236629", "status", "OK"),
    ]
    # The module function runs no manufacturer formats: one row without a record.
    assert len(vovudiza_decoder.decode_table(telegrams[:1]).to_pylist()) == 1


def test_the_command_line_gives_the_payloads_readings(tmp_path):
    from command_line import run_cli as run

    status, out, _ = run("--format", "readings", VECTORS["mkradio4"][0]["telegram"])
    assert status == 0
    assert json.loads(out) == {
        "meter_id": "02410120",
        "manufacturer": "TCH",
        "device_type": "Warm Water Meter (30-90°C)",
        "total_m3": 0.4,
        "target_m3": 0.1,
        "current_period_m3": 0.3,
    }
    log = tmp_path / "log.txt"
    log.write_text(VECTORS["mkradio4"][0]["telegram"] + "\n" + VECTORS["tsd2"][1]["telegram"] + "\n")
    status, out, _ = run("--format", "csv", "--file", str(log))
    assert status == 0
    lines = out.splitlines()
    reading = lines[0].split(",").index("reading")
    assert [line.split(",")[reading] for line in lines[1:]] == [
        "total_m3",
        "target_m3",
        "current_period_m3",
        "status",
        "target_date",
    ]


def test_readings_of_a_payload_member_that_is_not_canonical_give_what_they_can():
    document = {
        "manufacturer_payload": {
            "readings": {
                "a_m3": {"kind": "decimal", "value": "."},
                "b_m3": {"kind": "decimal", "value": "-1.50"},
                "c": 5,
                "d": {"kind": "text"},
                "e": {"kind": "date", "value": "2020-01-01"},
            }
        }
    }
    assert vovudiza_decoder.readings(document) == {
        "meter_id": None,
        "manufacturer": None,
        "device_type": None,
        "a_m3": ".",
        "b_m3": -1.5,
        "c": None,
        "d": None,
        "e": "2020-01-01",
    }
    assert vovudiza_decoder.readings({"manufacturer_payload": []}) == vovudiza_decoder.readings({})
