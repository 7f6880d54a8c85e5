"""examples/archive_to_parquet.py: an archive decoded by two worker processes gives, row for row,
what `vovudiza.parse` says of the same telegrams, with a row for every telegram."""

import os
import pathlib
import sys

import pytest

for _module in ("dask", "distributed", "pyarrow", "pandas"):
    pytest.importorskip(_module, reason=f"{_module} is not installed (the dask extra: pip install '.[dask]')")

import pyarrow.parquet as pq  # noqa: E402

import vovudiza  # noqa: E402
from frames import h, wired_long, wireless  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
if not (EXAMPLES / "archive_to_parquet.py").exists():
    pytest.skip("examples/ is not beside this tests folder", allow_module_level=True)
sys.path.insert(0, str(EXAMPLES))
import archive_to_parquet as example  # noqa: E402


def _ident(number):
    return bytes.fromhex(f"{number:08d}")[::-1]


def _wired(number, records, access=1):
    return wired_long(h("72") + _ident(number) + h("2D2C 01 07") + bytes([access]) + h("00 0000") + records)


def _wireless(number, records, access=1):
    return wireless(h("7A") + bytes([access]) + h("00 0000") + records, ident=_ident(number))


def _telegram_lines(file_number):
    """Telegram texts (and a few lines that are not telegrams) for one archive file."""
    lines = [f"# archive file {file_number}", ""]
    for i in range(12):
        n = file_number * 100 + i
        records = h("04 13") + (1000 + n).to_bytes(4, "little")  # volume
        records += h("02 5A") + (200 + i).to_bytes(2, "little")  # flow temperature
        records += h("44 13") + (n * 3).to_bytes(4, "little")  # storage 1
        records += h("84 10 13") + (n * 5).to_bytes(4, "little")  # tariff 1
        records += h("84 40 13") + (n * 7).to_bytes(4, "little")  # subunit 1
        if i % 4 == 0:
            text = f"M{n}".encode()[::-1]
            records += bytes([0x0D, 0xFD, 0x11, len(text)]) + text  # customer text
        frame = _wired(10000000 + n, records, i) if i % 2 == 0 else _wireless(20000000 + n, records, i)
        lines.append(frame.hex(" ") if i % 3 else frame.hex().upper())
    lines.append("E5")  # an acknowledgement: no records
    lines.append("68 04 04 68 08 05 72 00 00 16")  # checksum does not match
    lines.append("not a telegram")
    return lines


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("archive")
    contents = {}
    for f in range(3):
        name = f"day-{f}/meters.txt" if f else "meters.txt"
        lines = _telegram_lines(f)
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text("\n".join(lines) + "\n", encoding="ascii")
        contents[name] = lines
    return folder, contents


@pytest.fixture(scope="module")
def decoded(archive, tmp_path_factory):
    folder, _ = archive
    out = tmp_path_factory.mktemp("parquet")
    summary = example.archive_to_parquet(folder, out, workers=2)
    table = pq.read_table(str(out))
    return summary, table


def _expected_value(value):
    if value["kind"] in ("none", "manufacturer_specific"):
        return None
    return value["value"] if isinstance(value["value"], str) else repr(value["value"])


def test_two_worker_processes_decode_every_file(archive, decoded):
    summary, table = decoded
    assert summary["workers"] == 2
    assert summary["files"] == 3
    assert summary["rows"] == table.num_rows
    assert [name for name, _ in example.COLUMNS] == table.schema.names
    assert {os.path.normpath(s) for s in table.column("source_file").to_pylist()} == {
        os.path.normpath(name) for name in archive[1]
    }


def test_every_row_matches_parse_of_its_telegram(archive, decoded):
    _, contents = archive
    _, table = decoded
    rows = {}
    for row in table.to_pylist():
        rows.setdefault((os.path.normpath(row["source_file"]), row["line"]), []).append(row)

    decoded_records = failed = empty = 0
    for name, lines in contents.items():
        for number, line in enumerate(lines, start=1):
            got = sorted(
                rows.pop((os.path.normpath(name), number), []),
                key=lambda r: r["record_index"] if r["record_index"] is not None else -1,
            )
            if not line or line.startswith("#"):
                assert got == []
                continue
            try:
                document = vovudiza.parse(line)
            except vovudiza.KelvraError as error:
                failed += 1
                assert len(got) == 1
                assert f"[{got[0]['error_code']}] {got[0]['error']}" == str(error)
                assert got[0]["decode_state"] == "failed"
                assert got[0]["record_index"] is None and got[0]["meter_id"] is None
                continue
            records = document["records"]
            identity = (document.get("meter") or {}).get("identity") or {}
            # A telegram without records still has its row.
            assert len(got) == max(1, len(records)), (name, number)
            for row in got:
                assert row["error"] is None and row["decode_state"] == document["decode_state"]
                assert row["meter_id"] == identity.get("id")
                assert row["manufacturer"] == identity.get("manufacturer_code")
                assert row["device_type"] == identity.get("device_type")
                assert row["device_type_code"] == identity.get("device_type_code")
            if not records:
                empty += 1
                assert got[0]["record_index"] is None and got[0]["value_kind"] is None
            for row, record in zip(got, records):
                decoded_records += 1
                assert row["record_index"] == record["index"]
                assert row["function"] == record["function"]
                assert row["quantity"] == " / ".join(record["quantities"])
                assert row["unit"] == record.get("unit")
                assert (row["storage_number"], row["tariff"], row["subunit"]) == (
                    record["storage_number"],
                    record["tariff"],
                    record["subunit"],
                )
                assert row["value_kind"] == record["value"]["kind"]
                assert row["value"] == _expected_value(record["value"])
                if record["value"]["kind"] == "decimal":
                    assert row["value_number"] == float(record["value"]["value"])
                else:
                    assert row["value_number"] is None
    assert rows == {}, f"rows for lines that are not in the archive: {sorted(rows)}"
    # The archive holds what the checks above are about.
    assert failed == 3 * 2 and empty == 3 and decoded_records > 3 * 12 * 5
    assert {r["storage_number"] for r in table.to_pylist()} >= {0, 1}
    assert {r["tariff"] for r in table.to_pylist()} >= {0, 1}
    assert {r["subunit"] for r in table.to_pylist()} >= {0, 1}
    assert "text" in set(table.column("value_kind").to_pylist())


def test_telegram_records_is_the_per_telegram_step():
    frame = _wired(12345678, h("04 13 E8 03 00 00"))
    (row,) = example.telegram_records(frame.hex())
    assert (row["meter_id"], row["quantity"], row["value"], row["unit"]) == ("12345678", "Volume", "1", "m3")
    (bad,) = example.telegram_records("68 00")
    assert bad["error_code"] == "frame.invalid" and bad["error"] and bad["record_index"] is None


def test_a_file_streams_in_batches_with_the_rows_of_one_table(archive):
    import pyarrow as pa

    root, contents = archive
    name = sorted(contents)[0]
    path = os.path.join(root, name)
    numbers, telegrams = example.read_telegrams(path)
    batches = list(example.file_batches(path, name, batch_rows=7))
    assert len(batches) > 3 and all(batch.num_rows < 7 + 20 for batch in batches)
    streamed = pa.Table.from_batches(batches)
    whole = example.telegram_table(telegrams, numbers, name)
    assert streamed.schema.names == whole.schema.names
    assert streamed.to_pylist() == whole.to_pylist()
