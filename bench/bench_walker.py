"""decode_table against the floor of walking the bytes, in instructions (valgrind's callgrind).

Run: python bench/bench_walker.py  (after tools/setup; needs g++ and valgrind, which
bench_instructions.py installs). bench/walker.cpp is a minimal C++ walker: hexadecimal
text to bytes, headers skipped, record lengths walked, no values and no output. Both
read the same telegrams: the real mix of bench/real_mix.txt, and a wired long frame of
10 records. Each figure is the difference of two runs (N and 2N rounds of the telegrams)
divided by N, so start-up cancels; decode_table takes a round as one call with one
thread. Also printed: decode_table's fixed cost per call (a call of one telegram less
that telegram's share of a large call). Figures only: nothing is asserted. Goals:
decode_table at most 6 times the walker; at most 5,000 instructions fixed per call.
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_instructions import ensure_valgrind  # noqa: E402
from bench_parse import LONG_HEADER, records, wired_long  # noqa: E402

CHILD = r"""
import sys
import vovudiza_decoder
path, rounds, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
telegrams = [line for line in open(path).read().splitlines() if line and not line.startswith("#")]
batch = telegrams * rounds
for _ in range(calls):
    vovudiza_decoder.decode_table(batch, threads=1)
"""


def callgrind(command):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command,
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        with open(out) as f:
            return int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))


def per_telegram(command, n, count):
    """Instructions per telegram: runs of n and 2n rounds of `count` telegrams."""
    return (callgrind(command(2 * n)) - callgrind(command(n))) / (n * count)


def main():
    ensure_valgrind()
    with tempfile.TemporaryDirectory() as tmp:
        walker = os.path.join(tmp, "walker")
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", walker, os.path.join(HERE, "walker.cpp")], check=True)
        child = os.path.join(tmp, "child.py")
        with open(child, "w") as f:
            f.write(CHILD)
        ten = os.path.join(tmp, "ten.txt")
        with open(ten, "w") as f:
            f.write(wired_long(LONG_HEADER + records(10)).hex() + "\n")
        mix = os.path.join(HERE, "real_mix.txt")
        count = sum(1 for line in open(mix) if line.strip() and not line.startswith("#"))

        print(f"{'telegrams':34} {'walker':>8} {'decode_table':>13} {'ratio':>6}")
        for name, path, n, telegrams in [
            (f"real mix ({count} telegrams)", mix, 200, count),
            ("wired long frame, 10 records", ten, 5000, 1),
        ]:
            walk = per_telegram(lambda r, path=path: [walker, path, str(r)], n * 20, telegrams)
            table = per_telegram(lambda r, path=path: [sys.executable, child, path, str(r), "1"], n, telegrams)
            print(f"{name:34} {walk:8.0f} {table:13.0f} {table / walk:6.2f}")

        large = per_telegram(lambda r: [sys.executable, child, ten, "1000", str(r)], 5, 1000)
        one = per_telegram(lambda r: [sys.executable, child, ten, "1", str(r)], 500, 1)
        print(f"\ndecode_table fixed cost per call (one telegram of 10 records): {one - large:,.0f} instructions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
