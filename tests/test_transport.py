"""CI field dispatch and transport headers, seen through the document's transport and meter sections."""

import pytest

import vovudiza
from frames import h, wired_long, wireless

# A volume record (12345.678 m3) to show where the payload starts.
RECORD = "0C 13 78 56 34 12"

UNIMPLEMENTED = {
    0x51: "SendData",
    0x52: "SelectSlave",
    0x54: "SynchronizeSlave",
    0x5A: "DataSentWithShortTransportLayer",
    0x5B: "DataSentWithLongTransportLayer",
    0x60: "CosemDataWithLongTransportLayer",
    0x61: "CosemDataWithShortTransportLayer",
    0x64: "ObisDataReservedLongTransportLayer",
    0x65: "ObisDataReservedShortTransportLayer",
    0x69: "ApplicationLayerFormatFrameNoTransport",
    0x6A: "ApplicationLayerFormatFrameShortTransport",
    0x6B: "ApplicationLayerFormatFrameLongTransport",
    0x6C: "ClockSyncAbsolute",
    0x6D: "ClockSyncRelative",
    0x6E: "ApplicationErrorShortTransport",
    0x6F: "ApplicationErrorLongTransport",
    0x70: "SendErrorStatus",
    0x71: "SendAlarmStatus",
    0x74: "AlarmShortTransport",
    0x75: "AlarmLongTransport",
    0x79: "ApplicationLayerCompactFrameNoTransport",
    0x7B: "ApplicationLayerCompactFrameShortTransport",
    0x7C: "CosemApplicationLayerLongTransport",
    0x7D: "CosemApplicationLayerShortTransport",
    0x7E: "ObisApplicationLayerReservedLongTransport",
    0x7F: "ObisApplicationLayerReservedShortTransport",
    0x80: "TransportLayerLongReadoutToMeter",
    0x81: "NetworkLayerData",
    0x82: "FutureUse",
    0x83: "NetworkManagementApplication",
    0x84: "TransportLayerCompactFrame",
    0x85: "TransportLayerFormatFrame",
    0x89: "NetworkManagementDataReserved",
    0x8A: "TransportLayerShortMeterToReadout",
    0x8B: "TransportLayerLongMeterToReadout",
    **{ci: "HashProcedure" for ci in range(0x91, 0x98)},
    0xB1: "OutputRAMContent",
    0xB2: "WriteRAMContent",
    0xB3: "StartCalibrationTestMode",
    0xB4: "ReadEEPROM",
    0xB6: "StartSoftwareTest",
    0xB8: "SetBaudRate300",
    0xB9: "SetBaudRate600",
    0xBA: "SetBaudRate1200",
    0xBB: "SetBaudRate2400",
    0xBC: "SetBaudRate4800",
    0xBD: "SetBaudRate9600",
    0xBE: "SetBaudRate19200",
    0xBF: "SetBaudRate38400",
}

DECODED = {
    0x50: "application_reset",
    0x72: "long_tpl",
    0x76: "long_tpl",
    0x73: "fixed",
    0x77: "fixed",
    0x78: "none",
    0x7A: "short_tpl",
    **{ci: "short_tpl" for ci in range(0xA0, 0xB0)},
    0x8D: "ell",
    0x8E: "ell",
    0x90: "afl",  # an AFL of length 0 announces no fields: only the AFL is read
}


def partial_messages(doc):
    return [d["message"] for d in doc["diagnostics"] if d["code"] == "application.partial"]


def parse_wired(payload):
    return vovudiza.parse(wired_long(h(payload)))


# In wireless frames these are compact frames after a short or long header.
WIRELESS_COMPACT = {0x73: "long_tpl", 0x7B: "short_tpl"}


@pytest.mark.parametrize("ci", range(256))
def test_every_ci_value_is_dispatched(ci):
    # 0x8C (ELL I) is followed by CI 0x00 here, which it cannot wrap.
    doc = vovudiza.parse(wireless(bytes([ci]) + bytes(24)))
    if ci in WIRELESS_COMPACT:
        assert doc["transport"]["header_kind"] == WIRELESS_COMPACT[ci]
        assert doc["compact_frame"]["state"] == "unknown_format"
        assert partial_messages(doc) == []
    elif ci in DECODED:
        assert doc["transport"]["header_kind"] == DECODED[ci]
        assert partial_messages(doc) == []
    elif ci in UNIMPLEMENTED:
        assert partial_messages(doc) == [f"Unimplemented feature: {UNIMPLEMENTED[ci]} control information"]
        assert doc["transport"] == {}
    elif ci == 0x8C:
        assert partial_messages(doc) == ["Missing control information"]
    else:
        assert partial_messages(doc) == [f"Invalid control information: {ci}"]
        assert doc["transport"] == {}
        assert doc["records"] == []


@pytest.mark.parametrize("ci", WIRELESS_COMPACT)
def test_wired_frames_keep_the_old_reading_of_the_compact_cis(ci):
    doc = parse_wired(f"{ci:02X} " + "00 " * 24)
    if ci in DECODED:
        assert doc["transport"]["header_kind"] == DECODED[ci]
    else:
        assert partial_messages(doc) == [f"Unimplemented feature: {UNIMPLEMENTED[ci]} control information"]
    assert "compact_frame" not in doc


