"""Instruction counts (valgrind's callgrind) of parse against its json.loads floor.

Run: python bench/bench_instructions.py  (after tools/setup; installs valgrind with
apt-get when it is missing). Each figure is the difference between two runs that
make N and 2N calls, divided by N, so interpreter start-up and set-up cancel.
Instruction counts do not depend on the machine's load, unlike wall-clock times.
Figures only: nothing is asserted. Targets: parse at most 1.10 times json.loads
of its own document text, flat in the number of records; parse_application_layer
at most 4,000 instructions per record; vovudiza_decoder.decode_table (one thread,
batches of 100 telegrams, the Arrow table read by nothing) at most 1/5 of parse
per telegram at 10 and 40 records, and flat per record from 10 to 1,000 records
in a call; vovudiza_decoder.readings of a Decoder's document at most 0.15 of that
Decoder.parse at 10 records.
The decryption figures set a verified mode 7 decode (AFL, two key derivations, MAC,
AES-CBC) and an ELL counter-mode decode beside mode 5 (AES-CBC only), each with its key.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_parse import LONG_HEADER, records, wired_long  # noqa: E402

CHILD = r"""
import json, sys
sys.path.insert(0, {here!r})
import vovudiza
from bench_parse import LONG_HEADER, records, wired_long
what, n = sys.argv[1], int(sys.argv[2])
frame = bytes.fromhex(sys.argv[3])
key = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else None
if what == "parse":
    call = lambda: vovudiza.parse(frame, key=key)
elif what == "loads":
    text = json.dumps(vovudiza.parse(frame, key=key), ensure_ascii=False, separators=(",", ":"))
    call = lambda: json.loads(text)
elif what == "parse_records":
    call = lambda: vovudiza.parse_records(frame)
elif what == "parse_application_layer":
    hex_text = frame.hex()
    call = lambda: vovudiza.parse_application_layer(hex_text)
elif what == "decoder_parse":
    import vovudiza_decoder
    decoder = vovudiza_decoder.Decoder(duplicate_window=0)
    call = lambda: decoder.parse(frame, key=key)
elif what == "readings":
    import vovudiza_decoder
    document = vovudiza_decoder.Decoder(duplicate_window=0).parse(frame, key=key)
    call = lambda: vovudiza_decoder.readings(document)
elif what.startswith("table"):
    import vovudiza_decoder
    batch = [frame] * int(what[len("table"):])
    call = lambda: vovudiza_decoder.decode_table(batch, threads=1)
call()
for _ in range(n):
    call()
"""


def ensure_valgrind():
    if shutil.which("valgrind"):
        return
    print("bench: installing valgrind with apt-get", file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "valgrind"], check=True, stdout=subprocess.DEVNULL)


def instructions(script, what, n, frame, key=None):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        # A fixed hash seed keeps dictionary probing, and so the counts, repeatable.
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                sys.executable,
                script,
                what,
                str(n),
                frame.hex(),
            ]
            + ([key.hex()] if key else []),
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        with open(out) as f:
            match = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
        return int(match.group(1))


def per_call(script, what, frame, n, key=None):
    return (instructions(script, what, 2 * n, frame, key) - instructions(script, what, n, frame, key)) / n


OMS_KEY = bytes(range(16))
# The published OMS example: mode 7 behind an AFL (behind ELL I), MAC verified.
MODE7_AFL = bytes.fromhex(
    "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007109058475F4BC91DF878B80A1B0F98"
    "B629024AAC727942BFC549233C0140829B93"
)
ELL_KEY = bytes.fromhex("28F64A24988064A079AA2C807D6102AE")
ELL_CTR = bytes.fromhex("2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24")


def mode5_frame():
    """The plaintext of the OMS example in mode 5 (two blocks, IV from the link header)."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    plain = bytes.fromhex("2F2F0C1427048502046D32371F1502FD1700002F2F2F2F2F2F2F2F2F2F2F2F2F")
    link = bytes.fromhex("449315785634123303")
    iv = link[1:] + bytes([0x75]) * 8
    body = link + bytes.fromhex("7A75002005") + Cipher(algorithms.AES(OMS_KEY), modes.CBC(iv)).encryptor().update(plain)
    return bytes([len(body)]) + body


def main():
    ensure_valgrind()
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(CHILD.format(here=HERE))
        script = f.name
    try:
        print(f"{'telegram':26} {'parse':>10} {'json.loads':>11} {'ratio':>6}")
        cases = [("single character", bytes([0xE5]))]
        cases += [(f"wired long, {n} records", wired_long(LONG_HEADER + records(n))) for n in (1, 10, 40)]
        for name, frame in cases:
            parse = per_call(script, "parse", frame, 200)
            loads = per_call(script, "loads", frame, 200)
            print(f"{name:26} {parse:10.0f} {loads:11.0f} {parse / loads:6.3f}")
        print(f"\n{'decryption, with the key':26} {'parse':>10} {'json.loads':>11} {'ratio':>6}")
        for name, frame, key in [
            ("mode 5 (AES-CBC)", mode5_frame(), OMS_KEY),
            ("mode 7 + AFL, verified", MODE7_AFL, OMS_KEY),
            ("ELL counter mode, verified", ELL_CTR, ELL_KEY),
        ]:
            parse = per_call(script, "parse", frame, 200, key)
            loads = per_call(script, "loads", frame, 200, key)
            print(f"{name:26} {parse:10.0f} {loads:11.0f} {parse / loads:6.3f}")
        print(f"\n{'records':>8} {'parse_records /record':>22} {'parse_application_layer /record':>32}")
        for n in (1, 10, 100, 1000):
            payload = records(n)
            calls = max(10, 2000 // n)
            native = per_call(script, "parse_records", payload, calls) / n
            text = per_call(script, "parse_application_layer", payload, calls) / n
            print(f"{n:8} {native:22.0f} {text:32.0f}")
        print(f"\n{'telegram':26} {'parse':>10} {'decode_table /telegram':>23} {'ratio':>6}")
        for n in (10, 40):
            frame = wired_long(LONG_HEADER + records(n))
            parse = per_call(script, "parse", frame, 200)
            table = per_call(script, "table100", frame, 10) / 100
            print(f"{f'wired long, {n} records':26} {parse:10.0f} {table:23.0f} {table / parse:6.3f}")
        print(f"\n{'records in a call':>18} {'decode_table /record':>21}")
        frame = wired_long(LONG_HEADER + records(10))
        for batch in (1, 10, 100):
            table = per_call(script, f"table{batch}", frame, max(10, 200 // batch)) / (10 * batch)
            print(f"{10 * batch:18} {table:21.0f}")
        print(f"\n{'telegram':26} {'Decoder.parse':>14} {'readings':>9} {'ratio':>6}")
        for n in (10, 40):
            frame = wired_long(LONG_HEADER + records(n))
            parse = per_call(script, "decoder_parse", frame, 200)
            readings = per_call(script, "readings", frame, 200)
            print(f"{f'wired long, {n} records':26} {parse:14.0f} {readings:9.0f} {readings / parse:6.3f}")
    finally:
        os.unlink(script)
    return 0


if __name__ == "__main__":
    sys.exit(main())
