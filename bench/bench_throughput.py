"""Every way to decode an archive, against a loop over parse, in the same run.

Run: python bench/bench_throughput.py  (after tools/setup; needs valgrind, which
bench_instructions.py installs). The telegrams are the real mix of bench/real_mix.txt,
repeated. For each way it prints:

- instructions per telegram (valgrind's callgrind; the difference of runs over N and
  2N telegrams, divided by N, so start-up cancels) and their ratio to the parse loop's:
  the figure to trust on a shared machine, as instruction counts do not depend on load;
- telegrams per CPU second, one core (process CPU time over 200,000 telegrams, so other
  processes on the machine slow it only through shared caches), as a ratio to the parse loop;
- the peak resident size of a process that decodes 200,000 telegrams that way.

The Dask example's wall-clock figures come from bench_archive.py. Figures only: nothing is asserted.
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_instructions import ensure_valgrind  # noqa: E402

# One child per way: reads `count` telegrams from the file and decodes them; prints CPU seconds and peak RSS.
CHILD = r"""
import itertools, resource, sys, time
way, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
mix = [line for line in open(path).read().splitlines() if line and not line.startswith("#")]
telegrams = list(itertools.islice(itertools.cycle(mix), count))
import vovudiza, vovudiza_decoder
start = time.process_time()
if way == "parse":
    for t in telegrams:
        try:
            vovudiza.parse(t)
        except vovudiza.KelvraError:
            pass
elif way == "Decoder.parse":
    decoder = vovudiza_decoder.Decoder()
    for t in telegrams:
        try:
            decoder.parse(t)
        except vovudiza.KelvraError:
            pass
elif way == "decode_table":
    vovudiza_decoder.decode_table(telegrams, threads=1).__arrow_c_stream__()
elif way == "decode_batches":
    for table in vovudiza_decoder.decode_batches(iter(telegrams), threads=1):
        table.__arrow_c_stream__()
elif way == "decode_batches + pyarrow":
    import pyarrow as pa
    for batch in pa.RecordBatchReader.from_stream(vovudiza_decoder.decode_batches(iter(telegrams), threads=1)):
        pass
seconds = time.process_time() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

WAYS = ["parse", "Decoder.parse", "decode_table", "decode_batches", "decode_batches + pyarrow"]
CLI_FORMATS = ["jsonl", "csv"]


def callgrind(command):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--trace-children=no", f"--callgrind-out-file={out}"] + command,
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=dict(os.environ, PYTHONHASHSEED="0"),
        )
        with open(out) as f:
            return int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))


def cli_command(path, fmt):
    return [sys.executable, "-m", "vovudiza_cli", "-q", "--no-summary", "--format", fmt, "-o", os.devnull, "-f", path]


def main():
    ensure_valgrind()
    mix_path = os.path.join(HERE, "real_mix.txt")
    mix = [line for line in open(mix_path).read().splitlines() if line and not line.startswith("#")]
    with tempfile.TemporaryDirectory() as tmp:
        child = os.path.join(tmp, "child.py")
        with open(child, "w") as f:
            f.write(CHILD)

        def archive(count):
            path = os.path.join(tmp, f"archive{count}.txt")
            with open(path, "w") as f:
                for i in range(count):
                    f.write(mix[i % len(mix)] + "\n")
            return path

        n = 2000
        small, double, large = archive(n), archive(2 * n), archive(200_000)
        rows = []
        for way in WAYS:
            instructions = (
                callgrind([sys.executable, child, way, mix_path, str(2 * n)])
                - callgrind([sys.executable, child, way, mix_path, str(n)])
            ) / n
            seconds, rss = subprocess.run(
                [sys.executable, child, way, mix_path, "200000"], capture_output=True, text=True, check=True
            ).stdout.split()
            rows.append((way, instructions, 200_000 / float(seconds), int(rss)))
        for fmt in CLI_FORMATS:
            instructions = (callgrind(cli_command(double, fmt)) - callgrind(cli_command(small, fmt))) / n
            timed = subprocess.run(
                ["/usr/bin/time", "-f", "%U %S %M"] + cli_command(large, fmt), capture_output=True, text=True
            )
            user, system, rss = timed.stderr.split()[-3:]
            rows.append(
                (f"command line, --format {fmt}", instructions, 200_000 / (float(user) + float(system)), int(rss))
            )

    base_instructions, base_rate = rows[0][1], rows[0][2]
    print(f"{len(mix)} distinct real telegrams, repeated")
    print(
        f"{'way':32} {'instr/telegram':>15} {'vs parse':>9} {'telegrams/CPU s':>16} {'vs parse':>9} {'peak RSS MB':>12}"
    )
    for way, instructions, rate, rss in rows:
        print(
            f"{way:32} {instructions:15,.0f} {base_instructions / instructions:8.2f}x {rate:16,.0f} "
            f"{rate / base_rate:8.2f}x {rss / 1024:12.0f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
