"""Security modes of the configuration field and AES-128-CBC decryption (modes 5 and 7)."""

import json

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.cmac import CMAC
from hypothesis import assume, given, settings
from hypothesis import strategies as st

import vovudiza
from frames import aes_cbc, crc16, h, long_tpl, short_tpl, wired_long, wireless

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


def ell2(body=b"", session="01 02 03 24"):
    """ELL II; the session number's top three bits say AES-CTR (1) unless given otherwise."""
    return h("8D 20") + bytes([ACCESS]) + h(session) + h("55 66") + bytes(body)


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
        pytest.param(
            wireless(short_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN))),
            PLAIN,
            [PLAIN_VALUE],
            id="mode5-short-header-link-iv",
        ),
        pytest.param(
            wireless(short_tpl("00 07", aes_cbc(KEY, ZERO_IV, PLAIN))), PLAIN, [PLAIN_VALUE], id="mode7-zero-iv"
        ),
        pytest.param(
            wireless(short_tpl("00 07", bytes(16) + h("AA BB"))),
            aes_cbc(KEY, ZERO_IV, bytes(16), decrypt=True) + h("AA BB"),
            None,
            id="mode7-partial-block-kept",
        ),
        pytest.param(
            wireless(short_tpl("20 05", h("2F 2F 2F 2F 2F"))),
            h("2F 2F 2F 2F 2F"),
            [],
            id="mode5-under-one-block-unchanged",
        ),
        pytest.param(
            wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN))),
            PLAIN,
            [PLAIN_VALUE],
            id="mode5-wired-long-header",
        ),
        # The long header's identity wins over the link header's for the IV.
        pytest.param(
            wireless(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN)), ident=h("11 11 11 11")),
            PLAIN,
            [PLAIN_VALUE],
            id="mode5-wireless-long-header-iv",
        ),
        # CI 0x76: id on the wire high byte first, IV from its decoded value, BCD records high byte first.
        pytest.param(
            wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN_MSB), ci=0x76, ident=h("12 34 56 78"))),
            PLAIN_MSB,
            [PLAIN_VALUE],
            id="mode5-ci76-high-byte-first",
        ),
        pytest.param(
            wired_long(long_tpl("20 05", aes_cbc(KEY, LINK_IV, PLAIN_MSB))),
            PLAIN_MSB,
            ["78563.412"],
            id="mode5-ci72-low-byte-first",
        ),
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
    doc = vovudiza.parse(wireless(short_tpl("30 05", ciphertext)), key=WRONG_KEY)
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
    assert doc["diagnostics"] == [
        {
            "severity": "info",
            "code": "security.key_unused",
            "layer": "security",
            "message": "a key was supplied for a cleartext frame and was not used",
        }
    ]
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
        pytest.param(
            wireless(short_tpl("20 05")), "[security.decryption_failed] Invalid data length", id="mode5-empty-payload"
        ),
        pytest.param(
            wireless(short_tpl("00 08", bytes(16))),
            "[security.unsupported_mode] Unsupported security mode: AesCtr128Cmac",
            id="mode8",
        ),
        pytest.param(
            wireless(short_tpl("20 14", bytes(16))),
            "[security.unsupported_mode] Unsupported security mode: ReservedHigher(20)",
            id="mode20",
        ),
        pytest.param(
            wireless(short_tpl("00 01", bytes(16))),
            "[security.unsupported_mode] Unsupported security mode: ManufacturerSpecific",
            id="mode1",
        ),
        pytest.param(
            wireless(short_tpl("00 0F", bytes(16))),
            "[security.unsupported_mode] Unsupported security mode: SpecificUsage15",
            id="mode15",
        ),
        # The mode is checked before the data length.
        pytest.param(
            wireless(short_tpl("00 09")),
            "[security.unsupported_mode] Unsupported security mode: AesGcm128",
            id="mode9-empty-payload",
        ),
        pytest.param(
            wireless(ell2(bytes(16), session="01 02 03 44")),
            "[security.unsupported_mode] Unsupported ELL session encryption: 2",
            id="ell2-reserved-encryption",
        ),
        # A short header has no identity of its own, and a wired frame has no link header.
        pytest.param(wired_long(short_tpl("20 05", bytes(16))), UNKNOWN_STATE, id="wired-short-header"),
        pytest.param(wired_long(short_tpl("00 08", bytes(16))), UNKNOWN_STATE, id="wired-short-header-mode8"),
        pytest.param(
            wired_long(long_tpl("20 05", bytes(16), manufacturer=h("FF FF"))),
            UNKNOWN_STATE,
            id="long-header-bad-manufacturer",
        ),
    ],
)
def test_decryption_failures(frame, message):
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.parse(frame, key=KEY)
    assert str(info.value) == message
    assert KEY.hex() not in str(info.value).lower()


