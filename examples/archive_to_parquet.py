"""Decode an archive of hex telegrams into one flat Parquet table, with Dask.

The archive is a folder of text files, one telegram in hexadecimal per line
(blank lines and lines starting with '#' are skipped). Each file is one Dask
task: a worker process of a local `distributed` cluster reads the file line by
line through `vovudiza_decoder.decode_batches` and writes each Arrow record
batch to one Parquet file in the output folder as it comes, so that a file of
any size is decoded in the memory of one batch.

One row per data record: the file and line it came from, the meter's identity,
the record's quantity, value, unit, storage number, tariff and subunit. A line
that does not decode, or a telegram without records, gives one row with
`decode_state` and (for a failure) `error_code` and `error`, and no record
fields, so that nothing in the archive goes missing silently.

    python examples/archive_to_parquet.py ARCHIVE_DIR OUT_DIR [--workers 2]
    python examples/archive_to_parquet.py --make-sample ARCHIVE_DIR   # a small archive to try

Needs the `dask` extra: pip install "vovudiza[dask]".
"""

import argparse
import os
import pathlib
import sys
import time

import vovudiza_decoder

# Column names and types of the table, in order: the file and line, then the
# columns of decode_table after its `telegram` position. Dictionary-encoded
# columns are strings to Parquet readers.
_TYPES = {
    "telegram": "int64",
    "device_type_code": "int16",
    "record_index": "int32",
    "storage_number": "int64",
    "tariff": "int32",
    "subunit": "int32",
    "value_number": "float64",
}
COLUMNS = [("source_file", "string"), ("line", "int64")] + [
    (name, _TYPES.get(name, "string")) for name in vovudiza_decoder.COLUMN_NAMES if name != "telegram"
]
COLUMN_NAMES = [name for name, _ in COLUMNS]


def archive_lines(path):
    """(line number from 1, telegram text) of each telegram of one archive file, read lazily
    as the command line reads a log: receiver line shapes, comments, gzip/xz/bzip2/zstd files."""
    from vovudiza_cli import read_lines

    for line in read_lines(path):
        if not line.looks_like_key and not line.incomplete:
            yield line.line, line.text


def read_telegrams(path):
    """(line numbers from 1, telegram texts) of one archive file."""
    numbers, telegrams = [], []
    for number, line in archive_lines(path):
        numbers.append(number)
        telegrams.append(line)
    return numbers, telegrams


def telegram_table(telegrams, line_numbers=None, source_file=None, key=None, keys=None, threads=1):
    """The pyarrow table of a batch of telegrams: one decode_table call, then the
    source file and line columns in place of the position in the batch.

    This is the whole per-partition work; it needs only vovudiza and pyarrow, so it
    runs as is in a Dask task, a Spark UDF or a plain loop.
    """
    import pyarrow as pa

    decoded = pa.table(vovudiza_decoder.decode_table(telegrams, key=key, keys=keys, threads=threads))
    positions = decoded.column("telegram")
    numbers = pa.array(line_numbers if line_numbers is not None else range(1, len(telegrams) + 1), pa.int64())
    line = numbers.take(positions)
    source = pa.array([source_file] * decoded.num_rows, pa.string())
    return pa.Table.from_arrays([source, line] + decoded.columns[1:], names=COLUMN_NAMES)


def telegram_records(hex_line, key=None):
    """Rows (dicts without source_file and line) of one telegram in hexadecimal."""
    table = vovudiza_decoder.decode_table([hex_line], key=key, threads=1)
    return [dict(zip(table.column_names[1:], row[1:])) for row in table.to_pylist()]


def file_batches(path, source_file, key=None, keys=None, batch_rows=65536):
    """The pyarrow record batches of one archive file, decoded as they are read: the file is
    read line by line, so its size does not matter. Columns as telegram_table's."""
    import pyarrow as pa
    import pyarrow.compute as pc

    numbers = []  # line numbers of the telegrams of the batches not yet handed out

    def telegrams():
        for number, line in archive_lines(path):
            numbers.append(number)
            yield line

    reader = vovudiza_decoder.decode_batches(telegrams(), batch_rows=batch_rows, key=key, keys=keys, threads=1)
    done = 0  # telegrams before numbers[0]
    for batch in pa.RecordBatchReader.from_stream(reader):
        positions = pc.subtract(batch.column(0), done)
        line = pa.array(numbers, pa.int64()).take(positions)
        last = batch.column(0)[-1].as_py()
        del numbers[: last + 1 - done]
        done = last + 1
        source = pa.array([source_file] * batch.num_rows, pa.string())
        yield pa.RecordBatch.from_arrays([source, line] + batch.columns[1:], names=COLUMN_NAMES)


