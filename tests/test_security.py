"""Security modes of the configuration field and AES-128-CBC decryption (modes 5 and 7)."""

import pytest

import vovudiza
from frames import aes_cbc, h, wired_long, wireless

KEY = bytes(range(16))
WRONG_KEY = bytes(range(1, 17))
ACCESS = 0x2A
ZERO_IV = bytes(16)
# Mode-5 IV of the default link header: manufacturer 2D 2C, id 12345678 low pair first, version 1, type 7.
LINK_IV = h("2D 2C 78 56 34 12 01 07") + bytes([ACCESS]) * 8

# Filler, then an 8-digit BCD volume, then filler up to one block.
PLAIN = h("2F 2F 0C 13 78 56 34 12 2F 2F 2F 2F 2F 2F 2F 2F")
PLAIN_VALUE = "12345.678"
# The same record with its BCD bytes high byte first.
PLAIN_MSB = h("2F 2F 0C 13 12 34 56 78 2F 2F 2F 2F 2F 2F 2F 2F")


def short_tpl(config, body=b""):
    return bytes([0x7A, ACCESS, 0x00]) + h(config) + bytes(body)


def long_tpl(config, body=b"", ci=0x72, ident=h("78 56 34 12"), manufacturer=h("2D 2C")):
    return bytes([ci]) + ident + manufacturer + bytes([0x01, 0x07, ACCESS, 0x00]) + h(config) + bytes(body)


def ell2(body=b""):
    return h("8D 20") + bytes([ACCESS]) + h("01 02 03 04 55 66") + bytes(body)


def values(doc):
    return [r["value"].get("value") for r in doc["records"]]


@pytest.mark.parametrize(
    "config, mode_code, mode_text",
    [
        ("00 00", 0, "No encryption used"),
        ("20 05", 5, "AES-CBC-128; IV ≠ 0"),
        ("00 25", 5, "AES-CBC-128; IV ≠ 0"),  # bits above the mode are not part of it
        ("00 07", 7, "AES-CBC-128; IV = 0"),
        ("00 03", 3, "DES; IV ≠ 0 (deprecated)"),
        ("00 04", 4, "Specific usage (Bibliographical Entry [6])"),
        ("00 0D", 13, "Specific usage (Bibliographical Entry [8])"),
        ("00 0F", 15, "Specific usage (Bibliographical Entry [7])"),
        ("00 0B", 11, "Reserved for future use"),
        ("00 14", 20, "Reserved for future use (mode 20)"),
        ("FF 1F", 31, "Reserved for future use (mode 31)"),
    ],
)
def test_mode_text_without_key(config, mode_code, mode_text):
    doc = vovudiza.parse(wireless(short_tpl(config, h("0C 13 78 56 34 12"))))
    security = doc["security"]
    assert security["mode"] == mode_text
    assert security["mode_code"] == mode_code
    assert security["key_supplied"] is False
    assert "decrypted_payload_hex" not in security
    if mode_code == 0:
        assert security["payload_protection"] == "cleartext"
        assert security["decryption_state"] == "not_applicable"
        assert "encrypted_payload_hex" not in security
        assert values(doc) == [PLAIN_VALUE]
        assert doc["diagnostics"] == []
    else:
        assert security["payload_protection"] == "encrypted"
        assert security["decryption_state"] == "key_missing"
        assert security["encrypted_payload_hex"] == doc["raw"]["payload_hex"]
        assert doc["records"] == []
        assert [d["code"] for d in doc["diagnostics"]] == ["security.key_missing"]
        assert doc["decode_state"] == "partial"


@pytest.mark.parametrize(
    "frame, plaintext, record_values",
    [
        pytest.param(wireless(short_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN))), PLAIN, [PLAIN_VALUE],
                     id="mode5-short-header-link-iv"),
        pytest.param(wireless(short_tpl("00 07", aes_cbc(KEY, ZERO_IV, PLAIN))), PLAIN, [PLAIN_VALUE],
                     id="mode7-zero-iv"),
        pytest.param(wireless(short_tpl("00 07", bytes(16) + h("AA BB"))),
                     aes_cbc(KEY, ZERO_IV, bytes(16), decrypt=True) + h("AA BB"), None,
                     id="mode7-partial-block-kept"),
        pytest.param(wireless(short_tpl("20 05", h("2F 2F 2F 2F 2F"))), h("2F 2F 2F 2F 2F"), [],
                     id="mode5-under-one-block-unchanged"),
        pytest.param(wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN))), PLAIN, [PLAIN_VALUE],
                     id="mode5-wired-long-header"),
        # The long header's identity wins over the link header's for the IV.
        pytest.param(wireless(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN)), ident=h("11 11 11 11")),
                     PLAIN, [PLAIN_VALUE], id="mode5-wireless-long-header-iv"),
        # CI 0x76: id on the wire high byte first, IV from its decoded value, BCD records high byte first.
        pytest.param(wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN_MSB), ci=0x76,
                                         ident=h("12 34 56 78"))),
                     PLAIN_MSB, [PLAIN_VALUE], id="mode5-ci76-high-byte-first"),
        pytest.param(wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN_MSB))), PLAIN_MSB, ["78563.412"],
                     id="mode5-ci72-low-byte-first"),
    ],
)
def test_decryption(frame, plaintext, record_values):
    doc = vovudiza.parse(frame, key=KEY)
    security = doc["security"]
    assert security["payload_protection"] == "encrypted"
    assert security["decryption_state"] == "decrypted_unverified"
    assert security["key_supplied"] is True
    assert security["encrypted_payload_hex"] == doc["raw"]["payload_hex"]
    assert security["decrypted_payload_hex"] == plaintext.hex().upper()
    assert doc["diagnostics"][0] == {
        "severity": "info",
        "code": "security.decrypted_unverified",
        "layer": "security",
        "message": "AES-CBC payload was transformed but cannot be authenticated",
    }
    if record_values is not None:
        assert values(doc) == record_values
        assert doc["decode_state"] == "complete"


