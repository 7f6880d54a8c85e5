"""Readings of real meters: plain-text units, wrong keys, key text, BCD error values,
hexadecimal ids and wireless frames whose L field is 0xE5.

The duration units are in the primary VIF table of test_value_information.
"""

import csv
import io
import json

import pytest

import vovudiza
from frames import aes_cbc, h, wired_long, wireless

KEY = bytes(range(16))
WRONG_KEY = bytes(range(1, 17))
ACCESS = 0x2A
# Mode-5 IV of the default link header: manufacturer, id low pair first, version, type, access number x8.
LINK_IV = h("2D 2C 78 56 34 12 01 07") + bytes([ACCESS]) * 8
PLAIN = h("2F 2F 0C 13 78 56 34 12 2F 2F 2F 2F 2F 2F 2F 2F")

# A room sensor's humidity: text "HR%" (written reversed), VIFE x10^-2, then 0x1522.
ROOM_SENSOR_HUMIDITY = "02 FC 03 48 52 25 74 22 15"


def encrypt(key, data):
    return aes_cbc(key, LINK_IV, data)


def mode5_frame(body):
    return wireless(bytes([0x7A, ACCESS, 0x00]) + h("20 05") + bytes(body))


def test_plain_text_unit_comes_before_its_vifes():
    (record,) = vovudiza.parse_records(ROOM_SENSOR_HUMIDITY)
    assert record["header_hex"] == "02 FC 03 48 52 25 74"
    assert record["data_hex"] == "22 15"
    assert record["quantities"] == ["Plain text"]
    assert record["unit"] == "%RH"  # the text as the meter means it: reversed
    assert record["value"] == {"kind": "decimal", "value": "54.1"}


def test_plain_text_record_in_a_telegram_is_followed_by_the_next_record():
    doc = vovudiza.parse(wireless(h("78" + ROOM_SENSOR_HUMIDITY + "02 65 C2 08")))
    assert [r["header_hex"] for r in doc["records"]] == ["02 FC 03 48 52 25 74", "02 65"]
    assert [r["value"]["value"] for r in doc["records"]] == ["54.1", "22.42"]
    assert doc["diagnostics"] == []


KEY_MISMATCH = {
    "severity": "warning",
    "code": "security.key_mismatch",
    "layer": "security",
    "message": "decrypted payload does not start with 2F 2F; the key is probably wrong",
}


@pytest.mark.parametrize(
    "body, key, mismatch, decode_state",
    [
        pytest.param(encrypt(KEY, PLAIN), KEY, False, "complete", id="right-key"),
        pytest.param(encrypt(WRONG_KEY, PLAIN), KEY, True, None, id="wrong-key"),
        # Under one block nothing is decrypted: bytes without the filler are still flagged,
        # and a warning that only hints leaves a cleanly decoded document complete.
        pytest.param(h("0C 13 78 56 34 12"), KEY, True, "complete", id="no-filler-records-fine"),
        pytest.param(h("2F 2F 2F 2F 2F"), KEY, False, "complete", id="filler-only"),
        pytest.param(h("2F"), KEY, True, "complete", id="single-filler-byte"),
    ],
)
def test_wrong_key_is_flagged_after_the_unverified_note(body, key, mismatch, decode_state):
    doc = vovudiza.parse(mode5_frame(body), key=key)
    assert doc["security"]["decryption_state"] == "decrypted_unverified"
    codes = [d["code"] for d in doc["diagnostics"]]
    assert codes[0] == "security.decrypted_unverified"
    if mismatch:
        assert doc["diagnostics"][1] == KEY_MISMATCH
        assert codes.count("security.key_mismatch") == 1
    else:
        assert "security.key_mismatch" not in codes
    if decode_state is not None:
        assert doc["decode_state"] == decode_state


def test_key_mismatch_keeps_the_records():
    doc = vovudiza.parse(mode5_frame(h("0C 13 78 56 34 12")), key=KEY)
    assert [r["value"]["value"] for r in doc["records"]] == ["12345.678"]


def test_key_mismatch_only_for_decrypted_payloads():
    cleartext = wireless(h("78 0C 13 78 56 34 12"))
    for doc in (vovudiza.parse(cleartext, key=KEY), vovudiza.parse(mode5_frame(PLAIN))):
        assert "security.key_mismatch" not in [d["code"] for d in doc["diagnostics"]]


HIDDEN = "expected a complete byte token (key text not shown)"
INVALID_HEX = "[input.invalid_hex] invalid hexadecimal input at character {}: {}"


