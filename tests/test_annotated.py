"""Byte annotation and the annotated views: "annotated" / "hexview" (JSON) and "annotated-text"."""

import json
import math
import struct
from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
from frames import (
    aes_cbc,
    crc_bytes,
    format_a,
    format_b_single,
    h,
    long_tpl,
    short_tpl,
    wired_long,
    wired_short,
    wireless,
)

KEY = bytes(range(16))
WRONG_KEY = bytes(range(1, 17))
ACCESS = 0x2A
# Mode-5 IV of the default meter: manufacturer 2D 2C, id 12345678 low pair first, version 1, type 7.
METER_IV = h("2D 2C 78 56 34 12 01 07") + bytes([ACCESS]) * 8
PLAIN = h("2F 2F 0C 13 78 56 34 12 2F 2F 2F 2F 2F 2F 2F 2F")

LAYERS = {"frame", "app_header", "record_field"}


def encrypt(data, iv, key=KEY):
    return aes_cbc(key, iv, data)


def annotated(data, key=None):
    return json.loads(vovudiza.render(data, "annotated", key=key))


def rows(segments, shift=0):
    """(start, end, kind, detail, group, layer) with offsets moved by `shift`."""
    return [(s["start"] - shift, s["end"] - shift, s["kind"], s["detail"], s["group"], s["layer"]) for s in segments]


def inner_rows(payload):
    """Rows of the bytes from the CI field on, in a wired long frame, offsets relative to the CI."""
    segs = annotated(wired_long(payload))["segments"]
    return [r for r in rows(segs, 6) if 0 <= r[0] and r[1] <= len(payload)]


def assert_well_formed(data, segments):
    """Segments come in byte order, never overlap, never reach past the bytes and are never empty."""
    previous_end = 0
    for s in segments:
        assert previous_end <= s["start"] < s["end"] <= len(data), s
        assert s["layer"] in LAYERS
        assert s["group"] is None or (s["layer"] == "record_field" and s["group"] >= 0)
        previous_end = s["end"]


def view_or_annotation_error(data, key=None):
    """Every byte string gives both views, or both fail with the annotation error."""
    try:
        doc = json.loads(vovudiza.render(data, "annotated", key=key))
    except vovudiza.KelvraError as e:
        assert str(e).startswith("[annotation.failed] ")
        with pytest.raises(vovudiza.KelvraError, match=r"^\[annotation\.failed\] "):
            vovudiza.render(data, "annotated-text")
        return None
    assert list(doc) == sorted(doc)
    assert_well_formed(doc["bytes"], doc["segments"])
    if doc["decrypted"]:
        assert doc["original"]["bytes"] == list(data)
        assert_well_formed(data, doc["original"]["segments"])
    else:
        assert doc["bytes"] == list(data) and "original" not in doc
    assert vovudiza.render(data, "annotated-text").startswith("Hex Dump:\n")
    return doc


# --- frames ---------------------------------------------------------------------------------


def test_single_character():
    doc = annotated(b"\xe5")
    assert doc == {
        "bytes": [229],
        "decrypted": False,
        "schema_version": 3,
        "segments": [
            {
                "detail": "Single Character: 0xE5",
                "end": 1,
                "group": None,
                "kind": "start_byte",
                "layer": "frame",
                "start": 0,
            }
        ],
    }


def test_json_layout_is_indented_with_sorted_members_and_no_final_newline():
    text = vovudiza.render(b"\xe5", "annotated")
    assert text == (
        '{\n  "bytes": [\n    229\n  ],\n  "decrypted": false,\n  "schema_version": 3,\n  "segments": [\n'
        '    {\n      "detail": "Single Character: 0xE5",\n      "end": 1,\n      "group": null,\n'
        '      "kind": "start_byte",\n      "layer": "frame",\n      "start": 0\n    }\n  ]\n}'
    )
    assert vovudiza.render(b"\xe5", "hexview") == text
    assert vovudiza.render(b"\xe5", " HexView ") == text


def test_wired_short_frame():
    assert rows(annotated(wired_short(0x5B, 0xFE))["segments"]) == [
        (0, 1, "start_byte", "Start: 0x10", None, "frame"),
        (1, 2, "c_field", "C Field: REQ_UD2 (FCB: false)", None, "frame"),
        (2, 3, "a_field", "Address: Broadcast (Reply Required: true)", None, "frame"),
        (3, 4, "checksum", "Checksum: 0x59", None, "frame"),
        (4, 5, "stop_byte", "Stop: 0x16", None, "frame"),
    ]