# ---- Security layers of real meters: AFL, OMS mode 7, ELL counter mode ---------------------------

OMS_KEY = bytes(range(16))
# Mode 7 with AFL behind ELL I: the published OMS example telegram of a gas meter.
V1 = (
    "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007109058475F4BC91DF878B80A1B0F98"
    "B629024AAC727942BFC549233C0140829B93"
)
V1_PLAIN = "2F2F0C1427048502046D32371F1502FD1700002F2F2F2F2F2F2F2F2F2F2F2F2F"
V2 = V1.replace("21924D4F2FB66E01", "21924D4F3FB66E01")  # one MAC byte altered
ELL_KEY = bytes.fromhex("28F64A24988064A079AA2C807D6102AE")
# ELL II with AES-CTR; a cold water meter.
V3 = "2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24"
V3_PLAIN = "576C7802FF207100041308190000441308190000615B7F616713"
# ELL II with AES-CTR around a compact frame, whose records need an earlier full frame.
V5 = "23442D2C998734761B168D20983081B2227A6FA1F10E1B79B5EB4B17E81F930E937EE06C"


def readings(doc):
    return [
        (r["quantities"], r["value"]["value"], r.get("unit"), r["function"], r["storage_number"])
        for r in doc["records"]
    ]


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


V1_READINGS = [
    (["Volume"], "28504.27", "m3", "Instantaneous value", 0),
    (["Time point (date and time)"], "2008-05-31T23:50:00", None, "Instantaneous value", 0),
    (["Error flags"], "0", None, "Instantaneous value", 0),
]
V3_READINGS = [
    (["Manufacturer specific"], "113", None, "Instantaneous value", 0),
    (["Volume"], "6.408", "m3", "Instantaneous value", 0),
    (["Volume"], "6.408", "m3", "Instantaneous value", 1),
    (["Flow temperature"], "127", "Cel", "Minimum value", 1),
    (["External temperature"], "19", "Cel", "Minimum value", 1),
]


# A MAC authenticates the message; a payload CRC confirms the key only.
@pytest.mark.parametrize(
    "frame, key, plaintext, records, state, check",
    [
        pytest.param(
            V1, OMS_KEY, V1_PLAIN, V1_READINGS, "decrypted_authenticated", "the AFL MAC matched", id="V1-mode7-afl"
        ),
        pytest.param(
            V3, ELL_KEY, V3_PLAIN, V3_READINGS, "decrypted_verified", "the ELL payload CRC matched", id="V3-ell-ctr"
        ),
        pytest.param(
            V5,
            ELL_KEY,
            "C33D79EDA8E475710009190000091900007F16",
            [],
            "decrypted_verified",
            "the ELL payload CRC matched",
            id="V5-compact-frame",
        ),
    ],
)
def test_vectors_decrypt_and_verify(frame, key, plaintext, records, state, check):
    doc = vovudiza.parse(frame, key=key)
    security = doc["security"]
    assert security["decryption_state"] == state
    assert security["decrypted_payload_hex"] == plaintext
    assert readings(doc) == records
    verified = doc["diagnostics"][0]
    assert (verified["severity"], verified["code"]) == ("info", f"security.{state}")
    assert verified["message"].endswith(check)
    # The compact frame is verified, but its records cannot be read from it alone.
    assert doc["decode_state"] == ("complete" if records else "partial")


def test_v1_transport_shows_the_afl_and_the_configuration_extension():
    transport = vovudiza.parse(V1, key=OMS_KEY)["transport"]
    assert transport["afl"] == {
        "fragment_id": 0,
        "more_fragments": False,
        "authentication_type": "AES-CMAC-128, 8-byte MAC",
        "message_counter": 2739,
        "mac_hex": "21924D4F2FB66E01",
    }
    assert transport["configuration"] == {
        "source": "tpl.short",
        "raw": "0720",
        "extension": "10",
        "key_derivation": 1,
        "key_id": 0,
    }
    assert transport["ell"] == {"communication_control": "20", "access_number": 117}


