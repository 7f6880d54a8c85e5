"""Readings of real meters: plain-text units with VIFEs, wrong keys, key text.

The duration units are in the primary VIF table of test_value_information.
"""

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import vovudiza
from frames import h, wireless

KEY = bytes(range(16))
WRONG_KEY = bytes(range(1, 17))
ACCESS = 0x2A
# Mode-5 IV of the default link header: manufacturer, id low pair first, version, type, access number x8.
LINK_IV = h("2D 2C 78 56 34 12 01 07") + bytes([ACCESS]) * 8
PLAIN = h("2F 2F 0C 13 78 56 34 12 2F 2F 2F 2F 2F 2F 2F 2F")

# A room sensor's humidity: text "HR%" (written reversed), VIFE x10^-2, then 0x1522.
ROOM_SENSOR_HUMIDITY = "02 FC 03 48 52 25 74 22 15"


def encrypt(key, data):
    ctx = Cipher(algorithms.AES(key), modes.CBC(LINK_IV)).encryptor()
    return ctx.update(data) + ctx.finalize()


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
