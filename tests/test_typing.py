"""The installed type stubs: a strict type checker accepts correct use and rejects wrong use."""

import importlib.metadata
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy")


def _installed_files():
    try:
        return {str(f) for f in importlib.metadata.distribution("vovudiza").files or []}
    except importlib.metadata.PackageNotFoundError:
        return None


INSTALLED = _installed_files()
# Type checkers find the stubs only in an installed package; the 3.14 run tests a bare build.
pytestmark = pytest.mark.skipif(INSTALLED is None, reason="vovudiza is not pip-installed in this run")


def test_stub_package_is_installed_beside_the_module():
    assert "vovudiza-stubs/__init__.pyi" in INSTALLED
    assert "vovudiza_decoder-stubs/__init__.pyi" in INSTALLED


GOOD = textwrap.dedent("""
    from typing import TYPE_CHECKING, Final

    import vovudiza

    if TYPE_CHECKING:
        from vovudiza import Document, Format, RecordElement

    FRAME = "68 19 19 68 08 05 72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00 02 5A D2 00 25 16"


    def meter_id(doc: "Document") -> str | None:
        meter = doc["meter"]
        if "identity" in meter:
            return meter["identity"].get("id")
        return None


    def volumes(records: "list[RecordElement]") -> list[str]:
        found: list[str] = []
        for record in records:
            value = record["value"]
            if value["kind"] == "decimal" and "Volume" in record["quantities"]:
                text = value.get("value")
                assert isinstance(text, str)
                found.append(text + " " + record.get("unit", ""))
        return found


    doc = vovudiza.parse(FRAME, key=None, include_enrichment=False)
    doc = vovudiza.parse(bytes.fromhex("E5"), key=bytes(16))
    state: str = doc["decode_state"]
    protection: str = doc["security"]["payload_protection"]
    codes = [d["code"] for d in doc["diagnostics"]]
    length: int = doc["raw"]["byte_length"]
    name = doc["enrichment"]["manufacturer_name"] if "enrichment" in doc else ""
    table: str = vovudiza.render(FRAME, "json", width=80)
    text: str = vovudiza.render(bytearray(b"\\xe5"), include_enrichment=True)
    fmt: Final = "yaml"
    text = vovudiza.render([0xE5], fmt)
    formats: "tuple[Format, ...]" = ("table", "annotated-text")
    texts = [vovudiza.render(FRAME, name) for name in formats]
    records = vovudiza.parse_records("04 13 E8 03 00 00")
    json_text: str = vovudiza.parse_application_layer("04 13 E8 03 00 00")
    legacy: str = vovudiza.kelvra_parse(FRAME, "json", None)
    version: str = vovudiza.__version__
    names: list[str] = vovudiza.__all__
    try:
        vovudiza.parse("zz")
    except vovudiza.KelvraError as error:
        code: str = error.code
    print(meter_id(doc), volumes(records), state, protection, codes, length, name, table, text, texts, json_text, legacy)

    import vovudiza_decoder

    decoder = vovudiza_decoder.Decoder({"12345678": "00" * 16, ("12345678", "KAM"): bytes(16)}, max_meters=100)
    stateful = decoder.parse(FRAME, include_enrichment=None)
    compact = stateful["compact_frame"]["state"] if "compact_frame" in stateful else "none"
    learned: "list[vovudiza_decoder.LearnedFormat]" = decoder.formats()
    restored = vovudiza_decoder.Decoder(formats=learned, duplicate_window=0)
    removed: bool = decoder.remove_key(("12345678", "KAM"))
    decoder.set_key("12345678", bytes(16))
    rows: int = decoder.decode_table([FRAME]).num_rows + vovudiza_decoder.decode_table([FRAME], decoder=restored).num_rows
    print(compact, removed, rows, decoder.render(FRAME, "table"), decoder.meter_count)
""")

# Each line is one mistake the stubs must catch.
BAD = [
    "vovudiza.parse(123)",
    'vovudiza.parse("E5", "00" * 16)',  # the key is keyword-only
    'vovudiza.render("E5", width="80")',
    'vovudiza.kelvra_parse(b"\\xe5", "json")',
    'vovudiza.parse_application_layer(b"\\x04")',
    'vovudiza.parse("E5")["meter"]["identity"]["idd"]',
    'vovudiza.parse("E5")["records"][0]["index"].upper()',
    'n: int = vovudiza.parse("E5")["protocol"]',
    'vovudiza.parse("E5", include_enrichment="yes")',
    'vovudiza.KelvraError("x").code + 1',
    'vovudiza.render("E5", "tabel")',
    'vovudiza.render("E5", str("json"))',  # a plain str is not known to be a format name
    'vovudiza_decoder.Decoder(max_meters="10")',
    "vovudiza_decoder.Decoder().set_key(12345678, bytes(16))",
    'vovudiza_decoder.Decoder().formats()[0]["signature"] + 1',
]