def test_failed_header_keeps_link_identity_and_enrichment():
    doc = vovudiza.parse(wireless(h("10")))
    assert doc["decode_state"] == "partial"
    assert doc["meter"]["identity"]["source"] == "link.wireless"
    assert doc["enrichment"]["manufacturer_code"] == "KAM"


@pytest.mark.parametrize(
    "payload, message",
    [
        ("50", "Insufficient data"),
        ("72 78 56 34", "Insufficient data"),
        ("72 78 56 34 12 2D 2C 01 07 00 00 00", "Insufficient data"),
        ("72 78 5A 34 12", "Insufficient data"),  # a hexadecimal id is no error
        ("73 78 56 34 12 01 00 0C", "Insufficient data"),
        ("73 78 56 34 12 01 00 0C 15 01 00 00 00 02 00 00", "Insufficient data"),
        ("73 78 56 3F 12", "Invalid identification number: [120, 86, 63, 18], number: 12"),
        ("73 78 56 34 12 01 00 0C 15 01 00 A0 00", "Invalid identification number: [1, 0, 160, 0], number: 0"),
        (
            "77 78 56 34 12 01 00 0C 15 01 00 00 00 02 0B 00 00",
            "Invalid identification number: [2, 11, 0, 0], number: 0",
        ),
        ("7A 01 00", "Insufficient data"),
        ("7A 01 00 00", "Insufficient data"),
        ("A0 FF 01 00 00", "Insufficient data"),
        ("8C 20", "Insufficient data"),
        ("8C 20 AB", "Missing control information"),
        ("8C 20 AB 72", "Missing control information"),
        ("8C 20 AB 7A 01", "Missing control information"),
        ("8C 20 AB 50 13", "Missing control information"),
        # ELL I wraps short and long headers, no header or another ELL; nothing else.
        ("8C 20 AB 73 78 56 34 12 01 00 0C 15 01 00 00 00 02 00 00 00", "Missing control information"),
        ("8C 20 AB 8C 01", "Missing control information"),
        ("8C 20 AB 10", "Missing control information"),
        ("8D 20 AB 01 02 03 04 55", "Insufficient data"),
        ("8E 20 AB 2D 2C 01 02 03 04 05 06 11 22 33 44 55", "Insufficient data"),
        ("10", "Invalid control information: 16"),
        ("51", "Unimplemented feature: SendData control information"),
        ("97 00", "Unimplemented feature: HashProcedure control information"),
    ],
)
def test_header_failures_become_application_partial(payload, message):
    doc = parse_wired(payload)
    assert partial_messages(doc) == [message]
    assert doc["decode_state"] == "partial"
    assert doc["transport"] == {}
    assert doc["records"] == []


def test_application_reset_has_only_its_kind():
    doc = parse_wired("50 13 " + RECORD)
    assert doc["transport"] == {"header_kind": "application_reset"}
    assert doc["records"] == []
    assert doc["diagnostics"] == []
    assert "mode" not in doc["security"]


def test_long_header_fields():
    doc = parse_wired("72 78 56 34 12 2D 2C 01 07 2A 05 00 00 " + RECORD)
    assert doc["meter"]["identity"]["id"] == "12345678"
    assert doc["transport"] == {
        "header_kind": "long_tpl",
        "access_numbers": [{"source": "tpl.long", "value": 0x2A}],
        "statuses": [{"source": "tpl.long", "raw": "05", "display": "Counter binary signed, Power low"}],
        "configuration": {"source": "tpl.long", "raw": "0000"},
    }
    assert [r["header_hex"] for r in doc["records"]] == ["0C 13"]


@pytest.mark.parametrize(
    "payload",
    [
        "72 78 56 34 12 2D 2C 01 07 00 00 00 00",
        "76 12 34 56 78 2D 2C 01 07 00 00 00 00",
    ],
)
def test_high_byte_first_ci_reverses_the_identification_bytes(payload):
    assert parse_wired(payload)["meter"]["identity"]["id"] == "12345678"


def test_configuration_is_little_endian_and_reports_security_mode():
    doc = parse_wired("72 78 56 34 12 2D 2C 01 07 00 00 20 05 00 11 22 33")
    assert doc["transport"]["configuration"] == {"source": "tpl.long", "raw": "0520"}
    assert doc["security"]["mode_code"] == 5


def test_wireless_long_header_moves_link_identity_to_alternates():
    doc = vovudiza.parse(wireless(h("72 21 43 65 87 B3 10 02 03 00 00 00 00")))
    identity = doc["meter"]["identity"]
    assert (identity["source"], identity["id"], identity["manufacturer_code"]) == ("tpl.long", "87654321", "DES")
    assert (identity["device_type"], identity["version"]) == ("Gas Meter", 2)
    assert [a["source"] for a in doc["meter"]["alternate_identities"]] == ["link.wireless"]


