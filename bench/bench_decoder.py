"""The Decoder's cost against vovudiza.parse, and its memory over a long run.

Run: python bench/bench_decoder.py [instructions] [rss]  (after tools/setup; both when
none is named). Figures only: nothing is asserted.

- instructions: callgrind instruction counts per call (N and 2N calls, difference over N)
  of Decoder.parse against vovudiza.parse of the same telegrams, for a meter the Decoder
  already knows. Target: at most 1.15 times. Sixteen telegrams with different values
  take turns, so that none is a duplicate within the default window.
- rss: a Decoder with max_meters=10,000 fed 1,000,000 telegrams from 100,000 meters (a
  full frame, then compact frames, of each meter in turn); resident memory is printed
  after warm-up and at the end. Target: flat.
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from bench_instructions import ensure_valgrind  # noqa: E402

from frames import compact_body, id_field, manufacturer_field, wireless  # noqa: E402

HEADERS = [bytes.fromhex(t) for t in ("02FF20", "0413", "4413", "615B", "6167")]


def meter_frames(ident, value):
    """A full frame and a compact frame of a water meter with this volume."""
    data = [bytes.fromhex("7100"), value.to_bytes(4, "little"), value.to_bytes(4, "little"), b"\x7f", b"\x16"]
    fields = {"manufacturer": manufacturer_field("KAM"), "ident": id_field(ident), "version": 0x1B, "device": 0x16}
    full = wireless(b"\x78" + b"".join(h + d for h, d in zip(HEADERS, data)), **fields)
    return full, wireless(compact_body(HEADERS, data), **fields)


CHILD = r"""
import sys
sys.path.insert(0, {here!r})
import vovudiza, vovudiza_decoder
from bench_decoder import meter_frames, wired_long, LONG_HEADER, records
what, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "wired":
    frames = [wired_long(LONG_HEADER[:-4] + bytes([v, 0, 0, 0]) + records(10)) for v in range(16)]
    learn = frames[0]
else:
    pairs = [meter_frames(76348799, 6000 + v) for v in range(16)]
    frames = [p[1] if kind == "compact" else p[0] for p in pairs]
    learn = pairs[0][0]
decoder = vovudiza_decoder.Decoder()
decoder.parse(learn)
if what == "decoder":
    parse = decoder.parse
elif kind == "compact":
    # The module cannot read compact frames: the figure is against their full frames.
    frames = [p[0] for p in pairs]
    parse = vovudiza.parse
else:
    parse = vovudiza.parse
for frame in frames:
    parse(frame)
for i in range(n):
    parse(frames[i & 15])
"""


def instructions(script, what, kind, n):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        # A fixed hash seed keeps dictionary probing, and so the counts, repeatable.
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, script, what, kind, str(n)],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        with open(out) as f:
            return int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))


def per_call(script, what, kind, n):
    return (instructions(script, what, kind, 2 * n) - instructions(script, what, kind, n)) / n


def run_instructions():
    ensure_valgrind()
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False, dir=HERE) as f:
        f.write(CHILD.format(here=HERE))
        script = f.name
    try:
        print(f"{'telegram (known meter)':34} {'vovudiza.parse':>14} {'Decoder.parse':>14} {'ratio':>6}")
        for kind, name in (
            ("full", "wireless full frame, 5 records"),
            ("wired", "wired long frame, 10 records"),
            ("compact", "compact frame (module: its full)"),
        ):
            module = per_call(script, "module", kind, 400)
            decoder = per_call(script, "decoder", kind, 400)
            print(f"{name:34} {module:14.0f} {decoder:14.0f} {decoder / module:6.3f}")
    finally:
        os.unlink(script)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run_rss(telegrams=1_000_000, meters=100_000, max_meters=10_000):
    import vovudiza_decoder

    decoder = vovudiza_decoder.Decoder(max_meters=max_meters)
    rng = random.Random(1)
    sent = [0] * meters
    marks = {}
    started = time.perf_counter()
    checkpoints = {telegrams // 5, 2 * telegrams // 5, 3 * telegrams // 5, 4 * telegrams // 5, telegrams}
    decoded = unknown = 0
    for i in range(1, telegrams + 1):
        meter = rng.randrange(meters)
        full, compact = meter_frames(10_000_000 + meter, 1000 + sent[meter])
        document = decoder.parse(compact if sent[meter] % 8 else full)
        sent[meter] += 1
        state = document.get("compact_frame", {}).get("state")
        decoded += state == "decoded"
        unknown += state == "unknown_format"
        if i in checkpoints:
            marks[i] = rss_bytes()
            print(
                f"{i:9} telegrams  RSS {marks[i] / 2**20:7.1f} MiB  meters {decoder.meter_count}  "
                f"{time.perf_counter() - started:6.1f} s",
                flush=True,
            )
    warm = marks[min(marks)]
    print(
        f"RSS after warm-up {warm / 2**20:.1f} MiB, at the end {marks[telegrams] / 2**20:.1f} MiB "
        f"(growth {(marks[telegrams] - warm) / 2**20:+.1f} MiB); compact frames decoded {decoded}, "
        f"waiting for a full frame {unknown}"
    )


def main(argv):
    wanted = argv or ["instructions", "rss"]
    if "instructions" in wanted:
        run_instructions()
    if "rss" in wanted:
        run_rss()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