def test_wrong_key_yields_unverified_garbage():
    ciphertext = aes_cbc(KEY, LINK_IV, PLAIN * 3)
    doc = vovudiza.parse(wireless(short_tpl("20 05", ciphertext)), key=WRONG_KEY)
    security = doc["security"]
    assert security["decryption_state"] == "decrypted_unverified"
    assert security["decrypted_payload_hex"] == aes_cbc(WRONG_KEY, LINK_IV, ciphertext, decrypt=True).hex().upper()
    assert security["decrypted_payload_hex"] != (PLAIN * 3).hex().upper()
    assert doc["diagnostics"][0]["code"] == "security.decrypted_unverified"


@pytest.mark.parametrize(
    "frame",
    [
        pytest.param(wireless(short_tpl("00 00", h("0C 13 78 56 34 12"))), id="short-header-mode0"),
        pytest.param(wireless(h("78 0C 13 78 56 34 12")), id="no-header"),
        pytest.param(wired_long(long_tpl("00 00", h("0C 13 78 56 34 12"))), id="wired-long-header"),
    ],
)
def test_key_with_cleartext_frame_is_unused(frame):
    doc = vovudiza.parse(frame, key=KEY)
    assert doc["security"]["payload_protection"] == "cleartext"
    assert doc["security"]["decryption_state"] == "not_applicable"
    assert doc["security"]["key_supplied"] is True
    assert values(doc) == [PLAIN_VALUE]
    assert doc["diagnostics"] == [{
        "severity": "info",
        "code": "security.key_unused",
        "layer": "security",
        "message": "a key was supplied for a cleartext frame and was not used",
    }]
    assert doc["decode_state"] == "complete"


def test_ell_protected_payload_without_key():
    doc = vovudiza.parse(wireless(ell2(bytes(16))))
    security = doc["security"]
    assert security["payload_protection"] == "encrypted"
    assert security["decryption_state"] == "key_missing"
    assert "mode" not in security and "mode_code" not in security
    assert doc["records"] == []


UNKNOWN_STATE = "[security.decryption_failed] Unknown encryption state for this data block type"


@pytest.mark.parametrize(
    "frame, message",
    [
        pytest.param(wireless(short_tpl("20 05")), "[security.decryption_failed] Invalid data length",
                     id="mode5-empty-payload"),
        pytest.param(wireless(short_tpl("00 08", bytes(16))),
                     "[security.unsupported_mode] Unsupported security mode: AesCtr128Cmac", id="mode8"),
        pytest.param(wireless(short_tpl("20 14", bytes(16))),
                     "[security.unsupported_mode] Unsupported security mode: ReservedHigher(20)", id="mode20"),
        pytest.param(wireless(short_tpl("00 01", bytes(16))),
                     "[security.unsupported_mode] Unsupported security mode: ManufacturerSpecific", id="mode1"),
        pytest.param(wireless(short_tpl("00 0F", bytes(16))),
                     "[security.unsupported_mode] Unsupported security mode: SpecificUsage15", id="mode15"),
        # The mode is checked before the data length.
        pytest.param(wireless(short_tpl("00 09")),
                     "[security.unsupported_mode] Unsupported security mode: AesGcm128", id="mode9-empty-payload"),
        pytest.param(wireless(ell2(bytes(16))),
                     "[security.unsupported_mode] decryption was requested for an ELL-protected payload, "
                     "which is not currently supported", id="ell2"),
        # A short header has no identity of its own, and a wired frame has no link header.
        pytest.param(wired_long(short_tpl("20 05", bytes(16))), UNKNOWN_STATE, id="wired-short-header"),
        pytest.param(wired_long(short_tpl("00 08", bytes(16))), UNKNOWN_STATE, id="wired-short-header-mode8"),
        pytest.param(wired_long(long_tpl("20 05", bytes(16), manufacturer=h("FF FF"))), UNKNOWN_STATE,
                     id="long-header-bad-manufacturer"),
    ],
)
def test_decryption_failures(frame, message):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse(frame, key=KEY)
    assert str(info.value) == message
    assert KEY.hex() not in str(info.value).lower()
