"""Layers that real meters stack: format B with two CRCs, ELL I before any transport header."""

import json

import pytest

import vovudiza
from frames import crc16, format_b_multi, h, id_field, long_tpl, oms_mode7, wired_long, wireless, wireless_header

KEY = bytes(range(16))
OTHER_KEY = bytes(range(1, 17))


def volume_records(count):
    """`count` 8-digit BCD volume records, 6 bytes each."""
    return b"".join(h("0C 13") + bytes.fromhex(f"{n:08d}")[::-1] for n in range(1, count + 1))


def data_hex(doc):
    return [r["data_hex"] for r in doc["records"]]


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


# ---- Format B with two CRCs ----------------------------------------------------------------


@pytest.mark.parametrize("records", [20, 25, 35, 40])
def test_format_b_with_two_crcs_is_stripped(records):
    # 20 records: 131 bytes, the least; 40 records: 256 bytes, the most.
    payload = h("78") + volume_records(records)
    frame = format_b_multi(payload)
    assert 131 <= len(frame) <= 256
    doc = vovudiza.parse(frame)
    plain = wireless(payload)
    assert doc["raw"]["normalized_frame_hex"] == plain.hex().upper()
    assert doc["raw"]["payload_hex"] == payload.hex().upper()
    assert doc["raw"]["format_a_crc_stripped"] is False
    assert doc["decode_state"] == "complete"
    assert len(doc["records"]) == records
    assert vovudiza.parse(plain)["records"] == doc["records"]


@pytest.mark.parametrize("flip", [5, 127, 140, -1])
def test_format_b_whose_crcs_do_not_check_reads_as_before(flip):
    frame = bytearray(format_b_multi(h("78") + volume_records(25)))
    frame[flip] ^= 0x01
    doc = vovudiza.parse(bytes(frame))
    assert doc["raw"]["normalized_frame_hex"] == doc["raw"]["original_frame_hex"]


def test_single_crc_format_b_is_unchanged():
    body = wireless_header(h("78") + volume_records(2))
    frame = bytes([len(body) + 2]) + body
    frame += crc16(frame).to_bytes(2, "big")
    doc = vovudiza.parse(frame)
    assert doc["raw"]["normalized_frame_hex"] == frame.hex().upper()
    assert len(doc["records"]) == 2


def test_format_b_annotation_marks_both_crcs():
    frame = format_b_multi(h("78") + volume_records(25))
    segments = json.loads(vovudiza.render(frame, "annotated"))["segments"]
    crcs = [(s["start"], s["end"]) for s in segments if s["kind"] == "crc"]
    assert crcs == [(126, 128), (len(frame) - 2, len(frame))]


def ell_afl_mode7(records, header_ci=0x7A, key=KEY, **kw):
    afl, transport = oms_mode7(key, records, header_ci=header_ci, **kw)
    return h("8C 20 5C") + afl + transport


@pytest.mark.parametrize("header_ci", [0x7A, 0x72])
def test_format_b_over_128_bytes_with_ell_afl_and_mode7_verifies(header_ci):
    records = volume_records(22)
    frame = format_b_multi(ell_afl_mode7(records, header_ci))
    assert len(frame) > 128
    doc = vovudiza.parse(frame, key=KEY)
    assert doc["security"]["decryption_state"] == "decrypted_authenticated"
    assert doc["decode_state"] == "complete"
    assert len(doc["records"]) == 22
    assert vovudiza.parse(frame, key=OTHER_KEY)["security"]["decryption_state"] == "authentication_failed"


# ---- ELL I before any transport header -------------------------------------------------------

EBZ = h(
    "5B445A149922992202378C20F6900F002C25BC9E0000BF48954821BC508D72992299225A140102F6003007102F2F"
    "040330F92A0004A9FF01FF24000004A9FF026A29000004A9FF03460600000DFD11063132333435362F2F2F2F2F2F"
)


def test_ell_afl_long_header_already_decrypted_decodes_completely():
    doc = vovudiza.parse(EBZ)
    assert doc["decode_state"] == "complete"
    assert doc["transport"]["header_kind"] == "long_tpl"
    assert doc["transport"]["access_numbers"] == [
        {"source": "ell", "value": 0xF6},
        {"source": "tpl.long", "value": 0xF6},
    ]
    assert doc["transport"]["ell"] == {"communication_control": "20", "access_number": 0xF6}
    assert doc["transport"]["afl"]["message_counter"] == 0x9EBC
    assert doc["security"]["decryption_state"] == "already_decrypted"
    assert doc["meter"]["identity"]["source"] == "tpl.long"
    assert doc["meter"]["identity"]["id"] == "22992299"
    values = [(r["value"]["value"], r.get("unit")) for r in doc["records"]]
    assert values == [
        ("2816304", "W.h"),
        ("94.71", "W"),
        ("106.02", "W"),
        ("16.06", "W"),
        ("654321", None),
    ]


def test_ell_then_long_header_gives_its_records():
    doc = vovudiza.parse(wireless(h("8C 20 6A") + long_tpl("00 00", volume_records(2))))
    assert doc["decode_state"] == "complete"
    assert data_hex(doc) == ["01 00 00 00", "02 00 00 00"]
    assert doc["transport"]["access_numbers"][0] == {"source": "ell", "value": 0x6A}
    assert [i["source"] for i in [doc["meter"]["identity"], *doc["meter"]["alternate_identities"]]] == [
        "tpl.long",
        "link.wireless",
    ]


def test_ell_afl_long_header_mode7_verifies_with_the_long_id():
    long_ident = id_field(87654321)
    frame = wireless(ell_afl_mode7(volume_records(3), 0x72, long_ident=long_ident))
    doc = vovudiza.parse(frame, key=KEY)
    assert doc["security"]["decryption_state"] == "decrypted_authenticated"
    assert data_hex(doc) == ["01 00 00 00", "02 00 00 00", "03 00 00 00"]
    assert doc["meter"]["identity"]["id"] == "87654321"
    flipped = bytearray(frame)
    flipped[-1] ^= 0x80
    assert vovudiza.parse(bytes(flipped), key=KEY)["security"]["decryption_state"] == "authentication_failed"


def test_annotated_views_label_every_layer():
    text = vovudiza.render(EBZ, "annotated-text")
    for label in ("CI: 0x8C (ELL I)", "CI: 0x90 (AFL)", "Long TPL", "Configuration Extension: 0x10"):
        assert label in text


def test_wired_ell_then_long_header():
    doc = vovudiza.parse(wired_long(h("8C 20 AB") + long_tpl("00 00", volume_records(1))))
    assert doc["transport"]["header_kind"] == "long_tpl"
    assert doc["transport"]["access_numbers"] == [
        {"source": "ell", "value": 0xAB},
        {"source": "tpl.long", "value": 0x2A},
    ]
    assert data_hex(doc) == ["01 00 00 00"]