@pytest.mark.parametrize(
    "frame, key",
    [
        pytest.param(V2, OMS_KEY, id="V2-altered-mac"),
        pytest.param(V1, WRONG_KEY, id="V1-wrong-key"),
        pytest.param(V3, bytes(16), id="V4-wrong-key"),
        pytest.param(V3[:-2] + "25", ELL_KEY, id="V3-altered-byte"),
    ],
)
def test_failed_checks_show_nothing_decrypted(frame, key):
    doc = vovudiza.parse(frame, key=key)
    security = doc["security"]
    assert security["decryption_state"] == "authentication_failed"
    assert "decrypted_payload_hex" not in security
    assert doc["records"] == []
    assert doc["decode_state"] == "partial"
    failed = [d for d in doc["diagnostics"] if d["code"] == "security.authentication_failed"]
    assert [d["severity"] for d in failed] == ["warning"]
    assert "key is wrong or the telegram was altered" in failed[0]["message"]
    # No view shows a byte of the (wrong) plaintext, nor the key.
    for form in ("json", "yaml", "table", "csv", "mermaid"):
        text = vovudiza.render(frame, form, key=key)
        assert "authentication_failed" in text
        assert key.hex().upper() not in text.upper()
    annotated = json.loads(vovudiza.render(frame, "annotated", key=key))
    assert annotated["decrypted"] is False
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza.render(frame, "xml", key=key)
    assert info.value.code == "xml.authentication_failed"
    assert key.hex().upper() not in str(info.value).upper()


@pytest.mark.parametrize(
    "frame, key, state",
    [(V1, OMS_KEY, "decrypted_authenticated"), (V3, ELL_KEY, "decrypted_verified")],
    ids=["V1", "V3"],
)
def test_vectors_through_every_view(frame, key, state):
    for form in ("json", "yaml", "table", "csv", "mermaid"):
        text = vovudiza.render(frame, form, key=key)
        assert state in text
    assert "<Value>" in vovudiza.render(frame, "xml", key=key)
    assert vovudiza.kelvra_parse(frame, "json", key.hex()) == vovudiza.render(frame, "json", key=key)
    annotated = json.loads(vovudiza.render(frame, "annotated", key=key))
    assert annotated["decrypted"] is True
    kinds = {s["kind"] for s in annotated["segments"]}
    assert {"dif", "vif", "data_payload"} <= kinds
    assert kinds & {"afl_field", "payload_crc"}


def test_v1_annotation_labels_the_afl_and_the_configuration_extension():
    annotated = json.loads(vovudiza.render(V1, "annotated", key=OMS_KEY))
    details = [(s["kind"], s["detail"]) for s in annotated["original"]["segments"] if s["layer"] == "app_header"]
    assert details[2:10] == [
        ("ci_field", "CI: 0x90 (AFL)"),
        ("length", "AFL Length: 15"),
        ("afl_field", "Fragmentation Control: 0x2C00"),
        ("afl_field", "Message Control: 0x25 (AES-CMAC-128, 8-byte MAC)"),
        ("afl_field", "Message Counter: 2739"),
        ("afl_field", "MAC: 21924D4F2FB66E01"),
        ("ci_field", "CI: 0x7A (Short TPL)"),
        ("access_number", "Access Number: 117"),
    ]
    assert ("configuration_extension", "Configuration Extension: 0x10 (key derivation 1, key id 0)") in details
    # The decrypted copy reads the two blocks as records.
    decrypted = [s for s in annotated["segments"] if s["layer"] == "record_field"]
    assert [s["detail"] for s in decrypted if s["kind"] == "data_payload"] == ["2850427", "31/May/2008 23:50:00", "0"]


def test_mode5_decrypts_only_the_announced_blocks():
    # One encrypted block, then a cleartext record the meter leaves in the clear.
    tail = h("04 13 10 27 00 00")
    frame = wireless(short_tpl("10 05", aes_cbc(KEY, LINK_IV, PLAIN) + tail))
    doc = vovudiza.parse(frame, key=KEY)
    assert doc["security"]["decryption_state"] == "decrypted_unverified"
    assert doc["security"]["decrypted_payload_hex"] == (PLAIN + tail).hex().upper()
    assert values(doc) == [PLAIN_VALUE, "10"]
    assert "security.key_mismatch" not in codes(doc)