def run_mypy(folder, files):
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(folder / ".mypy"), *files],
        capture_output=True,
        text=True,
        cwd=folder,
        timeout=300,
    )
    return done.stdout + done.stderr, r"(\S+\.py):(\d+): error"


def run_pyright(folder, files):
    """pyright's engine, when one is installed (basedpyright ships it with its own node)."""
    scripts = Path(sysconfig.get_path("scripts"))
    for name in ("basedpyright", "pyright"):
        found = (scripts / name) if (scripts / name).exists() else shutil.which(name)
        if found:
            break
    else:
        pytest.skip("no pyright installed")
    (folder / "pyrightconfig.json").write_text('{"typeCheckingMode": "strict", "pythonVersion": "3.11"}')
    done = subprocess.run(
        [str(found), "--pythonpath", sys.executable, *files],
        capture_output=True,
        text=True,
        cwd=folder,
        timeout=300,
    )
    return done.stdout + done.stderr, r"([^/\s]+\.py):(\d+):\d+ - error"


@pytest.mark.parametrize("checker", [run_mypy, run_pyright], ids=["mypy", "pyright"])
def test_stubs_accept_correct_use_and_reject_every_mistake(tmp_path, checker):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text("import vovudiza, vovudiza_decoder\n" + "\n".join(BAD) + "\n")
    output, error_line = checker(tmp_path, ["good.py", "bad.py"])
    errors = re.findall(error_line, output)
    assert [e for e in errors if e[0] != "bad.py"] == [], output
    assert "Cannot find implementation or library stub" not in output, output
    assert {int(line) for _, line in errors} == set(range(2, len(BAD) + 2)), output


def test_good_sample_runs():
    exec(compile(GOOD, "good.py", "exec"), {"__name__": "sample"})


GOOD_TABLE = textwrap.dedent("""
    import vovudiza_decoder
    from vovudiza_decoder import RecordRow, RecordTable, decode_table

    table: RecordTable = decode_table(["E5", b"\\xe5", bytearray(b"\\xe5")], threads=2, include_enrichment=False)
    table = decode_table(["E5"], key="00" * 16, keys={"12345678": bytes(16), ("12345678", "KAM"): "00" * 16})
    rows: list[RecordRow] = table.to_pylist()
    names: tuple[str, ...] = table.column_names + vovudiza_decoder.COLUMN_NAMES
    count: int = len(table) + table.num_rows + rows[0][0]
    meter: str | None = rows[0][1]
    number: float | None = rows[0][16]
    capsule: object = table.__arrow_c_stream__()
    print(names, count, meter, number, capsule, table.__arrow_c_schema__())
    reader: vovudiza_decoder.BatchReader = vovudiza_decoder.decode_batches(iter(["E5"]), batch_rows=10, threads=1)
    for batch in reader:
        rows = batch.to_pylist()
    read: int = reader.telegrams_read + reader.rows_read
    print(read, vovudiza_decoder.decode_batches(["E5"], keys={"12345678": bytes(16)}).__arrow_c_stream__())
""")

BAD_TABLE = [
    'vovudiza_decoder.decode_table(["E5"], 2)',  # threads is keyword-only
    "vovudiza_decoder.decode_table([1.5])",
    'vovudiza_decoder.decode_table(["E5"], keys={12345678: bytes(16)})',
    'vovudiza_decoder.decode_table(["E5"], threads="2")',
    'vovudiza_decoder.decode_batches(["E5"], 10)',  # batch_rows is keyword-only
    'vovudiza_decoder.decode_batches(["E5"], batch_rows="10")',
    'n: int = vovudiza_decoder.decode_table(["E5"]).to_pylist()[0][1]',
]


@pytest.mark.parametrize("checker", [run_mypy], ids=["mypy"])
def test_table_stubs_accept_correct_use_and_reject_every_mistake(tmp_path, checker):
    (tmp_path / "good.py").write_text(GOOD_TABLE)
    (tmp_path / "bad.py").write_text("import vovudiza_decoder\n" + "\n".join(BAD_TABLE) + "\n")
    output, error_line = checker(tmp_path, ["good.py", "bad.py"])
    errors = re.findall(error_line, output)
    assert [e for e in errors if e[0] != "bad.py"] == [], output
    assert "Cannot find implementation or library stub" not in output, output
    assert {int(line) for _, line in errors} == set(range(2, len(BAD_TABLE) + 2)), output
