"""Decode an archive of hex telegrams into one flat Parquet table, with Dask.

The archive is a folder of text files, one telegram in hexadecimal per line
(blank lines and lines starting with '#' are skipped). Each file becomes one
Dask partition; worker processes of a local `distributed` cluster decode them
and pyarrow writes the table, one Parquet file per partition, into a folder.

One row per data record: the meter's identity, the record's quantity, value,
unit, storage number, tariff and subunit, and the file and line it came from.
A line that does not decode gives one row with `error` set and no record
fields, so that nothing in the archive goes missing silently; a telegram
without records gives no rows.

    python examples/archive_to_parquet.py ARCHIVE_DIR OUT_DIR [--workers 2]
    python examples/archive_to_parquet.py --make-sample ARCHIVE_DIR   # a small archive to try

Needs the `dask` extra: pip install "vovudiza[dask]".
"""

import argparse
import json
import os
import pathlib
import sys
import time

import vovudiza

# Column names and pyarrow types of the table, in order.
COLUMNS = [
    ("source_file", "string"),
    ("line", "int64"),
    ("meter_id", "string"),
    ("manufacturer", "string"),
    ("device_type", "string"),
    ("device_type_code", "int64"),
    ("record_index", "int64"),
    ("function", "string"),
    ("quantity", "string"),
    ("value_kind", "string"),
    ("value", "string"),
    ("value_number", "float64"),
    ("unit", "string"),
    ("storage_number", "int64"),
    ("tariff", "int64"),
    ("subunit", "int64"),
    ("error", "string"),
]
COLUMN_NAMES = [name for name, _ in COLUMNS]


def _value_columns(value):
    """(kind, exact text, number or None) of a record's value."""
    kind = value.get("kind")
    raw = value.get("value")
    if raw is None:
        text = None
    elif isinstance(raw, str):
        text = raw
    elif isinstance(raw, float):
        text = repr(raw)
    else:  # a calendar value with parts that are not all numbers
        text = json.dumps(raw, ensure_ascii=False, sort_keys=True)
    number = None
    if kind in ("decimal", "float") and text is not None:
        try:
            number = float(text)
        except ValueError:  # "nan" and the infinities are spelled out as words
            number = {"positive_infinity": float("inf"), "negative_infinity": float("-inf")}.get(text, float("nan"))
    return kind, text, number


def telegram_records(hex_line, key=None):
    """Rows (dicts without source_file and line) of one telegram in hexadecimal.

    This is the whole per-telegram work; it needs only `vovudiza`, so it runs
    as is in a Dask task, a Spark UDF or a plain loop.
    """
    try:
        document = vovudiza.parse(hex_line, key=key) if key is not None else vovudiza.parse(hex_line)
    except vovudiza.KelvraError as error:
        row = dict.fromkeys(COLUMN_NAMES[2:])
        row["error"] = str(error)
        return [row]
    identity = (document.get("meter") or {}).get("identity") or {}
    meter = {
        "meter_id": identity.get("id"),
        "manufacturer": identity.get("manufacturer_code"),
        "device_type": identity.get("device_type"),
        "device_type_code": identity.get("device_type_code"),
    }
    rows = []
    for record in document.get("records", ()):
        kind, text, number = _value_columns(record.get("value") or {})
        rows.append({
            **meter,
            "record_index": record["index"],
            "function": record.get("function"),
            "quantity": " / ".join(record.get("quantities") or ()) or None,
            "value_kind": kind,
            "value": text,
            "value_number": number,
            "unit": record.get("unit"),
            "storage_number": record.get("storage_number"),
            "tariff": record.get("tariff"),
            "subunit": record.get("subunit"),
            "error": None,
        })
    return rows


def file_rows(path, name=None):
    """Rows of every telegram in one archive file, with its name and line numbers (from 1)."""
    name = name if name is not None else os.path.basename(path)
    rows = []
    with open(path, encoding="ascii", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            for row in telegram_records(line):
                row["source_file"] = name
                row["line"] = number
                rows.append(row)
    return rows


def arrow_schema():
    import pyarrow as pa

    types = {"string": pa.string(), "int64": pa.int64(), "float64": pa.float64()}
    return pa.schema([(name, types[kind]) for name, kind in COLUMNS])


def _empty_frame():
    import pandas as pd

    dtypes = {"string": "string", "int64": "Int64", "float64": "float64"}
    return pd.DataFrame({name: pd.Series(dtype=dtypes[kind]) for name, kind in COLUMNS})


def file_frame(path, archive_dir):
    """One partition: the rows of one file as a pandas DataFrame with the table's columns."""
    import pandas as pd

    rows = file_rows(path, os.path.relpath(path, archive_dir))
    frame = pd.DataFrame.from_records(rows, columns=COLUMN_NAMES)
    return frame.astype(_empty_frame().dtypes.to_dict())


def archive_files(archive_dir, pattern="*.txt"):
    return sorted(str(p) for p in pathlib.Path(archive_dir).rglob(pattern) if p.is_file())


def archive_to_parquet(archive_dir, out_dir, workers=2, pattern="*.txt", client=None):
    """Decode every file of the archive on a local cluster of `workers` processes.

    Writes one Parquet file per archive file into out_dir and returns a summary:
    files, rows, workers, seconds (decoding and writing, without starting the
    cluster). A running `distributed.Client` may be passed instead of `workers`.
    """
    import cloudpickle
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    # Workers cannot import this file by name when it is not on their path.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])

    files = archive_files(archive_dir, pattern)
    if not files:
        raise FileNotFoundError(f"no {pattern} files under {archive_dir}")
    archive_dir = str(archive_dir)

    own_cluster = client is None
    if own_cluster:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        table = dd.from_map(file_frame, files, archive_dir=archive_dir, meta=_empty_frame(),
                            enforce_metadata=False)
        table.to_parquet(str(out_dir), engine="pyarrow", write_index=False, schema=arrow_schema(),
                         overwrite=True)
        seconds = time.perf_counter() - start
        import pyarrow.parquet as pq

        rows = pq.ParquetDataset(str(out_dir)).read(columns=["line"]).num_rows
        return {"files": len(files), "rows": rows, "workers": len(client.scheduler_info()["workers"]),
                "seconds": seconds}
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
    print(f"{summary['files']} files, {summary['rows']} rows, {summary['workers']} workers, "
          f"{summary['seconds']:.2f} s -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