def ell_ctr_frame(inner, key=KEY, session=h("D3 7C AC 21"), encrypt=True, cc=0x20):
    """ELL II around `inner` (CI field first), built with an independent counter mode."""
    link = dict(c=0x44, manufacturer=h("2D 2C"), ident=h("99 87 34 76"), version=0x1B, device=0x16)
    protected = crc16(inner).to_bytes(2, "little") + inner
    if encrypt:
        counter = link["manufacturer"] + link["ident"] + bytes([0x1B, 0x16, cc & ~0x12]) + session + bytes(3)
        protected = Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor().update(protected)
    return wireless(bytes([0x8D, cc, ACCESS]) + session + protected, **link)


@pytest.mark.parametrize(
    "frame, key, state, diagnostic",
    [
        # A receiver that held the key passes the payload on already decrypted.
        pytest.param(
            wireless(short_tpl("10 05", PLAIN)),
            None,
            "already_decrypted",
            "security.already_decrypted",
            id="mode5-plaintext-no-key",
        ),
        pytest.param(
            wireless(short_tpl("10 05", PLAIN)),
            KEY,
            "already_decrypted",
            "security.already_decrypted",
            id="mode5-plaintext-with-key",
        ),
        pytest.param(
            wired_long(long_tpl("00 07", PLAIN)),
            None,
            "already_decrypted",
            "security.already_decrypted",
            id="mode7-plaintext-no-key",
        ),
        pytest.param(
            ell_ctr_frame(h("78") + PLAIN, encrypt=False),
            None,
            "already_decrypted",
            "security.already_decrypted",
            id="ell-ctr-plaintext-no-key",
        ),
        pytest.param(
            ell_ctr_frame(h("78") + PLAIN, encrypt=False),
            KEY,
            "already_decrypted",
            "security.already_decrypted",
            id="ell-ctr-plaintext-with-key",
        ),
        # Decryption that passes its check wins over a plaintext look-alike.
        pytest.param(
            ell_ctr_frame(h("78") + PLAIN),
            KEY,
            "decrypted_verified",
            "security.decrypted_verified",
            id="ell-ctr-encrypted",
        ),
        pytest.param(
            ell_ctr_frame(h("7A 01 00 00 00") + PLAIN),
            KEY,
            "decrypted_verified",
            "security.decrypted_verified",
            id="ell-ctr-short-header-inside",
        ),
        # Encryption field 0: cleartext, the payload CRC still checked.
        pytest.param(
            ell_ctr_frame(h("78") + PLAIN, session=h("D3 7C AC 01"), encrypt=False),
            None,
            "not_applicable",
            None,
            id="ell-cleartext",
        ),
    ],
)
def test_payloads_that_need_no_key(frame, key, state, diagnostic):
    doc = vovudiza.parse(frame, key=key)
    assert doc["security"]["decryption_state"] == state
    assert values(doc) == [PLAIN_VALUE]
    assert doc["decode_state"] == "complete"
    assert (diagnostic in codes(doc)) if diagnostic else not any(c.startswith("security.") for c in codes(doc))
    assert "decrypted_payload_hex" in doc["security"] if state == "decrypted_verified" else True
    if state == "already_decrypted":
        assert "decrypted_payload_hex" not in doc["security"]


@pytest.mark.parametrize(
    "frame, state",
    [
        pytest.param(wireless(short_tpl("10 05", aes_cbc(KEY, LINK_IV, PLAIN))), "key_missing", id="mode5"),
        pytest.param(ell_ctr_frame(h("78") + PLAIN), "key_missing", id="ell-ctr"),
        # A cleartext ELL payload that fails its CRC is shown nowhere.
        pytest.param(
            ell_ctr_frame(h("78") + PLAIN, session=h("D3 7C AC 01"), encrypt=False)[:-1] + b"\x00",
            "authentication_failed",
            id="ell-cleartext-altered",
        ),
    ],
)
def test_protected_payloads_without_a_key_show_no_records(frame, state):
    doc = vovudiza.parse(frame)
    assert doc["security"]["decryption_state"] == state
    assert doc["records"] == []
    assert doc["decode_state"] == "partial"