@pytest.mark.parametrize(
    "key, message",
    [
        ("zz", INVALID_HEX.format(0, HIDDEN)),
        ("0x00 0x11 0xg2", INVALID_HEX.format(10, HIDDEN)),
        ("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE F", INVALID_HEX.format(45, HIDDEN)),
        ("s3cr3t-k3y", INVALID_HEX.format(0, HIDDEN)),
        ("00 11\u00a022", INVALID_HEX.format(3, HIDDEN)),
        # Messages that quote nothing stay as they are.
        ("001", INVALID_HEX.format(2, "compact hexadecimal input must contain an even number of digits")),
        (" - ", "[input.empty] input must not be empty"),
        ("00" * 15, "[option.invalid] key must contain exactly 16 bytes, received 15"),
    ],
)
def test_key_text_is_never_quoted(key, message):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse("E5", key=key)
    assert str(info.value) == message
    for token in key.split():
        if len(token) > 1:
            assert token not in str(info.value)


def test_data_text_still_quotes_its_token():
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse("68 zz")
    assert str(info.value) == INVALID_HEX.format(3, 'expected a complete byte token, found "zz"')


# --- BCD error values ---------------------------------------------------------------------

# A heat meter whose power and volume flow carry the error value BD EB DD (DD): digits A-F.
HEAT_METER_WITH_ERROR_VALUES = h(
    "68 68 68 68 08 00 72 51 39 49 44 93 15 2F 04 A1 70 00 00 0C 06 00 00 00 00 8C 10 06 00 00 00 00 "
    "8C 20 13 00 00 00 00 0C 13 00 00 00 00 3C 2B BD EB DD DD 3B 3B BD EB DD 0A 5A 27 02 0A 5E 26 02 "
    "0A 62 01 00 0A 27 30 07 04 6D 09 0D CD 13 4C 06 00 00 00 00 4C 13 00 00 00 00 CC 10 06 00 00 00 00 "
    "CC 20 13 00 00 00 00 42 6C BF 15 40 16"
)


def csv_row(frame):
    (row,) = csv.DictReader(io.StringIO(vovudiza.render(frame, "csv")))
    return row


def value_invalid(data_hex, offset):
    return {
        "severity": "warning",
        "code": "application.value_invalid",
        "layer": "application",
        "message": f"invalid BCD digits in data field {data_hex} (an error value)",
        "offset_start": offset,
    }


def test_bcd_error_values_keep_every_record():
    doc = vovudiza.parse(HEAT_METER_WITH_ERROR_VALUES)
    records = doc["records"]
    assert len(records) == 16
    errors = [r for r in records if r["value"]["kind"] == "none"]
    assert [(r["quantities"], r["function"], r["data_hex"]) for r in errors] == [
        (["Power"], "Value during error state", "BD EB DD DD"),
        (["Volume flow"], "Value during error state", "BD EB DD"),
    ]
    assert doc["diagnostics"] == [value_invalid("BD EB DD DD", 26), value_invalid("BD EB DD", 32)]
    assert doc["decode_state"] == "partial"
    readings = {r["quantities"][0]: (r["value"].get("value"), r.get("unit")) for r in records[6:10]}
    assert readings == {
        "Flow temperature": ("22.7", "Cel"),
        "Return temperature": ("22.6", "Cel"),
        "Temperature difference": ("0.1", "K"),
        "Operating time": ("730", "d"),
    }
    assert records[15]["value"] == {"kind": "date", "value": "2013-05-31"}


def test_bcd_error_values_in_every_view():
    table = vovudiza.render(HEAT_METER_WITH_ERROR_VALUES, "table", width=100)
    assert "│ 4   │ Power: Invalid BCD value    │" in table
    assert "partial decode" in table
    csv = csv_row(HEAT_METER_WITH_ERROR_VALUES)
    assert (csv["record_4_value_type"], csv["record_4_value"], csv["record_4_unit"]) == (
        "none",
        "Invalid BCD value",
        "W",
    )
    assert csv["record_count"] == "16"
    assert 'R4["Power: Invalid BCD value"]' in vovudiza.render(HEAT_METER_WITH_ERROR_VALUES, "mermaid")
    # The legacy XML block keeps function, unit and quantity, without a Value.
    xml = vovudiza.render(HEAT_METER_WITH_ERROR_VALUES, "xml")
    assert xml.count("<DataRecord id=") == 16
    assert (
        '    <DataRecord id="4">\n        <Function>Value during error state</Function>\n'
        "        <StorageNumber>0</StorageNumber>\n        <Unit>W</Unit>\n"
        "        <Quantity>Power</Quantity>\n    </DataRecord>\n"
    ) in xml
    segments = json.loads(vovudiza.render(HEAT_METER_WITH_ERROR_VALUES, "annotated"))["segments"]
    data = [s["detail"] for s in segments if s["kind"] == "data_payload"]
    assert len(data) == 16 and data[4:7] == ["Invalid BCD value", "Invalid BCD value", "227"]


def test_records_functions_keep_bcd_error_values():
    records = vovudiza.parse_records("3C 2B BD EB DD DD 0A 5A 27 02")
    assert [r["value"] for r in records] == [{"kind": "none"}, {"kind": "decimal", "value": "22.7"}]
    assert records[0]["data_hex"] == "BD EB DD DD"