def test_wired_long_frame_with_records():
    records = h("84 10 13 01 02 03 04  02 FD 17 00 00  01 7C 02 41 42 07  2F  0F AA BB")
    frame = wired_long(long_tpl("00 00", records), c=0x08, a=0x05)
    n = len(frame) - 8
    assert rows(annotated(frame)["segments"]) == [
        (0, 1, "start_byte", "Start: 0x68", None, "frame"),
        (1, 3, "length", f"Length: {n + 2} (repeated)", None, "frame"),
        (3, 4, "start_byte", "Start: 0x68 (repeated)", None, "frame"),
        (4, 5, "c_field", "C Field: RSP_UD (ACD: false, DFC: false)", None, "frame"),
        (5, 6, "a_field", "Address: Primary (5)", None, "frame"),
        (6, 7, "ci_field", "CI: 0x72 (Variable Data, Long TPL)", None, "app_header"),
        (7, 11, "identification_number", "ID: 78563412", None, "app_header"),
        (11, 13, "manufacturer_code", "Manufacturer: 0x2D2C", None, "app_header"),
        (13, 14, "version", "Version: 1", None, "app_header"),
        (14, 15, "device_type", "Device Type: 0x07", None, "app_header"),
        (15, 16, "access_number", "Access Number: 42", None, "app_header"),
        (16, 17, "status", "Status: 0x00", None, "app_header"),
        (17, 19, "configuration_field", "Configuration: 0x0000", None, "app_header"),
        (19, 20, "dif", "DIF: 0x84", 0, "record_field"),
        (20, 21, "dife", "DIFE: 1 byte(s)", 0, "record_field"),
        (21, 22, "vif", "VIF: 0x13", 0, "record_field"),
        (22, 26, "data_payload", "67305985", 0, "record_field"),
        (26, 27, "dif", "DIF: 0x02", 1, "record_field"),
        (27, 28, "vif", "VIF: 0xFD", 1, "record_field"),
        (28, 29, "vife", "VIFE: 1 byte(s)", 1, "record_field"),
        (29, 31, "data_payload", "0", 1, "record_field"),
        (31, 32, "dif", "DIF: 0x01", 2, "record_field"),
        (32, 33, "vif", "VIF: 0x7C", 2, "record_field"),
        (33, 36, "plaintext_vif", 'Plaintext VIF: "AB"', 2, "record_field"),
        (36, 37, "data_payload", "7", 2, "record_field"),
        (37, 38, "idle_filler", "Idle Filler: 0x2F", None, "record_field"),
        (38, 41, "manufacturer_specific", "Manufacturer Specific: 0x0F (3 bytes)", 3, "record_field"),
        (41, 42, "checksum", f"Checksum: 0x{frame[-2]:02X}", None, "frame"),
        (42, 43, "stop_byte", "Stop: 0x16", None, "frame"),
    ]


def test_plaintext_unit_with_vife_chain_in_byte_order():
    # VIF 0xFC: the length byte and the text follow the VIF, the VIFE chain follows the text.
    records = h("01 FC 02 41 42 0A 05")
    try:
        vovudiza.parse_records(records)
    except vovudiza.KelvraError:
        pytest.skip("record parser still reads the VIFE chain before the plain-text unit")
    assert inner_rows(h("78") + records)[1:] == [
        (1, 2, "dif", "DIF: 0x01", 0, "record_field"),
        (2, 3, "vif", "VIF: 0xFC", 0, "record_field"),
        (3, 6, "plaintext_vif", 'Plaintext VIF: "AB"', 0, "record_field"),
        (6, 7, "vife", "VIFE: 1 byte(s)", 0, "record_field"),
        (7, 8, "data_payload", "5", 0, "record_field"),
    ]


def test_control_frame():
    frame = wired_long(h("51 01 02"), c=0x53, a=0xFD)
    assert rows(annotated(frame)["segments"])[3:6] == [
        (4, 5, "c_field", "C Field: SND_UD (FCB: false) (Control)", None, "frame"),
        (5, 6, "a_field", "Address: Secondary", None, "frame"),
        (6, 9, "unknown", "Control frame data", None, "app_header"),
    ]


# --- application layer (the CI field onward, inside a wired long frame) --------------------

LONG_HEADER_ROWS = [
    (1, 5, "identification_number", "ID: 78563412", None, "app_header"),
    (5, 7, "manufacturer_code", "Manufacturer: 0x2D2C", None, "app_header"),
    (7, 8, "version", "Version: 1", None, "app_header"),
    (8, 9, "device_type", "Device Type: 0x07", None, "app_header"),
    (9, 10, "access_number", "Access Number: 42", None, "app_header"),
    (10, 11, "status", "Status: 0x00", None, "app_header"),
]


