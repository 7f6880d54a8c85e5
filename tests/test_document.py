"""Canonical document assembly: sections, presence rules, diagnostics, order."""

import json

import pytest

import vovudiza
from frames import format_a, h, wired_long, wireless

LONG_HEADER = "72 78 56 34 12 2D 2C 01 07 2A 00 00 00"  # KAM 12345678 v1 water, access 0x2A
VOLUME_RECORD = "04 13 E8 03 00 00"


def test_single_character_document_exactly():
    text = vovudiza.parse_application_layer  # noqa: F841  (module imported)
    doc = vovudiza.parse("E5")
    assert doc == {
        "schema_version": 3,
        "decode_state": "complete",
        "protocol": "wired",
        "frame": {"kind": "single_character"},
        "meter": {},
        "transport": {},
        "security": {"payload_protection": "cleartext", "decryption_state": "not_applicable", "key_supplied": False},
        "records": [],
        "raw": {
            "original_frame_hex": "E5",
            "normalized_frame_hex": "E5",
            "byte_length": 1,
            "format_a_crc_stripped": False,
        },
        "diagnostics": [],
    }
    assert list(doc) == [
        "schema_version",
        "decode_state",
        "protocol",
        "frame",
        "meter",
        "transport",
        "security",
        "records",
        "raw",
        "diagnostics",
    ]


def test_wired_long_frame_with_long_header():
    frame = wired_long(h(LONG_HEADER + VOLUME_RECORD))
    doc = vovudiza.parse(frame)
    assert list(doc) == [
        "schema_version",
        "decode_state",
        "protocol",
        "frame",
        "meter",
        "transport",
        "security",
        "records",
        "raw",
        "diagnostics",
        "enrichment",
    ]
    assert doc["decode_state"] == "complete"
    assert doc["meter"] == {
        "identity": {
            "source": "tpl.long",
            "id": "12345678",
            "manufacturer_code": "KAM",
            "version": 1,
            "device_type": "Water Meter",
            "device_type_code": 7,
        }
    }
    assert doc["transport"] == {
        "header_kind": "long_tpl",
        "access_numbers": [{"source": "tpl.long", "value": 42}],
        "statuses": [{"source": "tpl.long", "raw": "00", "display": "No Error(s)"}],
        "configuration": {"source": "tpl.long", "raw": "0000"},
    }
    assert doc["security"] == {
        "payload_protection": "cleartext",
        "mode": "No encryption used",
        "mode_code": 0,
        "decryption_state": "not_applicable",
        "key_supplied": False,
    }
    assert doc["raw"]["payload_hex"] == (LONG_HEADER + VOLUME_RECORD).replace(" ", "")
    assert doc["raw"]["byte_length"] == len(frame)
    assert [r["value"] for r in doc["records"]] == [{"kind": "decimal", "value": "1"}]
    assert doc["enrichment"]["source"] == "bundled_manufacturer_registry"
    assert doc["enrichment"]["manufacturer_code"] == "KAM"
    assert list(doc["enrichment"]) == [
        "source",
        "manufacturer_code",
        "manufacturer_name",
        "manufacturer_website",
        "manufacturer_description",
    ]


def test_include_enrichment_false_leaves_the_section_out():
    doc = vovudiza.parse(wired_long(h(LONG_HEADER)), include_enrichment=False)
    assert "enrichment" not in doc


def test_wireless_long_header_moves_link_identity_to_alternates():
    doc = vovudiza.parse(wireless(h(LONG_HEADER + VOLUME_RECORD)))
    assert doc["meter"]["identity"]["source"] == "tpl.long"
    assert doc["meter"]["alternate_identities"] == [
        {
            "source": "link.wireless",
            "id": "12345678",
            "manufacturer_code": "KAM",
            "version": 1,
            "device_type": "Water Meter",
            "device_type_code": 7,
        }
    ]


