"""Send the named readings of a receiver's log to one CSV file per meter.

    python examples/readings_to_csv.py receiver.log out/

The log is read as the command line reads it (vovudiza_cli.read_lines): one telegram a line,
with the receiver's time-stamp when the line has one ("2024-03-05T12:00:00Z 2E44..."). Every
telegram goes through one vovudiza_decoder.Decoder (so compact frames decode after their
meter's full frame), and vovudiza_decoder.readings turns its document into named values in
fixed units (docs/readings.md). out/<meter id>.csv gets a row per telegram of that meter: the time-stamp,
then one column per reading name the meter ever sent, empty where a telegram lacked it.
Numbers are written exactly (readings(..., exact=True)).

The same readings reach a message broker without Python at all, one JSON object a line:

    vovudiza --format readings --file receiver.log | mosquitto_pub -l -t meters/readings
"""

from __future__ import annotations

import csv
import re
import sys
from collections import defaultdict
from pathlib import Path
from typing import Any

import vovudiza
import vovudiza_decoder
from vovudiza_cli import read_lines

# Characters a meter id may not bring into a file name.
UNSAFE = re.compile(r"[^0-9A-Za-z_-]")


def read_log(path: Path) -> dict[str, list[dict[str, Any]]]:
    """The readings of every telegram of the log, by meter id, in log order."""
    decoder = vovudiza_decoder.Decoder()
    by_meter: dict[str, list[dict[str, Any]]] = defaultdict(list)
    # The command line's reader: comments, receiver time-stamps and field layouts as it reads them.
    for telegram in read_lines(path):
        if not telegram.text:  # a key-shaped field, or the unfinished last line of a growing file
            continue
        try:
            document = decoder.parse(telegram.text)
        except vovudiza.KelvraError as error:
            print(f"{path}: line {telegram.line}: {error}", file=sys.stderr)
            continue
        readings = vovudiza_decoder.readings(document, exact=True)
        meter = readings.pop("meter_id") or "unknown"
        by_meter[meter].append({"timestamp": telegram.received_at, **readings})
    return by_meter


def write_tables(by_meter: dict[str, list[dict[str, Any]]], folder: Path) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for meter, rows in sorted(by_meter.items()):
        columns: dict[str, None] = {}  # every name the meter sent, in the order first seen
        for row in rows:
            columns.update(dict.fromkeys(row))
        target = folder / f"{UNSAFE.sub('_', meter)}.csv"
        with target.open("w", newline="", encoding="utf-8") as out:
            writer = csv.DictWriter(out, fieldnames=list(columns), lineterminator="\n")
            writer.writeheader()
            writer.writerows({k: "" if v is None else v for k, v in row.items()} for row in rows)
        written.append(target)
    return written


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    for target in write_tables(read_log(Path(argv[1])), Path(argv[2])):
        print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
