"""examples/readings_to_csv.py: one CSV per meter with a column per reading name."""

import csv
import os
import pathlib
import subprocess
import sys

import pytest
from command_line import python_env

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "readings_to_csv.py"
if not EXAMPLE.exists():
    pytest.skip("examples/ is not beside this tests folder", allow_module_level=True)

WATER = "23442D2C785634121B167A2A000000041340E20100441310D70100426C1F3302FD170000"
OTHER = "23442D2C214365871B167A2B000000041341E20100441310D70100426C1F3302FD170000"


def test_each_meter_gets_its_own_table(tmp_path):
    log = tmp_path / "receiver.log"
    log.write_text(f"2024-03-05T12:00:00Z {WATER}\n# comment\nzz\n[2024-03-05 12:05:00] {OTHER}\n{WATER}\n")
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), str(log), str(tmp_path / "out")],
        capture_output=True,
        text=True,
        check=False,
        env={**os.environ, **python_env()},
    )
    assert done.returncode == 0 and "line 3" in done.stderr
    first = list(csv.DictReader((tmp_path / "out" / "12345678.csv").open()))
    assert [r["timestamp"] for r in first] == ["2024-03-05T12:00:00Z", ""]
    assert [r["total_m3"] for r in first] == ["123.456", "123.456"]
    assert first[0]["target_date"] == "2024-03-31" and first[0]["manufacturer"] == "KAM"
    second = list(csv.DictReader((tmp_path / "out" / "87654321.csv").open()))
    assert [(r["timestamp"], r["total_m3"]) for r in second] == [("2024-03-05 12:05:00", "123.457")]
