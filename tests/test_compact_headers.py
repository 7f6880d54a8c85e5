"""Compact frames behind a transport header (CI 0x7B, wireless 0x73) and the known formats of common meters."""

import pytest

import vovudiza
from frames import aes_cbc, compact_body, h, id_field, manufacturer_field, meter_fields, wired_long, wireless
from vovudiza_decoder import Decoder

KEY = bytes(range(16))

# The Engelmann water meter of the compact-format notes: CI 0x73, mode 5, format 052D.
ENGELMANN = h(
    "7644C5145528502202077320248622C5140007700060255F2AA2967EB77D0BF310341E3636D9ACC17CC5D69CE5632D7B49"
    "4CC0718E2DBB916BBEC0C3FF2B0D6087FD0ABB3BA0779564CC089E4527987EF2221D26D7EA448CA59759ACFBEA4E5B0026"
    "EF463592B6668FBF680896E78B461DBB77C32903E0"
)
ENGELMANN_KEY = h("5CDB04C8EDFDC09EC49B5E76A24D4822")

HEADERS = [h("04 13"), h("02 FD 17")]
DATA = [h("40 E2 01 00"), h("00 00")]
RECORDS = b"".join(hd + d for hd, d in zip(HEADERS, DATA))
METER = meter_fields(ident=76348799, manufacturer="KAM", version=0x1B, device=0x16)


def values(doc):
    return [(r["header_hex"], r["data_hex"]) for r in doc["records"]]


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


def body(ci=0x7B):
    """The compact frame after CI 0x7B or 0x73: signature, data CRC, data."""
    return compact_body(HEADERS, DATA)[1:]


def short_compact(config=h("00 00"), payload=None, access=0x11):
    return wireless(bytes([0x7B, access, 0x00]) + config + (body() if payload is None else payload), **METER)


def long_compact(config=h("00 00"), payload=None, access=0x11):
    long_header = bytes([0x73]) + id_field(11223344) + manufacturer_field("KAM") + bytes([0x1B, 0x16, access, 0x00])
    return wireless(long_header + config + (body() if payload is None else payload), **METER)


def full_frame():
    return wireless(h("7A 10 00 00 00") + RECORDS, **METER)


def mode5(frame_builder, access=0x11):
    """The compact frame encrypted in mode 5 (2F 2F first, 2F filler to whole blocks)."""
    plain = h("2F 2F") + body()
    plain += b"\x2f" * (-len(plain) % 16)
    # The IV comes from the header that carries the identity.
    if frame_builder is long_compact:
        iv = manufacturer_field("KAM") + id_field(11223344) + bytes([0x1B, 0x16]) + bytes([access]) * 8
    else:
        iv = METER["manufacturer"] + METER["ident"] + bytes([0x1B, 0x16]) + bytes([access]) * 8
    config = bytes([(len(plain) // 16) << 4, 0x05])
    return frame_builder(config, aes_cbc(KEY, iv, plain), access)


@pytest.mark.parametrize("builder", [short_compact, long_compact])
@pytest.mark.parametrize("encrypted", [False, True])
def test_compact_frame_behind_a_header_decodes_through_a_decoder(builder, encrypted):
    decoder = Decoder(known_formats=False)
    teacher = (
        full_frame()
        if builder is short_compact
        else wireless(
            bytes([0x72]) + id_field(11223344) + manufacturer_field("KAM") + h("1B 16 10 00 00 00") + RECORDS, **METER
        )
    )
    assert decoder.parse(teacher)["decode_state"] == "complete"
    frame = mode5(builder) if encrypted else builder()
    doc = decoder.parse(frame, key=KEY if encrypted else None)
    assert doc["compact_frame"]["state"] == "decoded"
    assert "application.compact_frame" in codes(doc)
    assert values(doc) == [("04 13", "40 E2 01 00"), ("02 FD 17", "00 00")]
    assert doc["transport"]["header_kind"] == ("short_tpl" if builder is short_compact else "long_tpl")
    assert doc["decode_state"] == "complete"


@pytest.mark.parametrize("builder", [short_compact, long_compact])
def test_stateless_parse_reads_the_header_and_asks_for_the_format(builder):
    doc = vovudiza.parse(mode5(builder), key=KEY)
    assert doc["security"]["decryption_state"] == "decrypted_unverified"
    assert doc["compact_frame"]["state"] == "unknown_format"
    assert doc["records"] == []
    assert doc["decode_state"] == "partial"
    keyless = vovudiza.parse(mode5(builder))
    assert keyless["security"]["decryption_state"] == "key_missing"
    if builder is long_compact:
        assert doc["meter"]["identity"] == keyless["meter"]["identity"]
        assert doc["meter"]["identity"]["source"] == "tpl.long"
        assert doc["meter"]["identity"]["id"] == "11223344"


def test_wired_ci_73_stays_the_fixed_data_structure():
    frame = wired_long(h("73 78 56 34 12 0A 00 15 00 01 00 00 00 02 00 00 00"))
    doc = vovudiza.parse(frame)
    assert doc["transport"]["header_kind"] == "fixed"
    assert "compact_frame" not in doc


def test_engelmann_monthly_values_through_a_decoder_without_a_full_frame():
    doc = Decoder().parse(ENGELMANN, key=ENGELMANN_KEY)
    assert doc["compact_frame"]["state"] == "decoded"
    assert doc["meter"]["identity"]["id"] == "22862420"
    assert doc["decode_state"] == "complete"
    records = [(r.get("storage_number"), r["value"]["value"]) for r in doc["records"]]
    assert records[0] == (1, "2025-12-31")
    assert records[1] == (1, "228.854")
    monthly = [value for storage, value in records[3:] if storage in range(2, 9)]
    assert monthly[:2] == ["252.159", "245.162"]
    assert "known record headers" in next(
        d["message"] for d in doc["diagnostics"] if d["code"] == "application.compact_frame"
    )


def test_known_formats_can_be_turned_off_and_learned_formats_win():
    headers = [h("02 FF 20"), h("04 13"), h("44 13")]
    data = [h("00 00"), h("10 27 00 00"), h("E8 03 00 00")]
    water = meter_fields(ident=12345678, manufacturer="KAM", version=0x1B, device=0x16)
    compact = wireless(compact_body(headers, data), **water)
    assert Decoder(known_formats=False).parse(compact)["compact_frame"]["state"] == "unknown_format"
    decoder = Decoder()
    doc = decoder.parse(compact)
    assert doc["compact_frame"]["state"] == "decoded"
    assert [r["data_hex"] for r in doc["records"]] == ["00 00", "10 27 00 00", "E8 03 00 00"]
    assert decoder.formats() == []
    # Another meter type with the same headers has no known format.
    other = wireless(compact_body(headers, data), **meter_fields(ident=12345678, manufacturer="KAM", device=0x07))
    assert Decoder().parse(other)["compact_frame"]["state"] == "unknown_format"
    full = wireless(h("78") + b"".join(a + b for a, b in zip(headers, data)), **water)
    decoder.parse(full)
    learned = decoder.parse(compact)
    message = next(d["message"] for d in learned["diagnostics"] if d["code"] == "application.compact_frame")
    assert "earlier full frame" in message