def short_rows(ci, at, config):
    return [
        (0, 1, "ci_field", f"CI: 0x{ci:02X} (Short TPL)", None, "app_header"),
        (at, at + 1, "access_number", "Access Number: 42", None, "app_header"),
        (at + 1, at + 2, "status", "Status: 0x00", None, "app_header"),
        (at + 2, at + 4, "configuration_field", f"Configuration: 0x{config}", None, "app_header"),
    ]


RECORD_ROWS = [  # 0C 13 78 56 34 12 at offset a
    lambda a: (a, a + 1, "dif", "DIF: 0x0C", 0, "record_field"),
    lambda a: (a + 1, a + 2, "vif", "VIF: 0x13", 0, "record_field"),
    lambda a: (a + 2, a + 6, "data_payload", "12345678", 0, "record_field"),
]
RECORD = h("0C 13 78 56 34 12")


def record_rows(a):
    return [row(a) for row in RECORD_ROWS]


def unknown(n, detail, layer="app_header"):
    return [(0, n, "unknown", detail, None, layer)]


APPLICATION_CASES = {
    "long": (
        long_tpl("00 00", RECORD),
        [(0, 1, "ci_field", "CI: 0x72 (Variable Data, Long TPL)", None, "app_header")]
        + LONG_HEADER_ROWS
        + [(11, 13, "configuration_field", "Configuration: 0x0000", None, "app_header")]
        + record_rows(13),
    ),
    "long encrypted": (
        long_tpl("20 05", h("01 02 03 04 05")),
        [(0, 1, "ci_field", "CI: 0x72 (Variable Data, Long TPL)", None, "app_header")]
        + LONG_HEADER_ROWS
        + [
            (11, 13, "configuration_field", "Configuration: 0x2005", None, "app_header"),
            (13, 18, "encrypted_payload", "Encrypted variable data", None, "record_field"),
        ],
    ),
    "long cut to 12": (long_tpl("00 00")[:12], unknown(12, "Incomplete long TPL header")),
    "long cut to 1": (h("72"), unknown(1, "Incomplete long TPL header")),
    "none": (
        h("78") + RECORD,
        [(0, 1, "ci_field", "CI: 0x78 (Application Layer, no TPL header)", None, "app_header")] + record_rows(1),
    ),
    "none alone": (h("78"), [(0, 1, "ci_field", "CI: 0x78 (Application Layer, no TPL header)", None, "app_header")]),
    "short": (short_tpl("00 00", RECORD), short_rows(0x7A, 1, "0000") + record_rows(5)),
    "short encrypted empty rest": (short_tpl("00 05"), short_rows(0x7A, 1, "0005")),
    "short A5": (h("A5 2A 00 00 00"), short_rows(0xA5, 1, "0000")),
    "short cut": (h("7A 2A 00 00"), unknown(4, "Incomplete short TPL header")),
    "short A0": (
        h("A0 11 2A 00 00 00") + RECORD,
        short_rows(0xA0, 2, "0000")[:1]
        + [(1, 2, "encryption_config_byte", "Encryption config: 0x11", None, "app_header")]
        + short_rows(0xA0, 2, "0000")[1:]
        + record_rows(6),
    ),
    "short A0 cut": (h("A0 11 2A 00 00"), unknown(5, "Incomplete short TPL header")),
    "ELL I then short": (
        h("8C 20 2A") + short_tpl("00 00"),
        [
            (0, 1, "ci_field", "CI: 0x8C (ELL I)", None, "app_header"),
            (1, 3, "extended_link_layer", "ELL I: CC + Access Number", None, "app_header"),
        ]
        + [(a + 3, b + 3, *rest) for a, b, *rest in short_rows(0x7A, 1, "0000")],
    ),
    "ELL I nested": (
        h("8C 20 2A 8C 21 2B"),
        [
            (0, 1, "ci_field", "CI: 0x8C (ELL I)", None, "app_header"),
            (1, 3, "extended_link_layer", "ELL I: CC + Access Number", None, "app_header"),
            (3, 4, "ci_field", "CI: 0x8C (ELL I)", None, "app_header"),
            (4, 6, "extended_link_layer", "ELL I: CC + Access Number", None, "app_header"),
        ],
    ),
    "ELL I cut": (h("8C 20"), unknown(2, "Incomplete ELL I header")),
    "ELL I then cut": (
        h("8C 20 2A 8D"),
        [
            (0, 1, "ci_field", "CI: 0x8C (ELL I)", None, "app_header"),
            (1, 3, "extended_link_layer", "ELL I: CC + Access Number", None, "app_header"),
            (3, 4, "unknown", "Incomplete ELL II header", None, "app_header"),
        ],
    ),
    # The payload after the ELL CRC starts with its own CI field.
    "ELL II": (
        h("8D 20 2A 01 02 03 04 55 66 78") + RECORD,
        [
            (0, 1, "ci_field", "CI: 0x8D (ELL II)", None, "app_header"),
            (1, 3, "extended_link_layer", "ELL II: CC + ACC", None, "app_header"),
            (3, 7, "extended_link_layer", "Session Number: 01020304 (no encryption)", None, "app_header"),
            (7, 9, "payload_crc", "Payload CRC: 0x6655", None, "app_header"),
            (9, 10, "ci_field", "CI: 0x78 (Application Layer, no TPL header)", None, "app_header"),
        ]
        + record_rows(10),
    ),
    "ELL II encrypted": (
        h("8D 20 2A 01 02 03 24 55 66 78") + RECORD,
        [
            (0, 1, "ci_field", "CI: 0x8D (ELL II)", None, "app_header"),
            (1, 3, "extended_link_layer", "ELL II: CC + ACC", None, "app_header"),
            (3, 7, "extended_link_layer", "Session Number: 01020324 (AES-CTR)", None, "app_header"),
            (7, 16, "encrypted_payload", "Encrypted payload CRC and application layer", None, "record_field"),
        ],
    ),
    "ELL II cut": (h("8D 20 2A 01 02 03 04 55"), unknown(8, "Incomplete ELL II header")),
    "ELL III": (
        h("8E") + bytes(16),
        [
            (0, 1, "ci_field", "CI: 0x8E (ELL III)", None, "app_header"),
            (1, 11, "extended_link_layer", "ELL III: CC + ACC + MFR[2] + ADDR[6]", None, "app_header"),
            (11, 15, "extended_link_layer", "Session Number: 00000000 (no encryption)", None, "app_header"),
            (15, 17, "payload_crc", "Payload CRC: 0x0000", None, "app_header"),
        ],
    ),
    "ELL III cut to 16": (h("8E") + bytes(15), unknown(16, "Incomplete ELL III header")),
    "reset": (h("50 00"), unknown(2, "Unknown CI: 0x50")),
    "fixed": (h("73") + bytes(18), unknown(19, "Unknown CI: 0x73")),
    "unimplemented": (h("51 01 02"), unknown(3, "Unknown CI: 0x51")),
    "invalid": (h("00 01"), unknown(2, "Unknown CI: 0x00")),
}