def file_to_parquet(path, archive_dir, out_dir):
    """One partition: decodes one archive file batch by batch into one Parquet file; returns its rows."""
    import pyarrow.parquet as pq

    name = os.path.relpath(path, archive_dir)
    target = pathlib.Path(out_dir, "part-" + name.replace(os.sep, "--") + ".parquet")
    rows = 0
    writer = None
    try:
        for batch in file_batches(path, name):
            if writer is None:
                writer = pq.ParquetWriter(target, batch.schema)
            writer.write_batch(batch)
            rows += batch.num_rows
    finally:
        if writer is not None:
            writer.close()
    return rows


def archive_files(archive_dir, pattern="*.txt"):
    return sorted(str(p) for p in pathlib.Path(archive_dir).rglob(pattern) if p.is_file())


def archive_to_parquet(archive_dir, out_dir, workers=2, pattern="*.txt", client=None):
    """Decode every file of the archive on a local cluster of `workers` processes.

    Writes one Parquet file per archive file into out_dir and returns a summary:
    files, rows, workers, seconds (decoding and writing, without starting the
    cluster). A running `distributed.Client` may be passed instead of `workers`.
    """
    import cloudpickle
    from distributed import Client, LocalCluster

    # Workers cannot import this file by name when it is not on their path.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])

    files = archive_files(archive_dir, pattern)
    if not files:
        raise FileNotFoundError(f"no {pattern} files under {archive_dir}")
    archive_dir = str(archive_dir)
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for stale in out.glob("part-*.parquet"):  # what an earlier run left
        stale.unlink()

    own_cluster = client is None
    if own_cluster:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        futures = client.map(file_to_parquet, files, archive_dir=archive_dir, out_dir=str(out), pure=False)
        rows = sum(client.gather(futures))
        seconds = time.perf_counter() - start
        return {
            "files": len(files),
            "rows": rows,
            "workers": len(client.scheduler_info()["workers"]),
            "seconds": seconds,
        }
    finally:
        if own_cluster:
            client.close()
            cluster.close()


def sample_telegram(i):
    """A telegram in hexadecimal, varied by i: wired or wireless, with two to four records."""
    meter = f"{10000000 + (i % 997) * 7919 % 90000000:08d}"
    ident = bytes.fromhex(meter)[::-1]
    volume = (i * 37) % 100000
    records = bytes([0x04, 0x13]) + volume.to_bytes(4, "little")
    records += bytes([0x02, 0x5A]) + (150 + i % 500).to_bytes(2, "little")
    if i % 3 == 0:
        records += bytes([0x44, 0x13]) + (volume // 2).to_bytes(4, "little")  # storage 1
    if i % 5 == 0:
        records += bytes([0x84, 0x10, 0x13]) + (volume // 3).to_bytes(4, "little")  # tariff 1
    if i % 2 == 0:
        body = bytes([0x08, 0x05, 0x72]) + ident + bytes([0x2D, 0x2C, 0x01, 0x07, i & 0xFF, 0, 0, 0]) + records
        frame = bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])
    else:
        body = bytes([0x44, 0x2D, 0x2C]) + ident + bytes([0x01, 0x07, 0x7A, i & 0xFF, 0, 0, 0]) + records
        frame = bytes([len(body)]) + body
    return frame.hex(" ").upper()


def make_sample_archive(archive_dir, files=4, lines_per_file=250):
    """Writes a small archive of sample telegrams; returns the number of telegrams."""
    archive_dir = pathlib.Path(archive_dir)
    archive_dir.mkdir(parents=True, exist_ok=True)
    i = 0
    for f in range(files):
        with open(archive_dir / f"part-{f:04d}.txt", "w", encoding="ascii") as out:
            for _ in range(lines_per_file):
                out.write(sample_telegram(i) + "\n")
                i += 1
    return i


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive", help="folder of text files, one hex telegram per line")
    parser.add_argument("out", nargs="?", help="Parquet output folder")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--pattern", default="*.txt", help="archive file names (default *.txt)")
    parser.add_argument("--make-sample", action="store_true", help="write a small sample archive and stop")
    args = parser.parse_args(argv)
    if args.make_sample:
        count = make_sample_archive(args.archive)
        print(f"wrote {count} telegrams into {args.archive}")
        return 0
    if args.out is None:
        parser.error("OUT is needed unless --make-sample is given")
    summary = archive_to_parquet(args.archive, args.out, workers=args.workers, pattern=args.pattern)
    print(
        f"{summary['files']} files, {summary['rows']} rows, {summary['workers']} workers, "
        f"{summary['seconds']:.2f} s -> {args.out}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
