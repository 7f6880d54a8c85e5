"""Wireless link layer: format-A CRC removal, link header, format-B trailing CRC, rejections."""

import pytest

import vovudiza
from frames import crc16, crc_bytes, format_a, format_b_single, h, wireless, wireless_header

# Short header (access 1, status 0, no security) and one 8-digit BCD volume record.
PAYLOAD = h("7A 01 00 00 00 0C 13 78 56 34 12")
FRAME = wireless(PAYLOAD)
FRAME_HEX = "14442D2C7856341201077A010000000C1378563412"
FORMAT_B = format_b_single(PAYLOAD)

LINK_IDENTITY = {
    "source": "link.wireless",
    "id": "12345678",
    "manufacturer_code": "KAM",
    "version": 1,
    "device_type_code": 7,
}


def test_builders_match_the_reference_frame_and_crc_check_value():
    assert FRAME.hex().upper() == FRAME_HEX
    assert crc16(b"123456789") == 0xC2B7


def test_block_crc_is_the_en13757_crc():
    # The block "123456789" carries the catalogued check value C2 B7 literally.
    head = wireless(b"")
    frame = head + crc_bytes(head) + b"123456789" + h("C2 B7")
    doc = vovudiza.parse(frame)
    assert doc["raw"]["format_a_crc_stripped"] is True
    assert doc["raw"]["normalized_frame_hex"] == "12" + head[1:].hex().upper() + b"123456789".hex().upper()


@pytest.mark.parametrize(
    "frame, stripped, normalized",
    [
        pytest.param(FRAME, False, FRAME, id="no-crc"),
        pytest.param(format_a(FRAME), True, FRAME, id="format-a"),
        pytest.param(format_a(bytes([0x30]) + FRAME[1:]), True, FRAME, id="format-a-wrong-l-rewritten"),
        pytest.param(FORMAT_B, False, FORMAT_B, id="format-b-single-block"),
    ],
)
def test_frame_formats_give_the_same_link_header(frame, stripped, normalized):
    doc = vovudiza.parse(frame)
    assert doc["protocol"] == "wireless"
    assert doc["frame"] == {"kind": "wireless", "function": "SND_NR", "control_field": "44"}
    assert {k: doc["meter"]["identity"][k] for k in LINK_IDENTITY} == LINK_IDENTITY
    raw = doc["raw"]
    assert raw["original_frame_hex"] == frame.hex().upper()
    assert raw["normalized_frame_hex"] == normalized.hex().upper()
    assert raw["byte_length"] == len(frame)
    assert raw["format_a_crc_stripped"] is stripped
    # The format-B CRC stays in the normalized frame but not in the payload.
    assert raw["payload_hex"] == PAYLOAD.hex().upper()
    assert [r["value"] for r in doc["records"]] == [{"kind": "decimal", "value": "12345.678"}]
    assert doc["decode_state"] == "complete"


def _format_a_blocks(frame):
    """Header block and data blocks of a frame, each with its CRC, as a list."""
    blocks = [frame[:10]] + [frame[i : i + 16] for i in range(10, len(frame), 16)]
    return [bytearray(b + crc_bytes(b)) for b in blocks]


@pytest.mark.parametrize("broken", [1, 2], ids=["first-data-block", "second-data-block"])
def test_broken_block_crc_ends_removal_there(broken):
    frame = wireless(PAYLOAD + h("0C 13 11 22 33 44") * 3)  # 10 + 29 bytes: data blocks of 16 and 13
    blocks = _format_a_blocks(frame)
    blocks[broken][-1] ^= 0xFF
    sent = b"".join(blocks)

    # Blocks before the broken one lose their CRC; from there on every byte stays as received.
    kept = b"".join(bytes(b[:-2]) for b in blocks[:broken]) + b"".join(bytes(b) for b in blocks[broken:])
    expected = bytes([len(kept) - 1]) + kept[1:]
    doc = vovudiza.parse(sent)
    assert doc["raw"]["format_a_crc_stripped"] is True
    assert doc["raw"]["normalized_frame_hex"] == expected.hex().upper()
    assert doc["raw"]["byte_length"] == len(sent)


@pytest.mark.parametrize(
    "c_field, function",
    [
        (0x44, "SND_NR"),
        (0x08, "RSP_UD (ACD: false, DFC: false)"),
        (0x7B, "REQ_UD2 (FCB: true)"),
        (0x46, None),
    ],
)
def test_function_from_c_field(c_field, function):
    doc = vovudiza.parse(wireless(PAYLOAD, c=c_field))
    expected = {"kind": "wireless", "control_field": f"{c_field:02X}"}
    if function is not None:
        expected["function"] = function
    assert doc["frame"] == expected


@pytest.mark.parametrize(
    "payload, device_type_code",
    [
        pytest.param(h("A0 00 01 00 00 00"), 7, id="ci-a0-high-nibble"),
        pytest.param(h("7A 01 00 00 00"), 0x75, id="ci-7a-whole-byte"),
    ],
)
def test_device_type_rule_for_ci_a0_to_af(payload, device_type_code):
    doc = vovudiza.parse(wireless(payload, device=0x75))
    assert doc["meter"]["identity"]["device_type_code"] == device_type_code


def test_hex_text_input_is_accepted():
    doc = vovudiza.parse(" ".join(f"{b:02x}" for b in format_a(FRAME)))
    assert doc["raw"]["normalized_frame_hex"] == FRAME_HEX


@pytest.mark.parametrize(
    "frame, wireless_text",
    [
        pytest.param(h("0B 44 2D 2C 78 56 34 12 01 07 78"), "WrongLength { expected: 12, actual: 11 }", id="wrong-l"),
        pytest.param(
            wireless(PAYLOAD, manufacturer=h("FF FF")),
            "InvalidManufacturerCode { code: 65535 }",
            id="manufacturer-ffff",
        ),
        pytest.param(h("0A 44 2D 2C 78 56 34 12 01 07"), "TooShort", id="no-ci-field"),
        pytest.param(h("02 44 2D"), "TooShort", id="three-bytes"),
        pytest.param(
            bytes([0x13]) + wireless_header(PAYLOAD), "WrongLength { expected: 20, actual: 21 }", id="l-one-short"
        ),
    ],
)
def test_rejected_frames(frame, wireless_text):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse(frame)
    assert str(info.value) == (
        "[frame.invalid] data is not a valid wired or wireless M-Bus frame "
        f"(wired: Invalid start byte; wireless: WirelessFrameError({wireless_text}))"
    )


def test_oversized_format_a_frame_is_not_stripped():
    # More than 512 bytes is never format A, so the L field no longer fits the frame.
    frame = format_a(FRAME) + bytes(600)
    with pytest.raises(vovudiza.KelvraError, match=r"WrongLength \{ expected: 21, actual: 625 \}"):
        vovudiza.parse(frame)
