"""Throughput of vovudiza_decoder.decode_table against a loop over parse.

Run: .venv/bin/python bench/bench_table.py [--telegrams N]
(after tools/setup). For wired telegrams of 1, 10 and 40 records, times in one
run: a loop calling vovudiza.parse on every telegram, then decode_table over the
same list with one thread and with every CPU (the table built in C++, without
Python objects per record), and pyarrow.table() over its result. Prints
telegrams and records per second, each figure's ratio to the parse loop, and
how much faster every CPU is than one thread.
Figures only: nothing is asserted, and other load on the machine moves them.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_parse import LONG_HEADER, records, wired_long  # noqa: E402

import vovudiza  # noqa: E402
import vovudiza_decoder  # noqa: E402


def best_of(function, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--telegrams", type=int, default=100_000)
    args = parser.parse_args(argv)
    cpus = len(os.sched_getaffinity(0))
    try:
        import pyarrow as pa
    except ImportError:
        pa = None
    print(f"{args.telegrams:,} telegrams per run; {cpus} CPUs; best of 3")
    print(f"{'records':>7} {'':40} {'telegrams/s':>12} {'records/s':>12} {'vs parse loop':>14}")
    for n in (1, 10, 40):
        frame = wired_long(LONG_HEADER + records(n))
        telegrams = [frame] * args.telegrams

        def parse_loop():
            parse = vovudiza.parse
            for telegram in telegrams:
                parse(telegram)

        floor = best_of(parse_loop)
        rows = [("loop over parse", floor)]
        for threads in sorted({1, cpus}):
            rows.append(
                (
                    f"decode_table, threads={threads}",
                    best_of(lambda: vovudiza_decoder.decode_table(telegrams, threads=threads)),
                )
            )
        if pa is not None:
            rows.append(
                (
                    f"pyarrow.table(decode_table), threads={cpus}",
                    best_of(lambda: pa.table(vovudiza_decoder.decode_table(telegrams, threads=cpus))),
                )
            )
        for name, seconds in rows:
            rate = args.telegrams / seconds
            print(f"{n:7} {name:40} {rate:12,.0f} {rate * n:12,.0f} {floor / seconds:13.1f}x")
        if cpus > 1:
            print(f"{n:7} threads={cpus} vs threads=1: {rows[1][1] / rows[2][1]:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
