"""Trust against an attacker with a radio and no key: what each view may show after a check."""

import json
import os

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


# ---- One key path: a key argument, a Decoder's key table, decode_table and the command line --------

import subprocess  # noqa: E402

from command_line import cli_command  # noqa: E402

import vovudiza_decoder  # noqa: E402

ELL_KEY = bytes.fromhex("28F64A24988064A079AA2C807D6102AE")
V3 = "2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24"
OTHER_METER = "99999999"


def meter_ids(doc):
    meter = doc["meter"]
    identities = ([meter["identity"]] if "identity" in meter else []) + meter.get("alternate_identities", [])
    return {i.get("id") for i in identities}


def outcome(doc):
    """What every key path must agree on: the states and the records."""
    records = [(r["header_hex"], r["data_hex"]) for r in doc["records"]]
    return doc["security"]["decryption_state"], doc["decode_state"], records


def attempt(call):
    try:
        return outcome(call())
    except vovudiza.KelvraError as error:
        return ("error", error.code)


def table_outcomes(table, count):
    """(decode_state, record values) per telegram of a record table."""
    names = vovudiza_decoder.COLUMN_NAMES
    rows = [dict(zip(names, row, strict=True)) for row in table.to_pylist()]
    out = {t: (None, []) for t in range(count)}
    for row in rows:
        state, values = out[row["telegram"]]
        if row["error_code"] is not None:
            out[row["telegram"]] = ("error", row["error_code"])
            continue
        if row["record_index"] is not None:
            values = [*values, row["value"]]
        out[row["telegram"]] = (row["decode_state"], values)
    return [out[t] for t in range(count)]


def document_table_view(doc_outcome, doc):
    """A parse outcome as the record table shows it."""
    if doc_outcome[0] == "error":
        return doc_outcome
    # Records that cannot be trusted are one row with the diagnostic's code and no values.
    untrusted = [d["code"] for d in doc["diagnostics"] if d["code"] in UNTRUSTED_ROW_CODES]
    if untrusted:
        return "error", untrusted[0]
    return doc["decode_state"], [r["value"].get("value") for r in doc["records"]]


UNTRUSTED_ROW_CODES = (
    "security.key_mismatch",
    "security.authentication_failed",
    "security.downgraded",
    "security.replayed",
)


def command():
    return cli_command()


def cli_outcomes(tmp_path, frames, *options):
    """Every telegram through one command line run: its outcome, or its error code."""
    log = tmp_path / "telegrams.txt"
    log.write_text("".join(f.hex().upper() + "\n" for f in frames))
    program, env = command()
    environment = {k: v for k, v in os.environ.items() if k != "VOVUDIZA_KEY"}
    environment.update(env)
    done = subprocess.run(
        [*program, "--format", "jsonl", "--with-source", "--no-summary", "--file", str(log), *options],
        capture_output=True,
        env=environment,
        timeout=300,
    )
    by_line = {}
    for line in done.stdout.decode().splitlines():
        doc = json.loads(line)
        by_line[doc["source"]["line"]] = outcome(doc)
    for line in done.stderr.decode().splitlines():
        # "<file>: line N: [code] message"
        if ": line " in line and "[" in line:
            number = int(line.split(": line ")[1].split(":")[0])
            by_line.setdefault(number, ("error", line.split("[")[1].split("]")[0]))
    return [by_line.get(n + 1) for n in range(len(frames))], done.returncode