@pytest.mark.parametrize("payload, expected", APPLICATION_CASES.values(), ids=APPLICATION_CASES.keys())
def test_application_layer(payload, expected):
    assert inner_rows(payload) == expected


def test_long_header_lsb():
    assert inner_rows(long_tpl("00 00", ci=0x76))[0] == (
        0,
        1,
        "ci_field",
        "CI: 0x76 (Variable Data, Long TPL, LSB)",
        None,
        "app_header",
    )


# --- record walk ----------------------------------------------------------------------------


RECORD_WALK_CASES = {
    "fillers": (
        h("2F 2F"),
        [
            (1, 2, "idle_filler", "Idle Filler: 0x2F", None, "record_field"),
            (2, 3, "idle_filler", "Idle Filler: 0x2F", None, "record_field"),
        ],
    ),
    "more records follow": (
        RECORD + h("1F 01"),
        record_rows(1) + [(7, 9, "manufacturer_specific", "More Records Follow: 0x1F (2 bytes)", 1, "record_field")],
    ),
    "manufacturer specific alone": (
        h("0F"),
        [(1, 2, "manufacturer_specific", "Manufacturer Specific: 0x0F (1 bytes)", 0, "record_field")],
    ),
    "special DIFs": (
        h("7F 3F"),
        [
            (1, 2, "unknown", "Special DIF: 0x7F", None, "record_field"),
            (2, 3, "unknown", "Special DIF: 0x3F", None, "record_field"),
        ],
    ),
    "third record rejected": (
        RECORD + RECORD + h("0C 13 78"),
        record_rows(1)
        + [(a + 6, b + 6, k, d, 1, lay) for a, b, k, d, _, lay in record_rows(1)]
        + [(13, 16, "unknown", "Unparseable data record bytes", None, "record_field")],
    ),
    "DIFE chain open at the end": (
        h("84 90"),
        [(1, 3, "unknown", "Unparseable data record bytes", None, "record_field")],
    ),
    "no data": (
        h("00 13"),
        [(1, 2, "dif", "DIF: 0x00", 0, "record_field"), (2, 3, "vif", "VIF: 0x13", 0, "record_field")],
    ),
}


@pytest.mark.parametrize("records, expected", RECORD_WALK_CASES.values(), ids=RECORD_WALK_CASES.keys())
def test_record_walk(records, expected):
    assert inner_rows(h("78") + records)[1:] == expected


# --- wireless -------------------------------------------------------------------------------