AFL_TAIL = h("7A 75 00 00 00 0C 13 78 56 34 12")


@pytest.mark.parametrize(
    "afl, code",
    [
        pytest.param("90 02 00 40", "application.fragmented", id="more-fragments"),
        pytest.param("90 02 02 00", "application.fragmented", id="later-fragment"),
        pytest.param("90 03 00 20", "application.afl_invalid", id="length-disagrees"),
        pytest.param("90 03 00 20 01", "application.afl_invalid", id="reserved-authentication"),
        pytest.param("90 03 00 04 05", "application.afl_invalid", id="mac-without-message-control"),
        pytest.param("90 00", "application.afl_invalid", id="no-fields"),
    ],
)
def test_afl_that_cannot_be_decoded_gives_a_warning_and_no_records(afl, code):
    doc = vovudiza.parse(wireless(h(afl) + AFL_TAIL), key=KEY)
    assert doc["transport"]["header_kind"] == "afl"
    assert doc["records"] == []
    assert doc["decode_state"] == "partial"
    assert [(d["severity"], d["code"]) for d in doc["diagnostics"] if d["code"].startswith("application.")] == [
        ("warning", code)
    ]


def test_afl_in_front_of_a_cleartext_header():
    doc = vovudiza.parse(wireless(h("90 07 00 28 00 01 00 00 00") + AFL_TAIL))
    assert doc["transport"]["header_kind"] == "short_tpl"
    assert doc["transport"]["afl"] == {
        "fragment_id": 0,
        "more_fragments": False,
        "authentication_type": "none",
        "message_counter": 1,
    }
    assert values(doc) == [PLAIN_VALUE]


@pytest.mark.parametrize("function", ["parse", "render", "kelvra_parse"])
def test_a_key_text_with_a_lone_surrogate_leaks_nothing(function):
    secret = "000102030405060708090A0B0C0D0E\udcff"
    call = getattr(vovudiza, function)
    with pytest.raises(TypeError) as info:
        if function == "kelvra_parse":
            call("E5", "json", secret)
        else:
            call(h("E5"), key=secret)
    error = info.value
    assert str(error) == "key must be a hexadecimal string or bytes-like object"
    assert not isinstance(error, UnicodeError)
    assert error.__context__ is None and error.__cause__ is None
    assert all("0A0B0C" not in repr(arg) for arg in error.args)


# ---- Generated telegrams, built with an independent implementation ------------------------------


def cmac(key, data):
    mac = CMAC(algorithms.AES(key))
    mac.update(data)
    return mac.finalize()


def bcd_records(numbers):
    """8-digit BCD volume records."""
    return b"".join(h("0C 13") + bytes.fromhex(f"{n:08d}")[::-1] for n in numbers)


def record_bytes(doc):
    return [(r["header_hex"], r["data_hex"]) for r in doc["records"]]


def expected_records(numbers):
    return [("0C 13", " ".join(f"{b:02X}" for b in bytes.fromhex(f"{n:08d}")[::-1])) for n in numbers]


record_numbers = st.lists(st.integers(0, 99_999_999), min_size=1, max_size=4)
keys = st.binary(min_size=16, max_size=16)
idents = st.integers(0, 99_999_999).map(lambda n: bytes.fromhex(f"{n:08d}")[::-1])