@pytest.mark.parametrize("frame, key, meter", [(V1, OMS_KEY, "12345678"), (V3, ELL_KEY, "76348799")], ids=["V1", "V3"])
def test_every_key_path_agrees_on_every_single_bit_variant(tmp_path, frame, key, meter):
    frames = [bytes.fromhex(frame), *bit_flips(frame)]
    docs = []
    parsed = []
    for f in frames:
        try:
            doc = vovudiza.parse(f, key=key)
            docs.append(doc)
            parsed.append(outcome(doc))
        except vovudiza.KelvraError as error:
            docs.append(None)
            parsed.append(("error", error.code))
    # A Decoder per telegram: what it remembers between telegrams is another matter.
    by_table = [attempt(lambda f=f: vovudiza_decoder.Decoder({meter: key}).parse(f)) for f in frames]
    by_default = [
        attempt(lambda f=f: vovudiza_decoder.Decoder({OTHER_METER: bytes(16)}, default_key=key).parse(f))
        for f in frames
    ]
    # A variant with another meter id is another meter, whose key the table does not hold.
    known = [d is None or meter in meter_ids(d) for d in docs]
    assert sum(known) > len(frames) * 3 // 4
    assert [b for b, k in zip(by_table, known, strict=True) if k] == [
        p for p, k in zip(parsed, known, strict=True) if k
    ]
    assert by_default == parsed
    expected_rows = [document_table_view(p, d) for p, d in zip(parsed, docs, strict=True)]
    rows = table_outcomes(vovudiza_decoder.decode_table(frames, keys={meter: key}), len(frames))
    assert [r for r, k in zip(rows, known, strict=True) if k] == [
        e for e, k in zip(expected_rows, known, strict=True) if k
    ]
    assert table_outcomes(vovudiza_decoder.decode_table(frames, key=key), len(frames)) == expected_rows

    key_file = tmp_path / "key.txt"
    key_file.write_text(key.hex() + "\n")
    table = tmp_path / "keys.csv"
    table.write_text(f"{meter},{key.hex()}\n")
    other = tmp_path / "other.csv"
    other.write_text(f"{OTHER_METER},{bytes(16).hex()}\n")
    for options in (
        ("--key-file", str(key_file)),
        ("--keys", str(table)),
        ("--keys", str(other), "--key-file", str(key_file)),
    ):
        outcomes, _ = cli_outcomes(tmp_path, frames, *options)
        if options[0] == "--keys" and len(options) == 2:
            outcomes = [o for o, k in zip(outcomes, known, strict=True) if k]
            assert outcomes == [p for p, k in zip(parsed, known, strict=True) if k], options
        else:
            assert outcomes == parsed, options


# ---- What was proven: a MAC authenticates, a check value confirms the key ---------------------

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.cmac import CMAC  # noqa: E402

from frames import crc16  # noqa: E402

LINK_ID = bytes.fromhex("78563412")  # 12345678, low pair first
VOLUME = h("0C 13 78 56 34 12")  # 12345.678 m3


def cmac(key, data):
    mac = CMAC(algorithms.AES(key))
    mac.update(data)
    return mac.finalize()