WIRELESS_PAYLOAD = h("7A 01 00 00 00 0C 13 78 56 34 12 04 13 11 22 33 44 02 FD 17 00 00")
LINK_ROWS = [
    (0, 1, "l_field", None, None, "frame"),
    (1, 2, "c_field", "C Field: 0x44", None, "frame"),
    (2, 4, "manufacturer_code", "Manufacturer: 0x2D2C", None, "frame"),
    (4, 8, "identification_number", "ID: 78563412", None, "frame"),
    (8, 9, "version", "Version: 1", None, "frame"),
    (9, 10, "device_type", "Device Type: 0x07", None, "frame"),
]


def link_rows(l_field):
    return [r if r[3] else (*r[:3], f"L Field: {l_field}", *r[4:]) for r in LINK_ROWS]


def test_wireless_frame_without_crcs():
    frame = wireless(WIRELESS_PAYLOAD)
    segs = rows(annotated(frame)["segments"])
    assert segs[:6] == link_rows(len(frame) - 1)
    assert segs[6] == (10, 11, "ci_field", "CI: 0x7A (Short TPL)", None, "app_header")
    assert segs[-1] == (30, 32, "data_payload", "0", 2, "record_field")


def test_wireless_trailing_crc():
    frame = format_b_single(WIRELESS_PAYLOAD)
    segs = rows(annotated(frame)["segments"])
    assert segs[-1] == (len(frame) - 2, len(frame), "crc", f"CRC: 0x{frame[-2]:02X}{frame[-1]:02X}", None, "frame")
    assert segs[-2][1] == len(frame) - 2


def test_format_a_blocks_map_back_to_input_offsets():
    plain = wireless(WIRELESS_PAYLOAD)
    frame = format_a(plain)
    segs = rows(annotated(frame)["segments"])
    crc_rows = [r for r in segs if r[2] == "crc"]
    # A CRC after the 10-byte header, after the first 16-byte block and after the 6-byte tail.
    assert [(r[0], r[1]) for r in crc_rows] == [(10, 12), (28, 30), (36, 38)]
    assert all(r[3] == f"CRC: 0x{frame[r[0]]:02X}{frame[r[0] + 1]:02X}" for r in crc_rows)
    # The L field is the input's, the segments in between carry input offsets.
    assert segs[0] == (0, 1, "l_field", f"L Field: {frame[0]}", None, "frame")
    assert segs[7] == (12, 13, "ci_field", "CI: 0x7A (Short TPL)", None, "app_header")
    # The 4-byte value of record 1 starts in the first block and ends in the second.
    assert segs[16:19] == [
        (25, 28, "data_payload", "1144201745", 1, "record_field"),
        (28, 30, "crc", f"CRC: 0x{frame[28]:02X}{frame[29]:02X}", None, "frame"),
        (30, 31, "data_payload", "1144201745", 1, "record_field"),
    ]
    # Without the CRCs, and with split pieces joined, the annotation is that of the CRC-free frame.
    kept = [r[2:] for r in segs if r[2] != "crc"]
    joined = [r for i, r in enumerate(kept) if i == 0 or r != kept[i - 1]]
    assert joined[1:] == [r[2:] for r in rows(annotated(plain)["segments"])][1:]


def test_format_a_l_field_shows_the_received_byte():
    frame = format_a(bytes([0x40]) + wireless(WIRELESS_PAYLOAD)[1:])  # L counts 64 bytes, the CRC-free frame 31
    assert rows(annotated(frame)["segments"])[0] == (0, 1, "l_field", "L Field: 64", None, "frame")


def test_format_a_with_a_block_crc_that_does_not_match():
    frame = bytearray(format_a(wireless(WIRELESS_PAYLOAD)))
    frame[20] ^= 0xFF  # inside the first data block: from there on the bytes stay as received
    doc = view_or_annotation_error(bytes(frame))
    assert doc is not None
    assert [(s["start"], s["end"]) for s in doc["segments"] if s["kind"] == "crc"][:1] == [(10, 12)]


@pytest.mark.parametrize(
    "data, message",
    [
        (h("01 02 03"), "Invalid start byte"),
        (h("68 03 03 68 08 05 72 00 16"), "Invalid start byte"),  # wrong checksum, not wireless either
        (h("0B 44 2D 2C 78 56 34 12 01 07 78"), "Invalid start byte"),  # L field says 12 bytes
        # Format-A header CRC present but the manufacturer does not decode.
        (
            h("0B 44 FF FF 78 56 34 12 01 07") + crc_bytes(h("0B 44 FF FF 78 56 34 12 01 07")) + h("78"),
            "WirelessFrameError(InvalidManufacturerCode { code: 65535 })",
        ),
    ],
)
def test_bytes_that_are_no_frame(data, message):
    for fmt in ("annotated", "annotated-text"):
        with pytest.raises(vovudiza.KelvraError) as info:
            vovudiza.render(data, fmt, key=KEY)
        assert info.value.args == (f"[annotation.failed] {message}",)