@st.composite
def mode7_afl_telegrams(draw):
    """(frame, key, numbers, afl_end): OMS mode 7 behind an AFL, as a meter sends it."""
    key = draw(keys)
    link_id = draw(idents)
    numbers = draw(record_numbers)
    tail_numbers = draw(st.lists(st.integers(0, 99_999_999), max_size=1))
    plain = h("2F 2F") + bcd_records(numbers)
    plain += b"\x2f" * (-len(plain) % 16)
    blocks = len(plain) // 16
    counter = draw(st.integers(0, 2**32 - 1)).to_bytes(4, "little")
    configuration = bytes([blocks << 4, 0x07]) + h("10")  # mode 7, N blocks; extension: derivation 1, key id 0
    long_header = draw(st.booleans())
    if long_header:
        long_id = draw(idents)
        header = h("72") + long_id + h("2D 2C 01 07 5C 00") + configuration
        derivation_id = long_id
    else:
        header = h("7A 5C 00") + configuration
        derivation_id = link_id
    inputs = [bytes([d]) + counter + derivation_id + b"\x07" * 7 for d in (0, 1)]
    encryption_key, mac_key = (cmac(key, i) for i in inputs)
    ciphertext = Cipher(algorithms.AES(encryption_key), modes.CBC(bytes(16))).encryptor().update(plain)
    transport = header + ciphertext + bcd_records(tail_numbers)

    authentication = draw(st.sampled_from([4, 5, 6, 7]))  # MACs of 4 to 16 bytes
    mac_length = {4: 4, 5: 8, 6: 12, 7: 16}[authentication]
    key_info = draw(st.one_of(st.none(), st.binary(min_size=2, max_size=2)))
    length = draw(st.one_of(st.none(), st.integers(0, 0xFFFF).map(lambda n: n.to_bytes(2, "little"))))
    control = bytes([authentication])
    mac = cmac(mac_key, control + counter + (length or b"") + transport)[:mac_length]
    fcl = 0x2000 | 0x0800 | 0x0400 | (0x0200 if key_info else 0) | (0x1000 if length else 0)
    fields = fcl.to_bytes(2, "little") + control + (key_info or b"") + counter + (length or b"") + mac
    # ELL I wraps a short transport header only.
    prefix = h("8C 20 5C") if not long_header and draw(st.booleans()) else b""
    afl = prefix + bytes([0x90, len(fields)]) + fields
    frame = wireless(afl + transport, ident=link_id)
    return frame, key, numbers + tail_numbers, 11 + len(afl)


@st.composite
def ell_ctr_telegrams(draw):
    """(frame, key, numbers, protected_start): ELL II or III with AES-CTR and the payload CRC."""
    key = draw(keys)
    link = dict(
        manufacturer=h("2D 2C"), ident=draw(idents), version=draw(st.integers(0, 255)), device=draw(st.integers(0, 255))
    )
    cc = draw(st.integers(0, 255))
    session = bytearray(draw(st.binary(min_size=4, max_size=4)))
    session[3] = (session[3] & 0x1F) | 0x20  # encryption field 1: AES-CTR
    numbers = draw(record_numbers)
    inner = draw(st.sampled_from([h("78"), h("7A 5C 00 00 00")])) + bcd_records(numbers)
    protected = crc16(inner).to_bytes(2, "little") + inner
    counter = (
        link["manufacturer"]
        + link["ident"]
        + bytes([link["version"], link["device"], cc & ~0x12])
        + bytes(session)
        + bytes(3)
    )
    protected = Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor().update(protected)
    receiver = draw(st.binary(min_size=8, max_size=8)) if draw(st.booleans()) else None
    ell = bytes([0x8E if receiver else 0x8D, cc, 0x5C]) + (receiver or b"") + bytes(session)
    return wireless(ell + protected, **link), key, numbers, 11 + len(ell)


def assert_failed_check(frame, key):
    doc = vovudiza.parse(frame, key=key)
    assert doc["security"]["decryption_state"] == "authentication_failed"
    assert doc["records"] == []
    assert "decrypted_payload_hex" not in doc["security"]
    assert "security.authentication_failed" in codes(doc)


@settings(max_examples=40, deadline=None)
@given(telegram=st.one_of(mode7_afl_telegrams(), ell_ctr_telegrams()), other_key=keys, data=st.data())
def test_generated_telegrams_verify_with_their_key_only(telegram, other_key, data):
    frame, key, numbers, checked_from = telegram
    doc = vovudiza.parse(frame, key=key)
    assert doc["security"]["decryption_state"] in ("decrypted_authenticated", "decrypted_verified")
    assert record_bytes(doc) == expected_records(numbers)
    assert doc["decode_state"] == "complete"

    assume(other_key != key)
    assert_failed_check(frame, other_key)
    # Every bit after the AFL is covered by the MAC; every bit of an ELL payload by its CRC.
    bit = data.draw(st.integers(checked_from * 8, len(frame) * 8 - 1), label="flipped bit")
    flipped = bytearray(frame)
    flipped[bit // 8] ^= 1 << (bit % 8)
    assert_failed_check(bytes(flipped), key)