def test_wireless_enrichment_follows_the_long_header():
    # Link layer says KAM, the long header names another maker: enrichment follows the header.
    header = "72 78 56 34 12 A5 11 01 07 2A 00 00 00"  # 0x11A5 = DME
    doc = vovudiza.parse(wireless(h(header)))
    assert doc["meter"]["identity"]["manufacturer_code"] == "DME"
    assert doc["enrichment"]["manufacturer_code"] == "DME"


def test_wireless_frame_with_invalid_ci_is_partial():
    doc = vovudiza.parse(wireless(h("10 00 00")))
    assert doc["transport"] == {}
    assert doc["records"] == []
    assert doc["diagnostics"] == [
        {
            "severity": "warning",
            "code": "application.partial",
            "layer": "application",
            "message": "Invalid control information: 16",
        }
    ]
    assert doc["decode_state"] == "partial"
    assert doc["meter"]["identity"]["source"] == "link.wireless"
    assert doc["enrichment"]["manufacturer_code"] == "KAM"


def test_fixed_structure_replaces_the_link_identity():
    # CI 0x77: in wireless frames 0x73 is a compact frame after a long header.
    doc = vovudiza.parse(wireless(h("77 78 56 34 12 05 00 0C 15 01 00 00 00 02 00 00 00")))
    assert doc["meter"] == {
        "identity": {"source": "application.fixed", "id": "12345678", "device_type": "fixed type/unit 0x0C15"}
    }
    assert doc["transport"]["header_kind"] == "fixed"
    assert doc["transport"]["access_numbers"] == [{"source": "application.fixed", "value": 5}]
    assert "enrichment" not in doc
    assert doc["records"] == []


def test_encrypted_short_header_without_key():
    frame = wireless(h("7A 01 00 20 05" + "00" * 16))
    doc = vovudiza.parse(frame)
    assert doc["transport"]["configuration"] == {"source": "tpl.short", "raw": "0520"}
    assert doc["security"] == {
        "payload_protection": "encrypted",
        "mode": "AES-CBC-128; IV ≠ 0",
        "mode_code": 5,
        "decryption_state": "key_missing",
        "key_supplied": False,
        "encrypted_payload_hex": doc["raw"]["payload_hex"],
    }
    assert doc["records"] == []
    assert [d["code"] for d in doc["diagnostics"]] == ["security.key_missing"]
    assert doc["diagnostics"][0]["message"] == (
        "payload is encrypted; header metadata is available but records require a key"
    )
    assert doc["decode_state"] == "partial"


def test_encrypted_with_any_key_decodes_garbage_tolerantly():
    frame = wireless(h("7A 01 00 20 05" + "00" * 32))
    doc = vovudiza.parse(frame, key=bytes(range(16)))
    assert doc["security"]["decryption_state"] == "decrypted_unverified"
    assert len(doc["security"]["decrypted_payload_hex"]) == 64
    assert doc["diagnostics"][0]["code"] == "security.decrypted_unverified"
    assert doc["diagnostics"][0]["severity"] == "info"
    # The garbage does not begin with the filler; that is flagged right after.
    assert doc["diagnostics"][1]["code"] == "security.key_mismatch"
    # Whatever the garbage decodes to, the call succeeds and any failure is a diagnostic.
    for d in doc["diagnostics"][2:]:
        assert d["code"] == "application.record_partial"
        assert isinstance(d["offset_start"], int)


def test_cleartext_frame_with_key():
    doc = vovudiza.parse(wired_long(h(LONG_HEADER + VOLUME_RECORD)), key="00" * 16)
    assert doc["security"]["key_supplied"] is True
    assert doc["diagnostics"] == [
        {
            "severity": "info",
            "code": "security.key_unused",
            "layer": "security",
            "message": "a key was supplied for a cleartext frame and was not used",
        }
    ]
    assert doc["decode_state"] == "complete"


def test_ell_ii_without_key():
    doc = vovudiza.parse(wireless(h("8D 20 AB 11 22 33 44 55 66" + "00" * 8)))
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
    assert doc["security"]["decryption_state"] == "key_missing"