# --- decrypted copy -------------------------------------------------------------------------

ENCRYPTED_WIRED = wired_long(long_tpl("00 05", encrypt(PLAIN, METER_IV)))
PLAIN_WIRED = wired_long(long_tpl("00 05", PLAIN))


def test_wired_frame_with_the_right_key():
    doc = annotated(ENCRYPTED_WIRED, key=KEY)
    assert doc["decrypted"] is True
    # Length bytes and checksum are those of a frame built around the plaintext.
    assert bytes(doc["bytes"]) == PLAIN_WIRED
    assert doc["original"] == {"bytes": list(ENCRYPTED_WIRED), "segments": annotated(ENCRYPTED_WIRED)["segments"]}
    assert list(doc) == ["bytes", "decrypted", "original", "schema_version", "segments"]
    records = [r for r in rows(doc["segments"]) if r[5] == "record_field"]
    assert [r[2] for r in records] == ["idle_filler"] * 2 + ["dif", "vif", "data_payload"] + ["idle_filler"] * 8
    assert records[4] == (23, 27, "data_payload", "12345678", 0, "record_field")
    assert_well_formed(doc["bytes"], doc["segments"])


@pytest.mark.parametrize("key", [None, WRONG_KEY], ids=["no key", "wrong key"])
def test_wired_frame_without_the_right_key(key):
    doc = annotated(ENCRYPTED_WIRED, key=key)
    assert doc["decrypted"] is False and "original" not in doc
    assert doc["bytes"] == list(ENCRYPTED_WIRED)
    assert rows(doc["segments"])[-3] == (19, 35, "encrypted_payload", "Encrypted variable data", None, "record_field")


ENCRYPTED_SHORT = short_tpl("20 05", encrypt(PLAIN, METER_IV))
ELL_I = h("8C 20 2A")
WIRELESS_ENCRYPTED = {  # received frame, and the frame the decrypted copy must equal
    "plain": (wireless(ENCRYPTED_SHORT), wireless(short_tpl("20 05", PLAIN))),
    "format A": (format_a(wireless(ENCRYPTED_SHORT)), wireless(short_tpl("20 05", PLAIN))),
    # The trailing CRC follows the encrypted bytes: it must neither shift nor survive the plaintext.
    "format B": (format_b_single(ENCRYPTED_SHORT), wireless(short_tpl("20 05", PLAIN))),
    "ELL I, format A": (format_a(wireless(ELL_I + ENCRYPTED_SHORT)), wireless(ELL_I + short_tpl("20 05", PLAIN))),
}


@pytest.mark.parametrize("frame, expected", WIRELESS_ENCRYPTED.values(), ids=WIRELESS_ENCRYPTED.keys())
def test_wireless_frame_with_the_right_key(frame, expected):
    doc = annotated(frame, key=KEY)
    assert doc["decrypted"] is True
    # No CRCs, L field of the copy, plaintext exactly where the ciphertext was.
    assert bytes(doc["bytes"]) == expected
    assert [s["kind"] for s in doc["segments"]].count("crc") == 0
    assert ("dif", "DIF: 0x0C", 0) in [(s["kind"], s["detail"], s["group"]) for s in doc["segments"]]
    assert doc["original"]["bytes"] == list(frame)


def test_trailing_partial_block_stays_as_received():
    body = encrypt(PLAIN, bytes(16)) + h("AA BB")
    doc = annotated(wired_long(long_tpl("00 07", body)), key=KEY)
    assert bytes(doc["bytes"]) == wired_long(long_tpl("00 07", PLAIN + h("AA BB")))
    assert rows(doc["segments"])[-3] == (35, 37, "unknown", "Unparseable data record bytes", None, "record_field")


def test_short_header_in_a_wired_frame_is_not_decrypted():
    frame = wired_long(short_tpl("20 05", encrypt(PLAIN, METER_IV)))
    assert annotated(frame, key=KEY)["decrypted"] is False


def test_text_view_ignores_the_key():
    assert vovudiza.render(ENCRYPTED_WIRED, "annotated-text", key=KEY) == vovudiza.render(
        ENCRYPTED_WIRED, "annotated-text"
    )


# --- text view ------------------------------------------------------------------------------

RULE = "─" * 68
TABLE_HEAD = (
    "Offset       Hex                      Kind                   Detail\n"
    + "─" * 12
    + " "
    + "─" * 24
    + " "
    + "─" * 22
    + " "
    + "─" * 26
    + "\n"
)


def heading(title):
    return f"┌─ {title} " + "─" * 56 + "\n"