# --- plain-text units ---------------------------------------------------------------------


def test_plain_text_unit_in_every_view():
    frame = wireless(h("78" + ROOM_SENSOR_HUMIDITY))
    (record,) = vovudiza.parse(frame)["records"]
    assert (record["value"]["value"], record["unit"]) == ("54.1", "%RH")
    assert "Plain text: 54.1 %RH" in vovudiza.render(frame, "table", width=100)
    assert csv_row(frame)["record_0_unit"] == "%RH"
    assert "Plain text: 54.1 %RH" in vovudiza.render(frame, "mermaid")
    assert json.loads(vovudiza.render(frame, "json"))["records"][0]["unit"] == "%RH"


def test_plain_text_unit_is_escaped_in_json_and_yaml():
    (record,) = vovudiza.parse_records("01 7C 03 22 5C 41 07")  # reversed: A \ "
    assert record["unit"] == 'A\\"'
    assert 'unit: A\\"' in vovudiza.render(wireless(h("78 01 7C 03 22 5C 41 07")), "yaml")


# --- hexadecimal identification numbers ---------------------------------------------------

HEX_ID = h("9C 58 24 21")  # printed by the meter as 2124589C


def test_hexadecimal_link_id_is_decoded():
    doc = vovudiza.parse(wireless(h("78 0C 13 78 56 34 12"), ident=HEX_ID))
    assert doc["meter"]["identity"]["id"] == "2124589C"
    assert doc["records"][0]["value"]["value"] == "12345.678"
    assert doc["diagnostics"] == [
        {
            "severity": "warning",
            "code": "link.id_not_bcd",
            "layer": "link",
            "message": "identification number 2124589C is not BCD; shown as hexadecimal digits",
        }
    ]
    assert doc["decode_state"] == "complete"


@pytest.mark.parametrize(
    "ident, text", [(h("0A 00 00 00"), "0000000A"), (h("FF FF FF FF"), "FFFFFFFF"), (h("00 00 00 F0"), "F0000000")]
)
def test_hexadecimal_ids_in_the_views(ident, text):
    frame = wireless(h("78 0C 13 78 56 34 12"), ident=ident)
    assert vovudiza.parse(frame)["meter"]["identity"]["id"] == text
    assert f"<Id>{text}</Id>" in vovudiza.render(frame, "xml")
    assert csv_row(frame)["meter_id"] == text
    assert f"│ Meter                    │ {text}" in vovudiza.render(frame, "table", width=100)


def hex_id_mode5_frame(long_header):
    iv = h("2D 2C") + HEX_ID + h("01 07") + bytes([ACCESS]) * 8
    cipher = aes_cbc(KEY, iv, PLAIN)
    if long_header:
        return wired_long(h("72") + HEX_ID + h("2D 2C 01 07") + bytes([ACCESS, 0x00]) + h("10 05") + cipher)
    return wireless(bytes([0x7A, ACCESS, 0x00]) + h("10 05") + cipher, ident=HEX_ID)


@pytest.mark.parametrize("long_header, code", [(False, "link.id_not_bcd"), (True, "application.id_not_bcd")])
def test_mode5_iv_takes_a_hexadecimal_id_as_received(long_header, code):
    doc = vovudiza.parse(hex_id_mode5_frame(long_header), key=KEY)
    assert doc["meter"]["identity"]["id"] == "2124589C"
    assert [r["value"]["value"] for r in doc["records"]] == ["12345.678"]
    codes = [d["code"] for d in doc["diagnostics"]]
    assert codes[0] == code and "security.key_mismatch" not in codes


# --- E5 at the start ----------------------------------------------------------------------

# L field 0xE5: 229 bytes follow; CI 0x78 and 73 volume records.
E5_WIRELESS = wireless(h("78") + h("01 13 07") * 73)


def test_wireless_frame_whose_l_field_is_e5():
    assert E5_WIRELESS[0] == 0xE5 and len(E5_WIRELESS) == 230
    doc = vovudiza.parse(E5_WIRELESS)
    assert (doc["protocol"], doc["frame"]["kind"], len(doc["records"])) == ("wireless", "wireless", 73)
    segments = json.loads(vovudiza.render(E5_WIRELESS, "annotated"))["segments"]
    assert segments[0]["detail"] == "L Field: 229"
    assert "<Id>12345678</Id>" in vovudiza.render(E5_WIRELESS, "xml")


@pytest.mark.parametrize("data", [b"\xe5", b"\xe5\xe5", b"\xe5" + bytes(20), E5_WIRELESS[:-1]])
def test_e5_stays_the_single_character_when_no_wireless_frame_follows(data):
    doc = vovudiza.parse(data)
    assert (doc["frame"]["kind"], doc["records"], doc["decode_state"]) == ("single_character", [], "complete")
