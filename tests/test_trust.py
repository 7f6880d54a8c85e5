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


# ---- One key path: a key argument, a Decoder's key table, decode_table and the command line --------

import subprocess  # noqa: E402
import sys  # noqa: E402
import sysconfig  # noqa: E402
from pathlib import Path  # noqa: E402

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
    return doc["decode_state"], [r["value"].get("value") for r in doc["records"]]


def command():
    script = Path(sysconfig.get_path("scripts")) / "vovudiza"
    if script.exists():
        return [str(script)], {}
    root = Path(__file__).resolve().parent.parent
    return [sys.executable, "-m", "vovudiza_cli"], {"PYTHONPATH": str(root / "python")}


def cli_outcomes(tmp_path, frames, *options):
    """Every telegram through one command line run: its outcome, or its error code."""
    log = tmp_path / "telegrams.txt"
    log.write_text("".join(f.hex().upper() + "\n" for f in frames))
    program, env = command()
    environment = {k: v for k, v in __import__("os").environ.items() if k != "VOVUDIZA_KEY"}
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


@pytest.mark.parametrize(
    "frame, key, meter", [(V1, OMS_KEY, "12345678"), (V3, ELL_KEY, "76348799")], ids=["V1", "V3"]
)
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
    assert [b for b, k in zip(by_table, known, strict=True) if k] == [p for p, k in zip(parsed, known, strict=True) if k]
    assert by_default == parsed
    expected_rows = [document_table_view(p, d) for p, d in zip(parsed, docs, strict=True)]
    rows = table_outcomes(vovudiza_decoder.decode_table(frames, keys={meter: key}), len(frames))
    assert [r for r, k in zip(rows, known, strict=True) if k] == [e for e, k in zip(expected_rows, known, strict=True) if k]
    assert table_outcomes(vovudiza_decoder.decode_table(frames, key=key), len(frames)) == expected_rows

    key_file = tmp_path / "key.txt"
    key_file.write_text(key.hex() + "\n")
    table = tmp_path / "keys.csv"
    table.write_text(f"{meter},{key.hex()}\n")
    other = tmp_path / "other.csv"
    other.write_text(f"{OTHER_METER},{bytes(16).hex()}\n")
    for options in (("--key-file", str(key_file)), ("--keys", str(table)), ("--keys", str(other), "--key-file", str(key_file))):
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
    return wireless(bytes([0x90, len(fields)]) + fields + transport, ident=LINK_ID)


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
        [*program, "--key-file", str(key_file), "--summary", "--format", "jsonl", V1, afl_telegram(VOLUME).hex()],
        capture_output=True,
        env={**__import__("os").environ, **env},
        timeout=60,
    )
    assert done.returncode == 0
    assert "  decryption: 2 authenticated" in done.stderr.decode().splitlines()