def afl_telegram(records, key=OMS_KEY, counter=1, encrypt=True, mac=True, forge=None):
    """A short header behind an AFL as an OMS meter sends it: mode 7 (or cleartext) with a CMAC.

    `forge` replaces the payload after the MAC is computed, as an attacker without the key would.
    """
    counter_bytes = counter.to_bytes(4, "little")
    if encrypt:
        plain = h("2F 2F") + records
        plain += b"\x2f" * (-len(plain) % 16)
        derivation = [bytes([d]) + counter_bytes + LINK_ID + b"\x07" * 7 for d in (0, 1)]
        encryption_key = cmac(key, derivation[0])
        payload = Cipher(algorithms.AES(encryption_key), modes.CBC(bytes(16))).encryptor().update(plain)
        transport = h("7A 2A 00") + bytes([(len(plain) // 16) << 4, 0x07, 0x10]) + payload
    else:
        transport = h("7A 2A 00 00 00") + records
    mac_key = cmac(key, bytes([1]) + counter_bytes + LINK_ID + b"\x07" * 7)
    control = h("25")
    if mac:
        fields = h("00 2C") + control + counter_bytes + cmac(mac_key, control + counter_bytes + transport)[:8]
    else:
        fields = h("00 28") + control + counter_bytes
    if forge is not None:
        transport = transport[: len(transport) - len(forge)] + forge
    # V1's meter: ELS, version 0x33, gas.
    return wireless(
        bytes([0x90, len(fields)]) + fields + transport, manufacturer=h("93 15"), ident=LINK_ID, version=0x33, device=3
    )


@pytest.mark.parametrize(
    "encrypt, state, code",
    [
        (True, "decrypted_authenticated", "security.decrypted_authenticated"),
        (False, "authenticated", "security.authenticated"),
    ],
)
def test_a_matching_mac_says_authenticated(encrypt, state, code):
    doc = vovudiza.parse(afl_telegram(VOLUME, encrypt=encrypt), key=OMS_KEY)
    assert doc["security"]["decryption_state"] == state
    assert doc["diagnostics"][0]["code"] == code
    assert [r["value"]["value"] for r in doc["records"]] == ["12345.678"]
    assert doc["decode_state"] == "complete"


def test_the_summary_counts_authenticated_apart_from_verified(tmp_path):
    key_file = tmp_path / "key.txt"
    key_file.write_text(OMS_KEY.hex())
    program, env = command()
    done = subprocess.run(
        [
            *program,
            "--key-file",
            str(key_file),
            "--summary",
            "--format",
            "jsonl",
            V1,
            afl_telegram(VOLUME, counter=2740).hex(),
        ],
        capture_output=True,
        env={**os.environ, **env},
        timeout=60,
    )
    assert done.returncode == 0
    assert "  decryption: 2 authenticated" in done.stderr.decode().splitlines()


# ---- The attacks: nothing made up by someone without the key is shown as good data -----------

V3_PLAIN = bytes.fromhex("576C7802FF207100041308190000441308190000615B7F616713")
V3_PROTECTED_AT = 17  # L C M M id id id id version type, then 8D CC ACC and the session number


def forged_already_decrypted():
    """Attack 1: V1's ciphertext replaced by plaintext of one's choosing (Volume 999999.99 m3)."""
    frame = bytes.fromhex(V1)
    plaintext = h("2F 2F 0C 14 99 99 99 99") + b"\x2f" * 24
    return frame[:-32] + plaintext


def v1_read_as_cleartext():
    """Attack 2: one bit of V1 flipped so that its transport CI 7A reads 78."""
    frame = bytearray(bytes.fromhex(V1))
    frame[frame.index(0x7A, 30)] ^= 0x02
    return bytes(frame)


def malleated_v3():
    """Attack 4: V3's volume 6.408 turned into 9.999 without the key, its payload CRC fixed."""
    frame = bytearray(bytes.fromhex(V3))
    changed = bytearray(V3_PLAIN)
    changed[10:14] = (9999).to_bytes(4, "little")
    changed[:2] = crc16(changed[2:]).to_bytes(2, "little")
    for i, (old, new) in enumerate(zip(V3_PLAIN, changed, strict=True)):
        frame[V3_PROTECTED_AT + i] ^= old ^ new
    return bytes(frame)


def v1_without_mac():
    """Attack 5: V1 with the AFL's MAC-present bit cleared and the MAC dropped."""
    frame = bytearray(bytes.fromhex(V1))
    del frame[22:30]
    frame[16] &= ~0x04
    frame[14] -= 8
    frame[0] -= 8
    return bytes(frame)


def test_the_attacks_are_what_they_claim_to_be():
    # Without the policy of a Decoder, what each attack alone gives.
    assert outcome(vovudiza.parse(forged_already_decrypted(), key=OMS_KEY))[0] == "authentication_failed"
    assert outcome(vovudiza.parse(v1_read_as_cleartext(), key=OMS_KEY))[0] == "authentication_failed"
    malleated = vovudiza.parse(malleated_v3(), key=ELL_KEY)
    # Counter mode and a CRC prove the key, not the message: never called authenticated.
    assert malleated["security"]["decryption_state"] == "decrypted_verified"
    assert malleated["records"][1]["value"]["value"] == "9.999"
    stripped = vovudiza.parse(v1_without_mac(), key=OMS_KEY)
    assert stripped["security"]["decryption_state"] == "decrypted_unverified"
    assert len(stripped["records"]) == 3


def shown(doc):
    return doc["records"] != [] and doc["decode_state"] == "complete"


# (telegrams a receiver gets in order, the meter, its key): the last one is the attack.
ATTACKS = {
    "forged-already-decrypted": ([forged_already_decrypted()], "12345678", OMS_KEY),
    "mac-skipped-by-a-table-key": ([v1_read_as_cleartext()], "12345678", OMS_KEY),
    "ell-counter-mode-malleated": ([bytes.fromhex(V3), malleated_v3()], "76348799", ELL_KEY),
    "mac-stripped": ([bytes.fromhex(V1), v1_without_mac()], "12345678", OMS_KEY),
    "counter-replayed": (
        [afl_telegram(VOLUME, counter=2748), afl_telegram(h("0C 13 11 11 11 11"), counter=5)],
        "12345678",
        OMS_KEY,
    ),
    "older-counter-replayed": ([afl_telegram(VOLUME, counter=2748), bytes.fromhex(V1)], "12345678", OMS_KEY),
}


@pytest.mark.parametrize("telegrams, meter, key", ATTACKS.values(), ids=ATTACKS.keys())
def test_no_attack_is_shown_as_good_data(tmp_path, telegrams, meter, key):
    *before, attack = telegrams
    decoder = vovudiza_decoder.Decoder({meter: key})
    for telegram in before:
        assert shown(decoder.parse(telegram))
    doc = decoder.parse(attack)
    assert not shown(doc)
    assert doc["records"] == []
    codes = {d["code"] for d in doc["diagnostics"]}
    assert codes & {"security.authentication_failed", "security.downgraded", "security.replayed"}

    table_decoder = vovudiza_decoder.Decoder({meter: key})
    # The table's row of the attack carries the code, and no value.
    rows = table_outcomes(vovudiza_decoder.decode_table(telegrams, decoder=table_decoder), len(telegrams))
    assert rows[-1][0] == "error" and rows[-1][1] in codes
    if not before:
        rows = table_outcomes(vovudiza_decoder.decode_table(telegrams, keys={meter: key}), 1)
        assert rows[-1][0] == "error" and rows[-1][1] in codes

    key_file = tmp_path / "key.txt"
    key_file.write_text(key.hex())
    table = tmp_path / "keys.csv"
    table.write_text(f"{meter},{key.hex()}\n")
    for options in (("--keys", str(table)), ("--key-file", str(key_file))):
        outcomes, status = cli_outcomes(tmp_path, telegrams, *options)
        assert status == 1, options
        assert outcomes[-1][2] == [], options
        assert all(o[2] != [] for o in outcomes[:-1])


def test_a_decoder_without_withholding_warns_and_shows():
    decoder = vovudiza_decoder.Decoder({"12345678": OMS_KEY}, withhold_suspect=False)
    decoder.parse(V1)
    doc = decoder.parse(v1_without_mac())
    assert len(doc["records"]) == 3
    assert [d for d in doc["diagnostics"] if d["code"] == "security.downgraded"] == [
        {
            "severity": "warning",
            "code": "security.downgraded",
            "layer": "security",
            "message": "earlier telegrams of this meter were authenticated by an AFL MAC; this one is not",
        }
    ]


def test_a_repeat_of_the_latest_telegram_is_no_replay():
    # Repeaters and several receivers pass the same message on: the duplicate window marks it.
    decoder = vovudiza_decoder.Decoder({"12345678": OMS_KEY, "76348799": ELL_KEY})
    for frame in (V1, V3):
        assert shown(decoder.parse(frame))
        again = decoder.parse(frame)
        assert shown(again)
        assert "application.duplicate" in {d["code"] for d in again["diagnostics"]}
    # A repeater's hop count in the ELL leaves what the check covers as it was.
    hopped = bytearray(bytes.fromhex(V3))
    hopped[11] |= 0x10
    assert shown(decoder.parse(bytes(hopped)))


def test_counters_persist_across_a_restart():
    decoder = vovudiza_decoder.Decoder({"12345678": OMS_KEY, "76348799": ELL_KEY})
    decoder.parse(afl_telegram(VOLUME, counter=2748))
    decoder.parse(V3)
    decoder.parse(CLEARTEXT_OTHER_METER)
    counters = decoder.counters()
    assert counters == [
        {
            "meter_id": "12345678",
            "manufacturer": "ELS",
            "version": 51,
            "device_type_code": 3,
            "trust": "authenticated",
            "message_counter": 2748,
            "session_number": None,
        },
        {
            "meter_id": "76348799",
            "manufacturer": "KAM",
            "version": 27,
            "device_type_code": 22,
            "trust": "verified",
            "message_counter": None,
            "session_number": 0x01AC7CD3,
        },
    ]
    assert json.loads(json.dumps(counters)) == counters
    restarted = vovudiza_decoder.Decoder({"12345678": OMS_KEY, "76348799": ELL_KEY}, counters=counters)
    assert restarted.counters() == counters
    assert not shown(restarted.parse(afl_telegram(VOLUME, counter=5)))
    assert not shown(restarted.parse(malleated_v3()))
    assert shown(restarted.parse(afl_telegram(VOLUME, counter=2749)))


CLEARTEXT_OTHER_METER = wireless(h("7A 2A 00 00 00") + VOLUME, ident=bytes.fromhex("11111111"))


@pytest.mark.parametrize(
    "item, message",
    [
        ({"trust": "proven"}, "counters[0].trust: expected 'authenticated' or 'verified'"),
        ({"message_counter": -1}, "counters[0].message_counter: expected 0 to 4294967295"),
        ({"session_number": 1 << 29}, "counters[0].session_number: expected 0 to 536870911"),
        ({"message_counter": "5"}, "counters[0].message_counter: expected an int or None"),
        ({"meter_id": "1234"}, "counters[0].meter_id: expected 8 decimal (or hexadecimal) digits"),
    ],
)
def test_counters_are_checked_when_loaded(item, message):
    good = {"meter_id": "12345678", "manufacturer": None, "version": None, "device_type_code": None}
    good |= {"trust": "authenticated", "message_counter": 1, "session_number": None}
    with pytest.raises(ValueError) as info:
        vovudiza_decoder.Decoder(counters=[good | item])
    assert str(info.value) == f"[option.invalid] invalid counters: {message}"


# ---- Learned formats cannot be poisoned ----------------------------------------------------------

V5 = "23442D2C998734761B168D20983081B2227A6FA1F10E1B79B5EB4B17E81F930E937EE06C"
V3_HEADERS = [h("02 FF 20"), h("04 13"), h("44 13"), h("61 5B"), h("61 67")]
V5_DATA = [h("71 00"), h("09 19 00 00"), h("09 19 00 00"), h("7F"), h("16")]
# Bits of the headers that change neither their framing nor the data lengths: function and
# storage bits of each DIF, the low VIF bits (exponents, related quantities), the
# manufacturer-specific VIFE.
FREE_BITS = (
    [(0, b) for b in (4, 5, 6)]
    + [(2, b) for b in range(7)]
    + [(i, b) for i in (3, 5, 7, 9) for b in (4, 5, 6)]
    + [(i, b) for i in (4, 6, 8, 10) for b in (0, 1, 2)]
)


def crc_delta(delta):
    """What flipping these bits does to a CRC-16 (which is affine)."""
    return crc16(delta) ^ crc16(bytes(len(delta)))


def records_of(headers, data):
    return b"".join(hd + d for hd, d in zip(headers, data, strict=True))


def split(flat, like):
    out, at = [], 0
    for part in like:
        out.append(flat[at : at + len(part)])
        at += len(part)
    return out


def spoofed_headers():
    """Other headers with V3's format signature and, over V5's data, V5's data CRC.

    Two CRC-16 constraints are 32 linear equations over the 34 free bits: Gaussian
    elimination finds a change that keeps both, as an attacker without the key would.
    """
    flat = b"".join(V3_HEADERS)
    rows = []  # (32-bit effect, set of bits)
    for index, bit in FREE_BITS:
        delta = bytearray(len(flat))
        delta[index] = 1 << bit
        in_records = records_of(split(bytes(delta), V3_HEADERS), [bytes(len(d)) for d in V5_DATA])
        rows.append((crc_delta(bytes(delta)) << 16 | crc_delta(in_records), {(index, bit)}))
    pivots = {}
    for effect, bits in rows:
        for position in range(31, -1, -1):
            if not effect >> position & 1:
                continue
            if position not in pivots:
                pivots[position] = (effect, bits)
                break
            effect, bits = effect ^ pivots[position][0], bits ^ pivots[position][1]
        if effect == 0 and bits:
            spoofed = bytearray(flat)
            for index, bit in bits:
                spoofed[index] ^= 1 << bit
            return split(bytes(spoofed), V3_HEADERS)
    raise AssertionError("no change keeps both CRCs")


def spoofed_full_frame():
    """Attack 3: a cleartext full frame under V3's meter identity with the spoofed headers."""
    return wireless(h("78") + records_of(spoofed_headers(), V5_DATA), **V3_LINK)


V3_LINK = {"manufacturer": h("2D 2C"), "ident": h("99 87 34 76"), "version": 0x1B, "device": 0x16}


def volumes(doc):
    return [r["value"]["value"] for r in doc["records"] if r["quantities"] == ["Volume"]]


def test_the_spoofed_format_would_decode_the_genuine_compact_frame():
    spoofed = spoofed_headers()
    assert spoofed != V3_HEADERS
    assert crc16(b"".join(spoofed)) == crc16(b"".join(V3_HEADERS)) == 0xA8ED
    assert crc16(records_of(spoofed, V5_DATA)) == crc16(records_of(V3_HEADERS, V5_DATA)) == 0x75E4
    doc = vovudiza.parse(spoofed_full_frame())
    assert doc["decode_state"] == "complete"
    # A Decoder without a key for the meter has nothing to tell the two frames apart by.
    decoder = vovudiza_decoder.Decoder()
    decoder.parse(spoofed_full_frame())
    assert decoder.formats()[0]["trust"] == "none"


@pytest.mark.parametrize("withhold", [True, False])
def test_a_spoofed_full_frame_does_not_replace_the_meters_format(withhold):
    decoder = vovudiza_decoder.Decoder({"76348799": ELL_KEY}, withhold_suspect=withhold)
    assert volumes(decoder.parse(V3)) == ["6.408", "6.408"]
    spoof = decoder.parse(spoofed_full_frame())
    assert "security.downgraded" in {d["code"] for d in spoof["diagnostics"]}
    genuine = decoder.parse(V5)
    assert genuine["compact_frame"]["state"] == "decoded"
    assert volumes(genuine) == ["6.409", "6.409"]
    assert [f["headers"] for f in decoder.formats()] == ["02FF2004134413615B6167"]


def v3_full_frame_at(session):
    """The meter's full frame (V3's records) as it would send it with this ELL session number."""
    counter = h("2D 2C 99 87 34 76 1B 16 20") + session + bytes(3)
    protected = Cipher(algorithms.AES(ELL_KEY), modes.CTR(counter)).encryptor().update(V3_PLAIN)
    return wireless(h("8D 20 91") + session + protected, **V3_LINK)


def test_a_format_from_a_cleartext_frame_never_decodes_an_encrypted_compact_frame():
    decoder = vovudiza_decoder.Decoder({"76348799": ELL_KEY})
    assert shown(decoder.parse(spoofed_full_frame()))  # nothing is known of the meter yet
    early = decoder.parse(V5)
    assert early["compact_frame"]["state"] == "unknown_format"
    assert early["records"] == []
    # The meter's own frame is more trusted: its format replaces the spoofed one.
    decoder = vovudiza_decoder.Decoder({"76348799": ELL_KEY})
    decoder.parse(spoofed_full_frame())
    assert volumes(decoder.parse(v3_full_frame_at(h("20 81 B2 22")))) == ["6.408", "6.408"]
    assert [(f["headers"], f["trust"]) for f in decoder.formats()] == [("02FF2004134413615B6167", "verified")]
    assert volumes(decoder.parse(V5)) == ["6.409", "6.409"]


def test_a_conflicting_format_of_equal_trust_is_refused_with_a_warning():
    decoder = vovudiza_decoder.Decoder()
    decoder.parse(wireless(h("78") + records_of(V3_HEADERS, V5_DATA), **V3_LINK))
    doc = decoder.parse(spoofed_full_frame())
    conflict = [d for d in doc["diagnostics"] if d["code"] == "application.compact_format_conflict"]
    assert [d["severity"] for d in conflict] == ["warning"]
    assert "format signature A8ED" in conflict[0]["message"]
    assert [f["headers"] for f in decoder.formats()] == ["02FF2004134413615B6167"]


def test_loaded_formats_are_checked_as_learned_ones():
    genuine = {"meter_id": "76348799", "manufacturer": "KAM", "version": 27, "device_type_code": 22}
    genuine |= {"signature": "A8ED", "headers": "02FF2004134413615B6167", "trust": "verified"}
    spoofed = genuine | {"headers": b"".join(spoofed_headers()).hex().upper(), "trust": "none"}
    with pytest.raises(vovudiza.KelvraError) as info:
        vovudiza_decoder.Decoder(formats=[genuine, spoofed])
    assert info.value.code == "option.invalid"
    assert "formats[1].headers: other headers under signature A8ED" in str(info.value)
    with pytest.raises(vovudiza.KelvraError):
        vovudiza_decoder.Decoder(formats=[genuine | {"trust": "proven"}])
    # A more trusted teacher wins, as in learning.
    assert vovudiza_decoder.Decoder(formats=[spoofed, genuine]).formats() == [genuine]


def test_format_poisoning_through_the_table_and_the_command_line(tmp_path):
    telegrams = [bytes.fromhex(V3), spoofed_full_frame(), bytes.fromhex(V5)]
    rows = table_outcomes(
        vovudiza_decoder.decode_table(telegrams, decoder=vovudiza_decoder.Decoder({"76348799": ELL_KEY})), 3
    )
    assert rows[1] == ("error", "security.downgraded")  # one row with the code, no value
    assert rows[2][1][1] == "6.409"
    table = tmp_path / "keys.csv"
    table.write_text(f"76348799,{ELL_KEY.hex()}\n")
    outcomes, status = cli_outcomes(tmp_path, telegrams, "--keys", str(table))
    assert status == 1
    assert outcomes[1][2] == []
    assert outcomes[2][2] != []


def test_a_withheld_telegram_has_no_frame_view_through_the_decoder():
    decoder = vovudiza_decoder.Decoder({"12345678": OMS_KEY})
    decoder.parse(V1)
    with pytest.raises(vovudiza.KelvraError) as info:
        decoder.render(v1_without_mac(), "xml")
    assert info.value.code == "security.withheld"
    assert "security.downgraded" in decoder.render(v1_without_mac(), "json")
