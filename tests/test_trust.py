"""Trust against an attacker with a radio and no key: what each view may show after a check."""

import json

import pytest

import vovudiza
from frames import h, wireless

# A cleartext (mode 0) payload behind an AFL whose MAC does not match this key.
AFL_CLEARTEXT = "2D53420405330673021A900F002C2540FD74C174A43A1AACEA6A0D7A1600102023FD793F14272F2F2F2F2F2F2F2F"
AFL_CLEARTEXT_KEY = "2AB0E69C4A4A3A78E6366A11AA8119F7"
OMS_KEY = bytes(range(16))
V1 = (
    "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007109058475F4BC91DF878B80A1B0F98"
    "B629024AAC727942BFC549233C0140829B93"
)


def test_xml_fails_for_a_cleartext_payload_behind_a_failed_mac():
    doc = vovudiza.parse(AFL_CLEARTEXT, key=AFL_CLEARTEXT_KEY)
    assert doc["security"]["decryption_state"] == "authentication_failed"
    assert doc["records"] == []
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.render(AFL_CLEARTEXT, "xml", key=AFL_CLEARTEXT_KEY)
    assert info.value.code == "xml.authentication_failed"
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.kelvra_parse(AFL_CLEARTEXT, "xml", AFL_CLEARTEXT_KEY)
    assert info.value.code == "xml.authentication_failed"
    # Without a key nothing was checked: the cleartext records show, as in parse.
    assert len(vovudiza.parse(AFL_CLEARTEXT)["records"]) > 0
    assert "<DataRecord" in vovudiza.render(AFL_CLEARTEXT, "xml")


def test_afl_key_information_reads_the_same_in_the_document_and_the_annotated_view():
    # FCL 0x2A00: key information (34 12 on the wire, 0x1234), message counter and control.
    frame = wireless(h("90 09 00 2A 00 34 12 01 00 00 00 7A 2A 00 00 00 0C 13 78 56 34 12"))
    assert vovudiza.parse(frame)["transport"]["afl"]["key_information"] == "1234"
    annotated = json.loads(vovudiza.render(frame, "annotated"))
    details = [s["detail"] for s in annotated["segments"] if s["kind"] == "afl_field"]
    assert "Key Information: 0x1234" in details


def bit_flips(frame):
    data = bytes.fromhex(frame)
    for bit in range(len(data) * 8):
        flipped = bytearray(data)
        flipped[bit // 8] ^= 1 << (bit % 8)
        yield bytes(flipped)


@pytest.mark.parametrize(
    "frame, key", [(AFL_CLEARTEXT, AFL_CLEARTEXT_KEY), (V1, OMS_KEY.hex())], ids=["afl-cleartext", "V1"]
)
def test_no_view_shows_records_that_parse_withholds(frame, key):
    withheld = 0
    for flipped in bit_flips(frame):
        try:
            doc = vovudiza.parse(flipped, key=key)
        except vovudiza.KelvraError:
            continue
        if doc["security"]["decryption_state"] not in ("authentication_failed", "key_missing"):
            continue
        withheld += 1
        assert doc["records"] == []
        for text in (
            lambda: vovudiza.render(flipped, "xml", key=key),
            lambda: vovudiza.kelvra_parse(flipped.hex(), "xml", key),
        ):
            try:
                assert "<DataRecord" not in text()
            except vovudiza.KelvraError:
                pass
        assert json.loads(vovudiza.render(flipped, "annotated", key=key))["decrypted"] is False
    assert withheld > 100
