"""Throughput of examples/archive_to_parquet.py against a plain loop over parse.

Run: .venv/bin/python bench/bench_archive.py [--telegrams N] [--files F]
(after tools/setup, which installs the dask extra). Writes a sample archive into
a temporary folder, then times, in one run:

  - a single-process loop calling vovudiza.parse on every line (the floor),
  - a single-process loop of the example's per-file step (one decode_table
    call per file and the pyarrow table with file and line), without Dask or
    Parquet,
  - the example on a local cluster of one, then two worker processes
    (decoding and writing Parquet; the cluster's start is shown apart).

Prints telegrams per second and each figure's ratio to the parse loop. Figures
only: nothing is asserted, and other load on the machine moves them.
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))

import archive_to_parquet as example  # noqa: E402

import vovudiza  # noqa: E402


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--telegrams", type=int, default=200_000)
    parser.add_argument("--files", type=int, default=8)
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    with tempfile.TemporaryDirectory() as tmp:
        archive = pathlib.Path(tmp, "archive")
        count = example.make_sample_archive(archive, files=args.files, lines_per_file=args.telegrams // args.files)
        files = example.archive_files(archive)
        lines = [line.strip() for f in files for line in open(f, encoding="ascii")]
        print(
            f"{count} telegrams in {len(files)} files; {os.cpu_count()} CPUs; "
            f"vovudiza from {os.path.dirname(vovudiza.__file__)}"
        )

        def parse_loop():
            parse = vovudiza.parse
            for line in lines:
                parse(line)

        parse_loop()  # warm-up
        seconds, _ = timed(parse_loop)
        floor = count / seconds
        results = [("loop over parse, 1 process", seconds, None)]

        def file_tables():
            rows = 0
            for f in files:
                numbers, telegrams = example.read_telegrams(f)
                rows += example.telegram_table(telegrams, numbers, f).num_rows
            return rows

        seconds, rows = timed(file_tables)
        results.append(("loop over telegram_table per file, 1 process", seconds, None))

        for workers in (1, 2):
            start, (cluster, client) = timed(
                lambda: (lambda c: (c, Client(c)))(
                    LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
                )
            )
            try:
                # One small run first so that the workers have imported what they need.
                warm = pathlib.Path(tmp, "warm")
                example.make_sample_archive(warm, files=workers, lines_per_file=10)
                example.archive_to_parquet(warm, pathlib.Path(tmp, "warm-out"), client=client)
                summary = example.archive_to_parquet(archive, pathlib.Path(tmp, f"out-{workers}"), client=client)
            finally:
                client.close()
                cluster.close()
            assert summary["rows"] == rows and summary["workers"] == workers
            results.append(
                (f"Dask to Parquet, {workers} worker process{'es' if workers > 1 else ''}", summary["seconds"], start)
            )

        print(f"{'':52} {'telegrams/s':>12} {'vs parse loop':>14}")
        for name, seconds, start in results:
            rate = count / seconds
            extra = f"   (cluster start {start:.1f} s)" if start is not None else ""
            print(f"{name:52} {rate:12,.0f} {rate / floor:13.2f}x{extra}")
        print(f"{rows} rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