def test_ell_iii_receiver_fields():
    doc = vovudiza.parse(wireless(h("8E 20 AB 2D 2C 01 02 03 04 05 06 11 22 33 44 55 66")))
    assert doc["transport"]["ell"] == {
        "communication_control": "20",
        "access_number": 0xAB,
        "receiver_manufacturer": "2C2D",
        "receiver_address": "010203040506",
        "session_number": "11223344",
        "payload_crc": "6655",
    }


def test_short_header_behind_ell_i():
    doc = vovudiza.parse(wireless(h("8C 20 AB 7A 05 00 00 00" + VOLUME_RECORD)))
    assert doc["transport"] == {
        "header_kind": "short_tpl",
        "access_numbers": [{"source": "tpl.short", "value": 5}],
        "statuses": [{"source": "tpl.short", "raw": "00", "display": "No Error(s)"}],
        "configuration": {"source": "tpl.short", "raw": "0000"},
        "ell": {"communication_control": "20", "access_number": 0xAB},
    }
    assert len(doc["records"]) == 1


def test_record_failure_is_a_diagnostic_with_offset():
    doc = vovudiza.parse(wired_long(h("78 2F 2F 04 13 E8 03 00 00 00")))
    assert len(doc["records"]) == 1
    assert doc["diagnostics"] == [
        {
            "severity": "warning",
            "code": "application.record_partial",
            "layer": "application",
            "message": "Data too short",
            "offset_start": 8,
        }
    ]
    assert doc["decode_state"] == "partial"


def test_diagnostic_groups_keep_their_order():
    # A transport failure and a supplied key: application.partial first, then the key note.
    doc = vovudiza.parse(wireless(h("7A 01")), key=bytes(16))
    assert [d["code"] for d in doc["diagnostics"]] == ["application.partial", "security.key_unused"]


def test_format_a_frame_raw_section():
    plain = wireless(h("7A 01 00 00 00 0C 13 78 56 34 12"))
    sent = format_a(plain)
    doc = vovudiza.parse(sent)
    assert doc["raw"]["format_a_crc_stripped"] is True
    assert doc["raw"]["normalized_frame_hex"] == plain.hex().upper()
    assert doc["raw"]["original_frame_hex"] == sent.hex().upper()
    assert doc["raw"]["byte_length"] == len(sent)


def test_non_ascii_texts_are_utf8_in_the_json_text():
    text = vovudiza.parse_application_layer("02 FD 1A 01 00")
    assert isinstance(text, str)
    doc = vovudiza.parse(wired_long(h("72 78 56 34 12 2D 2C 01 15 2A 00 00 00")))
    assert doc["meter"]["identity"]["device_type"] == "Hot Water Meter (≥90°C)"


@pytest.mark.parametrize(
    "hex_real, expected",
    [
        ("00 00 C8 41", 25.0),
        ("00 00 80 BF", -1.0),
        ("CD CC CC 3D", 0.10000000149011612),
        ("00 00 00 00", 0.0),
        ("CA 1B 0E 5A", 1.0000000272564224e16),
        ("BD 37 06 36", 1.9999999949504854e-06),
    ],
)
def test_float_values_survive_the_json_text(hex_real, expected):
    # DIF 05 (real), VIF 7B (no unit, exponent 0): the double reaches Python unchanged.
    element = vovudiza.parse_records("05 7B " + hex_real)[0]
    assert element["value"]["kind"] == "float"
    assert element["value"]["value"] == expected
    assert isinstance(element["value"]["value"], float)
    text = vovudiza.parse_application_layer("05 7B " + hex_real)
    assert json.loads(text)[0]["value"]["value"] == expected


@pytest.mark.parametrize("length", [1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 250])
def test_raw_hex_is_every_byte_in_order(length):
    # Long runs are written sixteen bytes at a time: every value and every tail length.
    payload = bytes((i * 37 + 11) % 256 for i in range(length))
    frame = wired_long(b"\x78" + payload)
    raw = vovudiza.parse(frame)["raw"]
    assert raw["original_frame_hex"] == raw["normalized_frame_hex"] == frame.hex().upper()
    assert raw["payload_hex"] == (b"\x78" + payload).hex().upper()
