"""Cost of parse against its floor, json.loads of the same document text.

Run: python bench/bench_parse.py  (after tools/setup). Prints, per telegram, the
time of one parse call, the time of json.loads on the document's JSON text, their
ratio, and for record runs the cost per record. Figures only: nothing is asserted.

Wall-clock times on a shared machine are noise at the few-percent level: the figures
to trust are the instruction counts of bench_instructions.py. parse ends in json.loads
of this very text, so a ratio below 1 is impossible: the ratio is the median of rounds
that time parse and json.loads back to back, and a median below 1 is printed as "noise".
"""

import json
import os
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))

import vovudiza  # noqa: E402
from frames import format_a, format_b_single, h, wired_long, wireless  # noqa: E402

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:  # encrypted telegrams are skipped without it
    Cipher = None

LONG_HEADER = h("72 78 56 34 12 2D 2C 01 07 2A 00 00 00")
RECORD_MIX = [
    h("04 13 E8 03 00 00"),  # volume, 32-bit integer
    h("02 5A D2 00"),  # flow temperature
    h("0C 06 78 56 34 12"),  # energy, 8-digit BCD
    h("44 13 10 27 00 00"),  # volume, storage 1
    h("42 6C 21 12"),  # date type G
    h("05 2B 00 00 C8 41"),  # power, real
    h("84 10 13 E8 03 00 00"),  # tariff 1
    h("0D FD 11 03 41 42 43"),  # customer, text
    h("04 6D 3B 17 EC 0C"),  # date and time type F
    h("01 FD 17 00"),  # error flags
]
KEY = bytes(range(16))


def records(n):
    return b"".join(RECORD_MIX[i % len(RECORD_MIX)] for i in range(n))


def encrypt(plain, iv):
    padded = plain + b"\x2f" * (-len(plain) % 16)
    encryptor = Cipher(algorithms.AES(KEY), modes.CBC(iv)).encryptor()
    return encryptor.update(padded) + encryptor.finalize()


def telegrams():
    yield "wired short", h("10 5B FE 59 16"), None, 0
    # One length byte bounds a frame: 100 records only fit a bare record run (below).
    for n in (1, 10, 30):
        yield f"wired long, {n} records", wired_long(LONG_HEADER + records(n)), None, n
        yield f"wireless, {n} records", wireless(LONG_HEADER + records(n)), None, n
    yield "wireless format A, 10 records", format_a(wireless(h("7A 2A 00 00 00") + records(10))), None, 10
    yield "wireless format B, 10 records", format_b_single(h("7A 2A 00 00 00") + records(10)), None, 10
    if Cipher is not None:
        plain = b"\x2f\x2f" + records(10)
        link_iv = h("2D 2C 78 56 34 12 01 07") + bytes([0x2A]) * 8
        yield "mode 5, 10 records", wireless(h("7A 2A 00 20 05") + encrypt(plain, link_iv)), KEY, 10
        yield "mode 7, 10 records", wireless(h("7A 2A 00 20 07") + encrypt(plain, bytes(16))), KEY, 10


def best_of(stmt, number, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def paired_ratio(first, second, number, rounds=11):
    """The median ratio of rounds timing `first` and `second` back to back."""
    ratios = sorted(timeit.timeit(first, number=number) / timeit.timeit(second, number=number) for _ in range(rounds))
    return ratios[len(ratios) // 2]


def main():
    print(f"{'telegram':34} {'parse µs':>9} {'loads µs':>9} {'ratio':>6} {'µs/record':>10}")
    for name, frame, key, n in telegrams():
        document = vovudiza.parse(frame, key=key)
        text = json.dumps(document, ensure_ascii=False, separators=(",", ":"))
        number = 2000 if n < 50 else 300
        parse_time = best_of(lambda: vovudiza.parse(frame, key=key), number)
        loads_time = best_of(lambda: json.loads(text), number)
        ratio = paired_ratio(lambda: vovudiza.parse(frame, key=key), lambda: json.loads(text), number // 4)
        shown = f"{ratio:6.2f}" if ratio >= 1 else " noise"
        per_record = f"{(parse_time - loads_time) * 1e6 / n:10.3f}" if n else " " * 10
        print(f"{name:34} {parse_time * 1e6:9.2f} {loads_time * 1e6:9.2f} {shown} {per_record}")

    for n in (1, 10, 100, 1000):
        payload = records(n)
        text = vovudiza.parse_application_layer(payload.hex())
        hex_text = payload.hex()
        number = max(20, 20000 // n)
        decode = best_of(lambda: vovudiza.parse_application_layer(hex_text), number)
        native = best_of(lambda: vovudiza.parse_records(payload), number)
        loads_time = best_of(lambda: json.loads(text), number)
        print(
            f"{n:3} records: decode+JSON text {decode * 1e6 / n:7.3f} µs/record, parse_records "
            f"{native * 1e6 / n:7.3f} µs/record, ratio to json.loads {native / loads_time:5.2f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