@pytest.mark.parametrize(
    "payload, access, status",
    [
        ("7A 01 00 00 00 " + RECORD, 1, "00"),
        ("A0 FF 01 00 00 00 " + RECORD, 1, "00"),  # the byte after CI 0xA0 is skipped
        ("A1 01 02 00 00 " + RECORD, 1, "02"),  # only 0xA0 skips a byte
        ("AF 09 10 00 00 " + RECORD, 9, "10"),
    ],
)
def test_short_header(payload, access, status):
    doc = parse_wired(payload)
    assert doc["transport"]["header_kind"] == "short_tpl"
    assert doc["transport"]["access_numbers"] == [{"source": "tpl.short", "value": access}]
    assert doc["transport"]["statuses"][0]["raw"] == status
    assert doc["transport"]["configuration"] == {"source": "tpl.short", "raw": "0000"}
    assert [r["data_hex"] for r in doc["records"]] == ["78 56 34 12"]


def test_short_header_keeps_the_meter_section():
    doc = parse_wired("7A 01 00 00 00")
    assert doc["meter"] == {}


def test_no_header_payload_follows_the_ci():
    doc = parse_wired("78 " + RECORD)
    assert doc["transport"] == {"header_kind": "none"}
    assert [r["data_hex"] for r in doc["records"]] == ["78 56 34 12"]
    assert "mode" not in doc["security"]


# In wireless frames CI 0x73 is a compact frame after a long header.
@pytest.mark.parametrize("ci,wrap", [("73", wired_long), ("77", wired_long), ("77", wireless)])
def test_fixed_data_structure(ci, wrap):
    doc = vovudiza.parse(wrap(h(f"{ci} 78 56 34 12 07 00 0C 15 01 00 00 00 02 00 00 00 FF FF")))
    assert doc["meter"] == {
        "identity": {"source": "application.fixed", "id": "12345678", "device_type": "fixed type/unit 0x0C15"}
    }
    assert doc["transport"] == {
        "header_kind": "fixed",
        "access_numbers": [{"source": "application.fixed", "value": 7}],
        "statuses": [{"source": "application.fixed", "raw": "00", "display": "No Error(s)"}],
    }
    assert doc["records"] == []
    assert "enrichment" not in doc
    assert partial_messages(doc) == []


def test_ell_i_with_no_header():
    doc = parse_wired("8C 20 AB 78 " + RECORD)
    assert doc["transport"] == {
        "header_kind": "ell",
        "access_numbers": [{"source": "ell", "value": 0xAB}],
        "ell": {"communication_control": "20", "access_number": 0xAB},
    }
    assert [r["data_hex"] for r in doc["records"]] == ["78 56 34 12"]


def test_ell_i_with_short_header():
    doc = parse_wired("8C 20 AB 7A 01 04 00 00 " + RECORD)
    transport = doc["transport"]
    assert transport["header_kind"] == "short_tpl"
    assert transport["access_numbers"] == [{"source": "tpl.short", "value": 1}]
    assert transport["statuses"][0]["raw"] == "04"
    assert transport["configuration"]["raw"] == "0000"
    assert transport["ell"] == {"communication_control": "20", "access_number": 0xAB}
    assert doc["security"]["mode_code"] == 0
    assert [r["data_hex"] for r in doc["records"]] == ["78 56 34 12"]


def test_ell_i_around_ell_ii_reads_as_short_header():
    # the inner ELL's ACC becomes the access number and its CC the status
    doc = parse_wired("8C 20 AB 8D 30 07 01 02 03 04 55 66")
    transport = doc["transport"]
    assert transport["header_kind"] == "short_tpl"
    assert transport["access_numbers"] == [{"source": "tpl.short", "value": 7}]
    assert transport["statuses"][0]["raw"] == "30"
    assert transport["configuration"]["raw"] == "0000"
    assert transport["ell"] == {"communication_control": "20", "access_number": 0xAB}


def test_nested_ell_i_reports_the_outer_control_bytes():
    doc = parse_wired("8C 20 AB 8C 01 02 78 " + RECORD)
    assert doc["transport"]["ell"] == {"communication_control": "20", "access_number": 0xAB}
    assert [r["data_hex"] for r in doc["records"]] == ["78 56 34 12"]


def test_ell_ii():
    doc = parse_wired("8D 20 AB 11 22 33 44 55 66 01 02 03")
    assert doc["transport"] == {
        "header_kind": "ell",
        "access_numbers": [{"source": "ell", "value": 0xAB}],
        "ell": {
            "communication_control": "20",
            "access_number": 0xAB,
            "session_number": "11223344",
            "payload_crc": "6655",
        },
    }
    assert doc["security"]["payload_protection"] == "encrypted"
    assert "mode" not in doc["security"]


def test_ell_iii():
    doc = parse_wired("8E 20 AB 2D 2C 01 02 03 04 05 06 11 22 33 44 55 66")
    assert doc["transport"]["ell"] == {
        "communication_control": "20",
        "access_number": 0xAB,
        "receiver_manufacturer": "2C2D",
        "receiver_address": "010203040506",
        "session_number": "11223344",
        "payload_crc": "6655",
    }
    assert doc["meter"] == {}