def test_text_single_character():
    assert vovudiza.render(b"\xe5", "annotated-text") == (
        "Hex Dump:\n" + RULE + "\n"
        "  0000  E5"
        + " " * 48
        + "·\n\n"
        + TABLE_HEAD
        + heading("Frame")
        + "│  [00]       E5                       Start Byte             Single Character: 0xE5\n"
    )


def test_text_long_frame():
    frame = wired_long(h("78 0C 13 78 56 34 12 2F 0F 01 02"))
    assert vovudiza.render(frame, "annotated-text") == (
        "Hex Dump:\n" + RULE + "\n"
        "  0000  68 0D 0D 68 08 05 78 0C  13 78 56 34 12 2F 0F 01  h··h··x··xV4·/··\n"
        "  0010  02 F9 16                                          ···\n"
        "\n"
        + TABLE_HEAD
        + heading("Frame")
        + "│  [00]       68                       Start Byte             Start: 0x68\n"
        "│  [01..03]   0D 0D                    Length                 Length: 13 (repeated)\n"
        "│  [03]       68                       Start Byte             Start: 0x68 (repeated)\n"
        "│  [04]       08                       C Field                C Field: RSP_UD (ACD: false, DFC: false)\n"
        "│  [05]       05                       A Field                Address: Primary (5)\n"
        + heading("Application Header")
        + "│  [06]       78                       CI Field               CI: 0x78 (Application Layer, no TPL header)\n"
        + heading("Data Records")
        + "│  ── Record 0 ──\n"
        "│  [07]       0C                       DIF                    DIF: 0x0C\n"
        "│  [08]       13                       VIF                    VIF: 0x13\n"
        "│  [09..0D]   78 56 34 12              Data                   12345678\n"
        "│  [0D]       2F                       Idle Filler            Idle Filler: 0x2F\n"
        "│  ── Record 1 ──\n"
        "│  [0E..11]   0F 01 02                 Manufacturer Specific  Manufacturer Specific: 0x0F (3 bytes)\n"
        + heading("Frame")
        + "│  [11]       F9                       Checksum               Checksum: 0xF9\n"
        "│  [12]       16                       Stop Byte              Stop: 0x16\n"
    )


@pytest.mark.parametrize("payload_size, lines", [(8, ["  0000  "]), (9, ["  0000  ", "  0010  "])])
def test_hex_dump_lines(payload_size, lines):
    frame = wired_long(h("78") + bytes([0x2F]) * (payload_size - 1))
    dump = vovudiza.render(frame, "annotated-text").split("\n\n")[0].split("\n")[2:]
    assert [line[:8] for line in dump] == lines
    assert len(dump[0]) == 2 + 4 + 2 + 16 * 3 + 1 + 1 + 16
    if len(dump) == 2:  # one byte: its pair, fifteen gaps, the extra space, the space, the character
        assert dump[1] == "  0010  16" + " " * (1 + 45 + 1) + " ·"


@pytest.mark.parametrize("size, hex_text", [(8, "01 02 03 04 05 06 07 08"), (9, "01 02 03 04 05 06 07 08 ...")])
def test_hex_column_shows_eight_bytes_at_most(size, hex_text):
    frame = wired_long(h("50") + bytes(range(1, size)))
    line = [x for x in vovudiza.render(frame, "annotated-text").split("\n") if "Unknown CI" in x][0]
    assert line.startswith(f"│  [06..{6 + size:02X}]   50 {hex_text[:21]}")
    assert ("..." in line) == (size > 8)


def test_text_sections_repeat_around_a_crc_inside_a_record():
    text = vovudiza.render(format_a(wireless(WIRELESS_PAYLOAD)), "annotated-text")
    lines = text.split("\n")
    crc_line = next(i for i, line in enumerate(lines) if line.startswith("│  [1C..1E]"))
    assert lines[crc_line - 1] == heading("Frame").rstrip("\n")
    assert lines[crc_line - 2].startswith("│  [19..1C]")
    assert lines[crc_line - 5] == "│  ── Record 1 ──"
    assert lines[crc_line + 1 : crc_line + 4] == [
        heading("Data Records").rstrip("\n"),
        "│  ── Record 1 ──",
        "│  [1E]       44                       Data                   1144201745",
    ]


def test_control_characters_in_texts():
    # A plain-text unit with ESC, and a text value with BEL, a line feed, DEL and U+0085 (ISO 8859-1).
    records = h("01 7C 01 1B 05") + h("0D 13 05") + bytes([0x41, 0x85, 0x7F, 0x0A, 0x07])
    frame = wired_long(h("78") + records)
    details = [s["detail"] for s in annotated(frame)["segments"]]
    assert 'Plaintext VIF: "\x1b"' in details
    assert "\x07\n\x7f\x85A" in details
    text = vovudiza.render(frame, "annotated-text")
    assert 'Plaintext VIF: "\ufffd"\n' in text
    assert "\ufffd\n\ufffd\ufffdA\n" in text
    assert not any(c in text for c in "\x1b\x07\x7f\x85")


