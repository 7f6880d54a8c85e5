"""The command line on a mixed receiver log, against a loop over Decoder.render.

Run: python bench/bench_cli.py speed [LINES]   telegrams/s of jsonl and csv, and of the loop
     python bench/bench_cli.py instructions      instructions per telegram (callgrind)
     python bench/bench_cli.py rss [LINES]       resident memory over a long log (csv)

The log mixes the line shapes of real receivers: time-stamped wired frames, `T1;…` lines of
encrypted wireless frames (a key table with one wrong key), ELL frames with name=value
members, junk lines and comments. Figures only: nothing is asserted. Instruction counts
are the difference between runs over N and 2N lines, divided by N, so start-up cancels.
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))

from frames import encrypted_wireless, h, wireless  # noqa: E402

WIRED = "68191968080572785634122D2C0107010000000413E8030000025AD2002516"
RECORDS = h("04 13 40 E2 01 00 44 13 10 D7 01 00 42 6C 1F 33")
ELL = wireless(h("8C 20 AB 7A 2A 00 00 00") + RECORDS).hex().upper()
METERS = 50


def meter_key(number):
    return bytes([number % 256]) * 16


def make_log(folder, lines):
    """A mixed log of `lines` lines and its key table; returns (log, keys, telegram texts)."""
    encrypted = [encrypted_wireless(RECORDS, meter_key(i), ident=10_000_000 + i).hex().upper() for i in range(METERS)]
    texts, out = [], []
    for n in range(lines):
        kind = n % 10
        if kind == 0:
            out.append("# receiver restarted")
        elif kind == 1:
            out.append(f"garbage {n}")
        elif kind in (2, 3):
            out.append(f"2024-03-05T12:00:{n % 60:02d}Z rssi=-70 telegram=|{ELL}|")
            texts.append(ELL)
        elif kind in (4, 5):
            out.append(f"2024-03-05 12:00:00.000+01:00;{WIRED}")
            texts.append(WIRED)
        else:
            telegram = encrypted[n % METERS]
            out.append(f"T1;1;1;2024-03-05 12:00:00.000;97;120;;0x{telegram}")
            texts.append(telegram)
    log = os.path.join(folder, "mixed.log")
    with open(log, "w") as handle:
        handle.write("\n".join(out) + "\n")
    keys = os.path.join(folder, "keys.csv")
    with open(keys, "w") as handle:
        handle.write("meter_id,key\n")
        for i in range(METERS):
            handle.write(f"{10_000_000 + i},{meter_key(i if i != 3 else 99).hex()}\n")
    return log, keys, texts


def command():
    script = os.path.join(os.path.dirname(sys.executable), "vovudiza")
    return [script] if os.path.exists(script) else [sys.executable, "-m", "vovudiza_cli"]


def run_cli(log, keys, fmt, prefix=()):
    started = time.perf_counter()
    subprocess.run(
        [*prefix, *command(), "--keys", keys, "--format", fmt, "-o", os.devnull, "--file", log, "--fail-on", "none"],
        check=True,
        stderr=subprocess.DEVNULL,
    )
    return time.perf_counter() - started


def render_loop(texts, keys_path):
    import vovudiza_cli
    import vovudiza_decoder

    decoder = vovudiza_decoder.Decoder(vovudiza_cli.read_key_table(keys_path).as_mapping(), duplicate_window=0)
    started = time.perf_counter()
    for text in texts:
        decoder.render(text, "json")
    return time.perf_counter() - started


def speed(lines):
    with tempfile.TemporaryDirectory() as folder:
        log, keys, texts = make_log(folder, lines)
        loop = render_loop(texts, keys)
        print(f"{lines:,} lines, {len(texts):,} telegrams")
        print(f"  Decoder.render(..., 'json') loop: {len(texts) / loop:10,.0f} telegrams/s")
        for fmt in ("jsonl", "csv"):
            elapsed = run_cli(log, keys, fmt)
            print(
                f"  vovudiza --format {fmt:5}:          {len(texts) / elapsed:10,.0f} telegrams/s ({elapsed / loop:.1f}x the loop)"
            )


def callgrind(arguments):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cg.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *arguments],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        with open(out) as handle:
            for line in handle:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    raise RuntimeError("no callgrind summary")


LOOP_CHILD = """
import sys
sys.path.insert(0, {tests!r})
import vovudiza_cli, vovudiza_decoder
texts = [t.text for t in vovudiza_cli.read_lines({log!r}) if t.text]
decoder = vovudiza_decoder.Decoder(vovudiza_cli.read_key_table({keys!r}).as_mapping(), duplicate_window=0)
for text in texts:
    decoder.render(text, "json")
"""


def instructions(lines=2000):
    with tempfile.TemporaryDirectory() as folder:
        counts = {}
        for size in (lines, 2 * lines):
            sub = os.path.join(folder, str(size))
            os.mkdir(sub)
            log, keys, texts = make_log(sub, size)
            counts[size] = {
                fmt: callgrind([*command(), "--keys", keys, "--format", fmt, "-o", os.devnull, "--file", log])
                for fmt in ("jsonl", "csv")
            }
            child = LOOP_CHILD.format(tests=os.path.join(ROOT, "tests"), log=log, keys=keys)
            counts[size]["loop"] = callgrind([sys.executable, "-c", child])
            telegrams = len(texts)
        per = {k: (counts[2 * lines][k] - counts[lines][k]) / (telegrams / 2) for k in counts[lines]}
        print(f"instructions per telegram ({telegrams // 2:,} more telegrams in the second run):")
        print(f"  read_lines + Decoder.render(..., 'json') loop: {per['loop']:12,.0f}")
        for fmt in ("jsonl", "csv"):
            print(
                f"  vovudiza --format {fmt:5}:                      {per[fmt]:12,.0f} ({per[fmt] / per['loop']:.1f}x the loop)"
            )


def rss(lines):
    with tempfile.TemporaryDirectory() as folder:
        log, keys, _ = make_log(folder, lines)
        process = subprocess.Popen(
            [*command(), "--keys", keys, "--format", "csv", "-o", os.devnull, "--file", log],
            stderr=subprocess.DEVNULL,
        )
        samples = []
        while process.poll() is None:
            try:
                with open(f"/proc/{process.pid}/status") as handle:
                    for line in handle:
                        if line.startswith("VmRSS:"):
                            samples.append(int(line.split()[1]) / 1024)
            except OSError:
                pass
            time.sleep(0.5)
        if not samples:
            print("no samples")
            return
        tail = samples[len(samples) // 5 :] or samples
        print(
            f"{lines:,} lines: resident memory {min(tail):.1f} to {max(tail):.1f} MiB after the first fifth "
            f"of the run ({len(samples)} samples; peak {max(samples):.1f} MiB)"
        )


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "speed"
    if mode == "speed":
        speed(int(sys.argv[2]) if len(sys.argv) > 2 else 100_000)
    elif mode == "instructions":
        instructions()
    elif mode == "rss":
        rss(int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000)
    else:
        sys.exit(__doc__)
