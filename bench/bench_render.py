"""Cost of each render format against parse and against what a user would write.

Run: python bench/bench_render.py  (after tools/setup). For telegrams of 10 and 40
records, plain and encrypted, prints each format's time per call, its ratio to
`parse(x)` and its ratio to `json.dumps(parse(x), indent=2)` done in Python (parse
included). Figures only: nothing is asserted. Targets: every document format below
parse + json.dumps; json and csv below parse alone; the frame views (xml,
annotated, annotated-text) below parse.
"""

import json
import os
import sys
import timeit

sys.path.insert(0, os.path.dirname(__file__))

from bench_parse import KEY, LONG_HEADER, Cipher, encrypt, h, records, wired_long, wireless  # noqa: E402

import vovudiza  # noqa: E402

FORMATS = ["json", "yaml", "table", "csv", "mermaid", "xml", "annotated", "annotated-text"]


def telegrams():
    for n in (10, 40):
        yield f"wired long, {n} records", wired_long(LONG_HEADER + records(n)), None
    if Cipher is not None:
        link_iv = h("2D 2C 78 56 34 12 01 07") + bytes([0x2A]) * 8
        for n in (10, 40):
            plain = b"\x2f\x2f" + records(n)
            yield f"mode 5, {n} records", wireless(h("7A 2A 00 20 05") + encrypt(plain, link_iv)), KEY


def best_of(stmt, number=500, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def main():
    for name, frame, key in telegrams():
        parse_time = best_of(lambda: vovudiza.parse(frame, key=key))
        python_time = best_of(lambda: json.dumps(vovudiza.parse(frame, key=key), indent=2, ensure_ascii=False))
        print(f"\n{name}: parse {parse_time * 1e6:.2f} µs, parse + json.dumps(indent=2) {python_time * 1e6:.2f} µs")
        print(f"  {'format':16} {'µs':>8} {'/ parse':>8} {'/ parse+dumps':>14}")
        for fmt in FORMATS:
            try:
                vovudiza.render(frame, fmt, key=key)
            except vovudiza.KelvraError as error:
                print(f"  {fmt:16} fails: {error}")
                continue
            t = best_of(lambda: vovudiza.render(frame, fmt, key=key))
            print(f"  {fmt:16} {t * 1e6:8.2f} {t / parse_time:8.2f} {t / python_time:14.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