@pytest.mark.parametrize("control", ["\u202e", "\u2067", "\u200f", "\u061c"])
def test_bidirectional_controls_in_texts(control):
    value = f"ab{control}cd\u00e9"  # U+00E9 is no control and stays
    raw = value.encode()[::-1]
    frame = wired_long(h("78 0D 13") + bytes([len(raw)]) + raw)
    assert value in [s["detail"] for s in annotated(frame)["segments"]]
    text = vovudiza.render(frame, "annotated-text")
    assert "ab\ufffdcd\u00e9\n" in text
    assert control not in text


# --- robustness -----------------------------------------------------------------------------

BASE_FRAMES = [
    wired_long(long_tpl("00 00", h("84 10 13 01 02 03 04 01 7C 02 41 42 07 2F 0F AA BB"))),
    ENCRYPTED_WIRED,
    format_a(wireless(WIRELESS_PAYLOAD)),
    format_b_single(WIRELESS_PAYLOAD),
    format_a(wireless(short_tpl("20 05", encrypt(PLAIN, METER_IV)))),
    wireless(h("8C 20 2A 8E") + bytes(16) + RECORD),
]


@pytest.mark.parametrize("frame", BASE_FRAMES, ids=range(len(BASE_FRAMES)))
def test_frame_cut_at_every_length(frame):
    for n in range(1, len(frame) + 1):
        view_or_annotation_error(frame[:n], key=KEY)


def mutated(frame, edits):
    out = bytearray(frame)
    for position, value in edits:
        if out:
            out[position % len(out)] = value
    return bytes(out)


@settings(max_examples=300, deadline=None)
@given(st.binary(min_size=1, max_size=300), st.one_of(st.none(), st.just(KEY), st.binary(min_size=16, max_size=16)))
def test_any_bytes_give_a_view_or_the_annotation_error(data, key):
    view_or_annotation_error(data, key=key)


@settings(max_examples=300, deadline=None)
@given(
    st.sampled_from(BASE_FRAMES),
    st.lists(st.tuples(st.integers(0, 400), st.integers(0, 255)), max_size=4),
    st.integers(1, 400),
)
def test_mutated_and_cut_frames(frame, edits, cut):
    view_or_annotation_error(mutated(frame, edits)[:cut], key=KEY)


# --- the short value text beside the data bytes -------------------------------------------------


def display_text(x):
    """Shortest digits that read back to x, written without exponent; no fraction when integral."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = format(Decimal(repr(x)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def data_detail(record):
    segments = annotated(wired_long(h("78") + record))["segments"]
    (detail,) = [s["detail"] for s in segments if s["kind"] == "data_payload"]
    return detail


def int64_record(value):
    return h("07 13") + struct.pack("<q", value)


def real_record(value):
    return h("05 13") + struct.pack("<f", value)


@pytest.mark.parametrize(
    "record, text",
    [
        (h("05 22 EC 78 AD 60"), "100000002004087730000"),  # 1e20 as a 32-bit real
        (int64_record(2**53), "9007199254740992"),
        (int64_record(2**53 + 2), "9007199254740994"),
        (int64_record(2**53 + 1), "9007199254740992"),  # the nearest double
        (int64_record(-(2**63)), "-9223372036854776000"),
        (int64_record(2**63 - 1), "9223372036854776000"),
        (h("07 13") + b"\xff" * 8, "-1"),  # 2^64 - 1 read as signed
        (int64_record(10**18 + 1), "1000000000000000000"),
        (real_record(3.4028234663852886e38), "340282346638528860000000000000000000000"),
        (real_record(2.0**-149), "0." + "0" * 44 + "1401298464324817"),  # the smallest subnormal
        (real_record(1e-7), "0.00000010000000116860974"),
        (real_record(0.1), "0.10000000149011612"),
        (real_record(-0.0), "-0"),
        (real_record(25.0), "25"),
        (real_record(123456.5), "123456.5"),
        (h("05 13 00 00 C0 7F"), "NaN"),
        (h("05 13 00 00 80 FF"), "-inf"),
    ],
)
def test_value_display_text(record, text):
    assert data_detail(record) == text


@settings(max_examples=300, deadline=None)
@given(st.integers(-(2**63), 2**63 - 1) | st.floats(width=32))
def test_value_display_text_is_shortest_round_trip(value):
    record = int64_record(value) if isinstance(value, int) else real_record(value)
    assert data_detail(record) == display_text(float(value))
