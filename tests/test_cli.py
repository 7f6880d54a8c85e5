"""The installed `vovudiza` command, run as a user runs it: in a subprocess."""

import fcntl
import importlib.metadata
import io
import json
import os
import pty
import select
import struct
import subprocess
import sys
import sysconfig
import tempfile
import termios
from pathlib import Path

import pytest
import yaml

import vovudiza
import vovudiza_decoder
from frames import encrypted_wireless, h, wired_long, wireless

WIRED = "68 19 19 68 08 05 72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00 02 5A D2 00 25 16"
RECORDS = h("04 13 40 E2 01 00 44 13 10 D7 01 00 42 6C 1F 33")
KEY_A = bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C")
KEY_B = bytes.fromhex("000102030405060708090A0B0C0D0E0F")
METER_A = encrypted_wireless(RECORDS, KEY_A, ident=11111111, manufacturer="KAM").hex().upper()
METER_B = encrypted_wireless(RECORDS, KEY_B, ident=22222222, manufacturer="ITW").hex().upper()
METER_C = encrypted_wireless(RECORDS, KEY_B, ident=33333333, manufacturer="KAM").hex().upper()
CLEAR_WIRELESS = wireless(h("7A 2A 00 00 00") + RECORDS).hex().upper()
NOT_A_FRAME = "01 02 03"


def _installed_distribution():
    try:
        return importlib.metadata.distribution("vovudiza")
    except importlib.metadata.PackageNotFoundError:
        return None


def _command():
    """The installed console script; a build that is not pip-installed runs the package instead."""
    script = Path(sysconfig.get_path("scripts")) / "vovudiza"
    if script.exists():
        return [str(script)], {}
    if _installed_distribution() is not None:
        pytest.fail("vovudiza is installed but its command is not")
    # The 3.14 run tests a bare build of the module: there is no console script to run.
    return [sys.executable, "-m", "vovudiza_cli"], {"PYTHONPATH": os.pathsep.join([str(ROOT / "python"), *sys.path])}


ROOT = Path(__file__).resolve().parent.parent
COMMAND, COMMAND_ENV = _command()


def _cli_module(name):
    """A module of the command line, from the source tree when it is not installed (the 3.14 run)."""
    import importlib
    import importlib.util

    if importlib.util.find_spec("vovudiza_cli") is None:
        sys.path.insert(0, str(ROOT / "python"))
    return importlib.import_module(name)


def test_console_script_is_declared_and_installed():
    distribution = _installed_distribution()
    if distribution is None:
        pytest.skip("vovudiza is not pip-installed in this run")
    assert [e.value for e in distribution.entry_points if e.group == "console_scripts" and e.name == "vovudiza"] == [
        "vovudiza_cli:main"
    ]
    assert COMMAND == [str(Path(sysconfig.get_path("scripts")) / "vovudiza")]


def run_bytes(*args, stdin=b"", env=None, cwd=None):
    environment = {k: v for k, v in os.environ.items() if k != "VOVUDIZA_KEY"}
    environment.update(COMMAND_ENV)
    environment.update(env or {})
    done = subprocess.run([*COMMAND, *args], input=stdin, capture_output=True, env=environment, cwd=cwd, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode()


def run(*args, stdin=b"", env=None, cwd=None):
    status, out, err = run_bytes(*args, stdin=stdin, env=env, cwd=cwd)
    return status, out.decode(), err


def documents(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


def built(fmt):
    """Whether a renderer has landed (others build them in parallel)."""
    try:
        return bool(vovudiza.render(WIRED, fmt, width=100))
    except vovudiza.KelvraError as error:
        return "not built yet" not in str(error)


def test_arguments_decode_in_order_and_failures_name_their_position():
    status, out, err = run(WIRED, NOT_A_FRAME, "E5", "zz")
    assert status == 1
    assert documents(out) == [vovudiza.parse(WIRED), vovudiza.parse("E5")]
    lines = err.splitlines()
    assert lines[0].startswith("line 2: [frame.invalid] data is not a valid wired or wireless M-Bus frame")
    assert lines[1].startswith("line 4: [input.invalid_hex] ")
    assert "Traceback" not in err


def test_all_decoded_exits_zero_and_jsonl_is_compact_json():
    status, out, err = run(WIRED, "--no-enrichment", "E5")
    assert (status, err) == (0, "")
    expected = [vovudiza.parse(x, include_enrichment=False) for x in (WIRED, "E5")]
    compact = "".join(json.dumps(d, separators=(",", ":"), ensure_ascii=False) + "\n" for d in expected)
    assert out == compact


@pytest.mark.parametrize("fmt", ["json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text"])
def test_each_format_prints_what_render_gives(fmt):
    if not built(fmt):
        pytest.skip(f"the {fmt} renderer has not landed yet")
    status, out, _ = run_bytes("--format", fmt, WIRED)
    assert status == 0
    # XML is written in the encoding its declaration names.
    assert out.decode("latin-1" if fmt == "xml" else "utf-8").rstrip("\n") == vovudiza.render(WIRED, fmt).rstrip("\n")


def test_table_takes_the_width():
    if not built("table"):
        pytest.skip("the table renderer has not landed yet")
    status, out, _ = run("--format", "table", "--width", "40", WIRED)
    assert status == 0
    assert out.rstrip("\n") == vovudiza.render(WIRED, "table", width=40).rstrip("\n")


def test_stdin_skips_blanks_and_comments_and_reports_garbage_by_line():
    data = b"".join(
        [
            b"# captured at the roof\n",
            b"E5\n",
            b"\n",
            b"\x00\xff\xfe\x1b[2J garbage\n",
            WIRED.encode() + b"  # the water meter\n",
            b"\xc3\x28\n",
        ]
    )
    status, out, err = run("-", stdin=data)
    assert status == 0
    assert [d["raw"]["original_frame_hex"] for d in documents(out)] == ["E5", WIRED.replace(" ", "")]
    assert [line.split(":")[0] for line in err.splitlines()] == ["line 4", "line 6"]
    assert "\x1b" not in err
    assert "Traceback" not in err


def test_stdin_is_decoded_as_each_line_arrives():
    process = subprocess.Popen(
        [*COMMAND, "-"],
        env={**os.environ, **COMMAND_ENV},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        for telegram in ("E5", WIRED):
            process.stdin.write(telegram.encode() + b"\n")
            process.stdin.flush()
            ready, _, _ = select.select([process.stdout], [], [], 30)
            assert ready, "no output while standard input is still open"
            document = json.loads(process.stdout.readline())
            assert document["raw"]["original_frame_hex"] == telegram.replace(" ", "")
    finally:
        process.stdin.close()
        assert process.wait(timeout=30) == 0
        process.stdout.close()
        process.stderr.close()


def test_files_report_path_and_line(tmp_path):
    first = tmp_path / "roof.txt"
    first.write_text(f"E5\n{NOT_A_FRAME}\n")
    second = tmp_path / "cellar.txt"
    second.write_text(f"# header\n\n{WIRED}\nzz\n")
    status, out, err = run("-f", str(first), "--file", str(second))
    assert status == 1
    assert len(documents(out)) == 2
    assert [line.split(" [")[0] for line in err.splitlines()] == [f"{first}: line 2:", f"{second}: line 4:"]


def test_a_file_named_like_a_telegram_gets_a_hint(tmp_path):
    # Hexadecimal arguments are telegrams even when a file has that name.
    (tmp_path / "DEADBEEF").write_text("E5\n")
    status, _, err = run("DEADBEEF", cwd=tmp_path)
    assert status == 1
    assert "use --file DEADBEEF" in err


def _key_table(tmp_path, text):
    path = tmp_path / "keys.csv"
    path.write_text(text)
    return str(path)


def test_key_table_chooses_each_meters_key(tmp_path):
    table = _key_table(
        tmp_path,
        "\n".join(
            [
                "meter_id,manufacturer,key",
                "# the roof",
                f"11111111,KAM,{KEY_A.hex()}",
                f"22222222,,{KEY_B.hex().upper()}",
                f"33333333,ITW,{KEY_B.hex()}",  # a meter of this number, but from another maker
                "",
            ]
        ),
    )
    status, out, err = run("--keys", table, METER_A, METER_B, METER_C, CLEAR_WIRELESS)
    assert (status, err) == (0, "")
    docs = documents(out)
    assert [d["security"]["decryption_state"] for d in docs] == [
        "decrypted_unverified",
        "decrypted_unverified",
        "key_missing",
        "not_applicable",
    ]
    assert [d["security"]["key_supplied"] for d in docs] == [True, True, False, False]
    assert docs[0]["records"] == docs[1]["records"] == vovudiza.parse(CLEAR_WIRELESS)["records"]


def test_key_table_opens_the_security_layers_of_real_meters(tmp_path):
    # Mode 7 behind an AFL (authenticated by its MAC) and ELL counter mode (key confirmed by its payload CRC).
    from test_security import ELL_KEY, OMS_KEY, V1, V2, V3

    table = _key_table(tmp_path, f"12345678,ELS,{OMS_KEY.hex()}\n76348799,KAM,{ELL_KEY.hex()}\n")
    _, out, err = run("--keys", table, V1, V3, V2)
    docs = documents(out)
    assert [d["security"]["decryption_state"] for d in docs] == [
        "decrypted_authenticated",
        "decrypted_verified",
        "authentication_failed",
    ]
    assert [len(d["records"]) for d in docs] == [3, 5, 0]
    assert OMS_KEY.hex() not in (out + err).lower() and ELL_KEY.hex() not in (out + err).lower()


def test_key_table_without_header_falls_back_to_the_single_key(tmp_path):
    table = _key_table(tmp_path, f"11111111,{KEY_A.hex()}\n")
    key_file = tmp_path / "meter.key"
    key_file.write_text(KEY_B.hex() + "\n")
    status, out, _ = run("--keys", table, "--key-file", str(key_file), METER_A, METER_B)
    assert status == 0
    assert [d["decode_state"] for d in documents(out)] == ["complete", "complete"]


@pytest.mark.parametrize("how", ["key file", "environment"])
def test_single_key(tmp_path, how):
    if how == "key file":
        (tmp_path / "k").write_text(f"# meter 22222222\n{KEY_B.hex(' ')}\n")
        args, env = ["--key-file", str(tmp_path / "k")], {}
    else:
        args, env = [], {"VOVUDIZA_KEY": KEY_B.hex()}
    status, out, _ = run(*args, METER_B, env=env)
    assert status == 0
    assert documents(out)[0]["records"] == vovudiza.parse(CLEAR_WIRELESS)["records"]


SECRET = "5ec7e75ec7e75ec7e75ec7e75ec7e7"  # 30 digits: one short of a key


@pytest.mark.parametrize(
    "option, content, expected",
    [
        ("--key-file", SECRET, "line 1: a key must be 32 hexadecimal digits"),
        ("--key-file", f"{SECRET}aa\n{SECRET}bb\n", "expected exactly one key line, found 2"),
        ("--key-file", "# nothing\n", "expected exactly one key line, found 0"),
        ("--keys", f"id,key\n11111111,{SECRET}\n", "line 2: a key must be 32 hexadecimal digits"),
        ("--keys", f"1111x111,{SECRET}aa\n", "line 1: the meter id must be 8 decimal or hexadecimal digits"),
        ("--keys", f"11111111,KAMX,{SECRET}aa\n", "line 1: the manufacturer code must be three letters"),
        ("--keys", f"11111111;KAM;x;{SECRET}aa\n", "line 1: expected 'meter id, key'"),
        ("--keys", f"11111111,{SECRET}aa\n# again\n11111111,{SECRET}bb\n", "line 3: an earlier row gives this meter"),
    ],
)
def test_malformed_key_sources_fail_without_showing_keys(tmp_path, option, content, expected):
    path = tmp_path / "secret"
    path.write_text(content)
    # A key table's bad row is skipped and named; --strict-keys refuses the table at it.
    for strict in ([], ["--strict-keys"]) if option == "--keys" else ([],):
        status, out, err = run(option, str(path), *strict, "E5")
        assert "Traceback" not in err
        assert (status, out) == (2, "")
        assert expected in err
        assert SECRET[:8] not in err


def test_malformed_environment_key_is_not_echoed():
    status, _, err = run("E5", env={"VOVUDIZA_KEY": SECRET})
    assert status == 2
    assert "VOVUDIZA_KEY" in err and SECRET[:8] not in err


@pytest.mark.parametrize(
    "args",
    [
        ["--format", "nope", "E5"],
        ["--width", "31", "--format", "table", "E5"],
        ["--width", "wide", "E5"],
        ["--file", "/no/such/file"],
        ["--key-file", "/no/such/file", "E5"],
        ["--key", "00" * 16, "E5"],  # keys are not taken on the command line
    ],
)
def test_usage_errors_exit_two(args):
    status, out, err = run(*args)
    assert (status, out) == (2, "")
    assert err and "Traceback" not in err


def test_nothing_to_decode_on_a_terminal_is_a_usage_error():
    status, _, err = _run_on_terminal([], stdin_terminal=True)
    assert status == 2
    assert "nothing to decode" in err


def _run_on_terminal(args, stdout_terminal=False, stdin_terminal=False):
    """Run with standard error (and optionally output and input) on a pseudo terminal."""
    leader, follower = pty.openpty()
    # A new pseudo terminal is 0 columns wide; give it the size of a usual one.
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    environment = {k: v for k, v in os.environ.items() if k not in ("VOVUDIZA_KEY", "COLUMNS", "LINES")}
    environment.update(COMMAND_ENV)
    # A file, not a pipe, for standard output: the terminal is read until the end first.
    with tempfile.TemporaryFile() as captured:
        process = subprocess.Popen(
            [*COMMAND, *args],
            stdin=follower if stdin_terminal else subprocess.DEVNULL,
            stdout=follower if stdout_terminal else captured,
            stderr=follower,
            env=environment,
        )
        os.close(follower)
        received = bytearray()
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal closes when the process ends
                break
            if not chunk:
                break
            received += chunk
        status = process.wait(timeout=60)
        os.close(leader)
        captured.seek(0)
        stdout = captured.read().decode()
    terminal = received.decode("utf-8", "replace")
    return status, (terminal if stdout_terminal else stdout), terminal


def test_terminal_output_carries_no_control_characters_from_a_telegram():
    # A text record whose characters (sent last first) would clear the screen and turn text red.
    text = "\x1b[2J\x1b[31m\x07evil\u202e"
    payload = text.encode()[::-1]
    telegram = wired_long(
        h("72 78 56 34 12 2D 2C 01 07 01 00 00 00") + bytes([0x0D, 0xFD, 0x0C, len(payload)]) + payload
    )
    shown = 0
    for fmt in ["table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "annotated-text", "jsonl"]:
        if fmt != "jsonl" and not built(fmt):
            continue
        status, terminal, _ = _run_on_terminal(["--format", fmt, telegram.hex()], stdout_terminal=True)
        assert status == 0, terminal
        assert "\x1b" not in terminal and "\x07" not in terminal and "\u202e" not in terminal, fmt
        shown += 1
    assert shown >= 3


def test_default_on_a_terminal_is_the_table_with_a_summary():
    if not built("table"):
        pytest.skip("the table renderer has not landed yet")
    status, terminal, _ = _run_on_terminal([WIRED], stdout_terminal=True)
    assert status == 0
    assert "┌" in terminal and "{" not in terminal
    widths = {len(line) for line in terminal.splitlines() if line.startswith("┌")}
    assert widths == {80}
    assert "vovudiza: 1 telegram, 0 failed" in terminal


def test_long_file_shows_progress_and_summary_on_a_terminal(tmp_path):
    pytest.importorskip("tqdm")
    big = tmp_path / "big.txt"
    big.write_text("E5\n" * 6000 + "zz\n")
    status, out, terminal = _run_on_terminal(["-f", str(big)])
    assert status == 0
    assert len(out.splitlines()) == 6000
    assert "big.txt" in terminal and "lines" in terminal  # the bar
    assert f"{big}: line 6001: [input.invalid_hex]" in terminal
    assert "vovudiza: 6001 telegrams, 1 failed" in terminal
    status, _, terminal = _run_on_terminal(["--no-progress", "--no-summary", "-f", str(big)])
    assert terminal.strip().startswith(f"{big}: line 6001")
    assert "telegrams" not in terminal


def test_stderr_stays_quiet_in_a_pipeline_unless_a_summary_is_asked_for():
    assert run("E5")[2] == ""
    summary = run("--summary", "E5", "zz")[2].splitlines()
    assert summary[1].startswith("vovudiza: 2 telegrams, 1 failed, ")
    assert summary[2:] == [
        "  outcomes: 1 complete, 1 failed",
        "  codes: 1 input.invalid_hex (not a hexadecimal telegram)",
    ]


def test_a_reader_that_goes_away_ends_the_run_quietly(tmp_path):
    big = tmp_path / "big.txt"
    big.write_text("E5\n" * 20000)
    process = subprocess.Popen(
        [*COMMAND, "-f", str(big)], env={**os.environ, **COMMAND_ENV}, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    process.stdout.readline()
    process.stdout.close()
    _, err = process.communicate(timeout=60)
    assert b"Traceback" not in err and b"Error" not in err


# --- one file over many telegrams ------------------------------------------------------

TEXT_FORMULA = '=HYPERLINK("http://x","ok")'
_FORMULA_PAYLOAD = TEXT_FORMULA.encode()[::-1]
# A water meter that sends a text a spreadsheet would run, and a flow temperature of -100 °C.
FORMULA_METER = (
    wired_long(
        h("72 78 56 34 12 2D 2C 01 07 01 00 00 00")
        + bytes([0x0D, 0xFD, 0x0C, len(_FORMULA_PAYLOAD)])
        + _FORMULA_PAYLOAD
        + h("02 5A 18 FC")
    )
    .hex()
    .upper()
)
ELL_WIRELESS = wireless(h("8C 20 AB 7A 2A 00 00 00") + RECORDS).hex().upper()


@pytest.fixture
def mixed_log(tmp_path):
    path = tmp_path / "roof.log"
    path.write_text(
        "\n".join(
            [
                "# receiver on the roof",
                WIRED,
                "",
                "zz broken",
                FORMULA_METER,
                "E5",
                ELL_WIRELESS,
            ]
        )
        + "\n"
    )
    return path


def test_csv_over_many_telegrams_is_one_table(mixed_log):
    pandas = pytest.importorskip("pandas")
    status, out, err = run("--format", "csv", "--file", str(mixed_log))
    assert status == 0 and err.startswith(f"{mixed_log}: line 4: [input.invalid_hex]")
    import io

    frame = pandas.read_csv(io.StringIO(out), dtype=str, keep_default_na=False)
    # The record table's columns (held to their names in test_table), with the source after the telegram.
    names = vovudiza_decoder.COLUMN_NAMES
    assert list(frame.columns) == [names[0], "source", "received_at", "rssi_dbm", "receiver", *names[1:]]
    assert out.count("telegram,source") == 1
    # One row per record; a failed telegram and one without records keep one row each.
    assert list(frame.telegram) == ["0", "0", "1", "2", "2", "3", "4", "4", "4"]
    assert list(frame.source) == [f"{mixed_log}:{n}" for n in (2, 2, 4, 5, 5, 6, 7, 7, 7)]
    failed = frame.iloc[2]
    assert (failed.error_code, failed.decode_state, failed.record_index, failed.meter_id) == (
        "input.invalid_hex",
        "failed",
        "",
        "",
    )
    assert failed.error.startswith("invalid hexadecimal input")
    text, negative = frame.iloc[3], frame.iloc[4]
    assert text.value == "'" + TEXT_FORMULA and text.value_number == ""
    assert (negative.value, negative.value_number, negative.unit) == ("-100", "-100.0", "Cel")
    assert frame.iloc[0].quantity == "Volume" and frame.iloc[0].meter_id == "12345678"
    assert frame.iloc[5].decode_state == "complete" and frame.iloc[5].record_index == ""


def test_json_over_many_telegrams_is_one_array(mixed_log):
    status, out, _ = run("--format", "json", "--file", str(mixed_log), "--no-enrichment")
    assert status == 0
    assert json.loads(out) == [
        vovudiza.parse(t, include_enrichment=False) for t in (WIRED, FORMULA_METER, "E5", ELL_WIRELESS)
    ]
    assert run("--format", "json", "-", stdin=b"zz\n")[1] == "[]\n"


def test_xml_over_many_telegrams_is_one_document_in_its_declared_encoding(mixed_log):
    import xml.etree.ElementTree as ET

    status, out, err = run_bytes("--format", "xml", "--file", str(mixed_log))
    assert status == 1
    assert out.startswith(b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<Telegrams>\n')
    assert out.count(b"<?xml") == 1
    root = ET.fromstring(out)
    assert [child.tag for child in root] == ["MBusData"] * 3  # E5 has no XML form: an error line
    assert "line 6: [xml.unsupported]" in err
    units = [unit.text for unit in root.iter("Unit")]
    assert "°C" in units and "Â°C" not in units
    status, single, _ = run_bytes("--format", "xml", WIRED)
    assert ET.fromstring(single).tag == "MBusData" and single.decode("latin-1") == vovudiza.render(WIRED, "xml")


def test_yaml_over_many_telegrams_is_a_stream(mixed_log):
    status, out, _ = run("--format", "yaml", "--file", str(mixed_log))
    assert status == 0
    documents_ = list(yaml.safe_load_all(out))
    assert [d["raw"]["original_frame_hex"] for d in documents_] == [
        WIRED.replace(" ", ""),
        FORMULA_METER,
        "E5",
        ELL_WIRELESS,
    ]
    assert out.startswith("---\n") and out.count("\n---\n") == 3


def test_one_telegram_argument_prints_what_render_gives_and_more_make_a_collection():
    assert run("--format", "json", WIRED)[1] == vovudiza.render(WIRED, "json").rstrip("\n") + "\n"
    assert len(json.loads(run("--format", "json", WIRED, "E5")[1])) == 2
    single_csv = run("--format", "csv", FORMULA_METER)[1]
    assert single_csv == vovudiza.render(FORMULA_METER, "csv")
    assert "'" + TEXT_FORMULA.replace('"', '""') in single_csv and ",-100," in single_csv
    assert run("--format", "csv", "--with-source", WIRED)[1].startswith("telegram,source,")


def test_jsonl_with_source_names_file_and_line(mixed_log):
    status, out, err = run("--with-source", "-", "E5", "--file", str(mixed_log), stdin=f"\n{WIRED}\n".encode())
    sources = [d["source"] for d in documents(out)]
    # Positional arguments first, in their order ('-' is standard input), then the files.
    assert sources == [{"file": "-", "line": 2}, {"file": None, "line": 2}] + [
        {"file": str(mixed_log), "line": n} for n in (2, 5, 6, 7)
    ]
    assert err.splitlines()[0].startswith(f"{mixed_log}: line 4: ")
    plain = documents(run("--file", str(mixed_log))[1])
    assert all("source" not in d for d in plain)


# --- keys are never printed ------------------------------------------------------------

KNOWN = KEY_A.hex().upper()


def _spellings(key_hex):
    """The ways a key's text could leak: either case, in pairs, and the halves of it."""
    lower = key_hex.lower()
    return [
        key_hex,
        lower,
        " ".join(key_hex[i : i + 2] for i in range(0, 32, 2)),
        key_hex[:16],
        key_hex[16:],
        lower[:16],
        lower[16:],
    ]


def _key_leak_cases(tmp):
    table = tmp / "keys.csv"
    table.write_text(f"meter_id,manufacturer,key\n11111111,KAM,{KNOWN}\n")
    key_file = tmp / "meter.key"
    key_file.write_text(KNOWN + "\n")
    bad_row = tmp / "bad_row.csv"
    bad_row.write_text(f"1111x111,{KNOWN}\n")
    huge = tmp / "huge.csv"
    huge.write_text(f"11111111,{KNOWN}{'0' * 200_000}\n")
    wrong = tmp / "wrong.csv"
    wrong.write_text(f"11111111,{KEY_B.hex()}\n")  # the wrong key for meter A; KNOWN is meter A's key
    return {
        "key as --key-file path": (["--key-file", KNOWN, WIRED], {}),
        "--key-file=KEY": ([f"--key-file={KNOWN}", WIRED], {}),
        "--keyfile=KEY": ([f"--keyfile={KNOWN}", WIRED], {}),
        "--key=KEY": ([f"--key={KNOWN}", WIRED], {}),
        "--key KEY": (["--key", KNOWN, WIRED], {}),
        "--keys=KEY": ([f"--keys={KNOWN}", WIRED], {}),
        "--bogus=KEY": ([f"--bogus={KNOWN}", WIRED], {}),
        "key as --format": (["--format", KNOWN, WIRED], {}),
        "key as --width": (["--width", KNOWN, WIRED], {}),
        "key as --max-errors": (["--max-errors", KNOWN, WIRED], {}),
        "key as --field": (["--field", KNOWN, WIRED], {}),
        "key as --file": (["--file", KNOWN], {}),
        "key as -o directory": (["-o", str(tmp / KNOWN / "x"), WIRED], {}),
        "key table as telegrams": (["--file", str(table)], {}),
        "key file as telegrams": (["--file", str(key_file)], {}),
        "key as a telegram": ([KNOWN], {}),
        "key row as a telegram": ([f"11111111,{KNOWN}"], {}),
        "key table with a bad row": (["--keys", str(bad_row), WIRED], {}),
        "key table field over the limit": (["--keys", str(huge), WIRED], {}),
        "malformed environment key": ([WIRED], {"VOVUDIZA_KEY": KNOWN + "0"}),
        "wrong key for another meter": (["--keys", str(wrong), "--summary", METER_A], {}),
        "right key, failing telegram": (["--keys", str(table), "--summary", "zz", METER_A[:-4]], {}),
    }


def test_no_error_path_prints_a_key(tmp_path):
    leaks = {}
    for name, (args, env) in _key_leak_cases(tmp_path).items():
        status, out, err = run(*args, "--fail-on", "any", env=env, cwd=tmp_path)
        assert status != 0, name
        assert "Traceback" not in err, (name, err)
        found = [s for s in _spellings(KNOWN) if s in out or s in err]
        if found:
            leaks[name] = (found, err)
    assert leaks == {}


@pytest.mark.parametrize(
    "args, expected",
    [
        (["--key-file", KNOWN], "--key-file: the value looks like a key, not a path"),
        (["--keys", "/no/such/table"], "--keys: cannot read the file (No such file or directory)"),
        ([f"--keyfile={KNOWN}"], "unrecognized arguments: --keyfile=…"),
        ([f"--key={KNOWN}"], "--key: keys are never given on the command line; put the key in a file"),
        (["--key", KNOWN], "--key: keys are never given on the command line; put the key in a file"),
    ],
)
def test_key_option_errors_say_which_option_and_why(args, expected):
    status, out, err = run(*args, "E5")
    assert (status, out) == (2, "")
    assert expected in err


@pytest.mark.parametrize(
    "content, expected",
    [
        (f"11111111,{KNOWN}", "line 1: [input.looks_like_key] the line looks like a key table row"),
        (f"11111111;KAM;0x{KNOWN}", "line 1: [input.looks_like_key] "),
        (KNOWN, "line 1: [frame.invalid] the line holds 32 hexadecimal digits like a key; it is not shown"),
    ],
)
def test_a_key_given_as_a_telegram_is_named_not_shown(content, expected):
    status, out, err = run("-", stdin=content.encode() + b"\n")
    assert (status, out) == (0 if "looks_like_key" in expected else 1, "")
    assert err.startswith(expected)


def test_key_table_mistakes_are_usage_errors(tmp_path):
    one_bad_row = _key_table(tmp_path, "meter,key\n")
    status, _, err = run("--keys", one_bad_row, "E5")
    assert status == 2 and "--keys: the table holds no key rows" in err
    bad_only_row = _key_table(tmp_path, f"12345x78,{KEY_A.hex()}\n")
    status, _, err = run("--keys", bad_only_row, "E5")
    assert status == 2 and err.splitlines() == [
        "vovudiza: --keys line 1: the meter id must be 8 decimal or hexadecimal digits, or fewer decimal digits; "
        "the row is skipped",
        "vovudiza: --keys: the table holds no key rows (1 row skipped)",
    ]
    huge = _key_table(tmp_path, "1" * 200_000 + "," + KEY_A.hex() + "\n")
    status, _, err = run("--keys", huge, "E5")
    assert status == 2 and "--keys line 1: a field is longer than 131,072 characters" in err


# --- wrong keys, counts, quiet ---------------------------------------------------------


def test_a_wrong_key_is_reported_and_counted_as_a_failure(tmp_path):
    table = _key_table(tmp_path, f"11111111,{KEY_B.hex()}\n22222222,{KEY_B.hex()}\n")
    log = tmp_path / "log.txt"
    log.write_text(f"{METER_A}\n{METER_B}\n{METER_C}\nzz\n{CLEAR_WIRELESS}\n")
    status, out, err = run("--keys", str(table), "--summary", "--file", str(log))
    assert status == 1
    # The wrong key's document is still written: its records are noise, the error line says so.
    assert [d["meter"]["identity"]["id"] for d in documents(out)] == ["11111111", "22222222", "33333333", "12345678"]
    lines = err.splitlines()
    assert lines[0] == (
        f"{log}: line 1: [security.key_mismatch] decrypted payload does not start with 2F 2F; the key is probably wrong"
        " (meter 11111111)"
    )
    assert lines[1].startswith(f"{log}: line 4: [input.invalid_hex]")
    assert lines[2].startswith("vovudiza: 5 telegrams, 2 failed, ")
    outcomes = dict(reversed(item.split(" ", 1)) for item in lines[3].removeprefix("  outcomes: ").split(", "))
    assert outcomes == {"wrong key": "1", "complete": "2", "key missing": "1", "failed": "1"}
    decryption = dict(reversed(item.split(" ", 1)) for item in lines[4].removeprefix("  decryption: ").split(", "))
    assert decryption == {"unverified": "2", "key missing": "1"}
    assert (
        lines[5].startswith("  codes: ") and "1 security.key_mismatch" in lines[5] and "1 input.invalid_hex" in lines[5]
    )


@pytest.mark.parametrize(
    "args, shown",
    [
        ([], 5),
        (["-q"], 0),
        (["--quiet"], 0),
        (["--max-errors", "2"], 2),
        (["--max-errors", "0"], 0),
    ],
)
def test_quiet_and_max_errors_limit_the_lines_but_keep_summary_and_status(args, shown):
    status, out, err = run(*args, "--summary", "-", stdin=b"zz\n" * 5 + b"E5\n")
    assert status == 0 and len(documents(out)) == 1
    lines = err.splitlines()
    assert sum(line.startswith("line ") for line in lines) == shown
    assert any(line.startswith("vovudiza: 6 telegrams, 5 failed, ") for line in lines)
    held_back = [line for line in lines if "not shown" in line]
    assert held_back == (
        [f"vovudiza: {5 - shown} more error line{'s' if 5 - shown != 1 else ''} not shown (--max-errors {args[1]})"]
        if args[:1] == ["--max-errors"]
        else []
    )


# --- inputs as they come ---------------------------------------------------------------


def _shell(script, tmp_path, stdin=b""):
    """Runs a bash script in which $VOVUDIZA is the installed command."""
    import shlex

    environment = {k: v for k, v in os.environ.items() if k != "VOVUDIZA_KEY"}
    environment.update(COMMAND_ENV)
    environment["VOVUDIZA"] = " ".join(shlex.quote(part) for part in COMMAND)
    done = subprocess.run(
        ["bash", "-c", script], input=stdin, capture_output=True, env=environment, cwd=tmp_path, timeout=120
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def _frames(out):
    return [d["raw"]["original_frame_hex"] for d in documents(out)]


def test_globs_several_files_and_positional_files_in_order(tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    (logs / "a.txt").write_text("E5\n")
    (logs / "b.txt").write_text(f"{WIRED}\n")
    (logs / "c.txt").write_text("zz\n")
    (tmp_path / "extra.txt").write_text(f"{CLEAR_WIRELESS}\n")
    status, out, err = _shell("$VOVUDIZA --with-source --file logs/*.txt -f extra.txt", tmp_path)
    assert status == 0
    assert [d["source"]["file"] for d in documents(out)] == ["logs/a.txt", "logs/b.txt", "extra.txt"]
    assert err.startswith("logs/c.txt: line 1: [input.invalid_hex]")
    # Positional arguments that are files (not hexadecimal) are read as files, in place.
    status, out, _ = _shell("$VOVUDIZA --with-source logs/a.txt E5 logs/b.txt", tmp_path)
    assert [(d["source"]["file"], d["source"]["line"]) for d in documents(out)] == [
        ("logs/a.txt", 1),
        (None, 2),
        ("logs/b.txt", 1),
    ]
    assert status == 0
    status, _, err = run("--file", "logs/a.txt", "E5", cwd=tmp_path)  # --file takes every path after it
    assert status == 2 and "cannot read file E5" in err


def test_fifo_dev_stdin_and_process_substitution(tmp_path):
    status, out, _ = _shell(
        f'$VOVUDIZA --file <(printf "E5\\n{WIRED}\\n") /dev/stdin', tmp_path, stdin=CLEAR_WIRELESS.encode() + b"\n"
    )
    assert status == 0
    assert _frames(out) == ["E5", WIRED.replace(" ", ""), CLEAR_WIRELESS]
    fifo = tmp_path / "radio"
    os.mkfifo(fifo)
    process = subprocess.Popen(
        [*COMMAND, "--file", str(fifo)],
        env={**os.environ, **COMMAND_ENV},
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        with open(fifo, "w") as writer:
            writer.write("E5\n")
            writer.flush()
            ready, _, _ = select.select([process.stdout], [], [], 30)
            assert ready, "a FIFO is decoded as lines arrive"
            assert json.loads(process.stdout.readline())["raw"]["original_frame_hex"] == "E5"
            writer.write(f"{WIRED}\n")
        out, err = process.communicate(timeout=60)
    finally:
        process.kill() if process.poll() is None else None
    assert process.returncode == 0, err
    assert _frames(out.decode()) == [WIRED.replace(" ", "")]


def test_directory_is_a_usage_error(tmp_path):
    status, out, err = run("--file", str(tmp_path))
    assert (status, out) == (2, "")
    assert "it is a directory" in err


def test_byte_order_mark_is_skipped(tmp_path):
    path = tmp_path / "bom.txt"
    path.write_bytes(b"\xef\xbb\xbfE5\n\xef\xbb\xbfE5\n")
    status, out, err = run("--file", str(path))
    assert status == 0 and _frames(out) == ["E5"]  # only a leading mark is one
    assert err.startswith(f"{path}: line 2: ")
    assert _frames(run("-", stdin=b"\xef\xbb\xbfE5\n")[1]) == ["E5"]


@pytest.mark.parametrize(
    "line",
    [
        "{t}",
        "0x{t}",
        "2024-03-05T12:00:00Z {t}",
        "2024-03-05 12:00:00.123+01:00;{t}",
        "[2024-03-05T12:00:00.5] {t}",
        "2024-03-05T12:00:00Z rssi=-70 telegram=|{t}|",
        "telegram=|{t}|",
        "T1;1;1;2024-03-05 12:00:00.000;97;;;0x{t}",
        "C1;12;34;0x{t};-81",
        '"2024-03-05","{t}","-70"',
        "id=12345678\tdata={t}",
    ],
)
def test_receiver_line_shapes_find_the_telegram(line):
    status, out, err = run("-", stdin=line.format(t=CLEAR_WIRELESS).encode() + b"\n")
    assert (status, err) == (0, "")
    assert _frames(out) == [CLEAR_WIRELESS]


def test_a_field_can_be_picked(tmp_path):
    line = f"AB;{CLEAR_WIRELESS};E5\n".encode()
    assert _frames(run("-", stdin=line)[1]) == [CLEAR_WIRELESS]  # the longest hexadecimal field
    assert _frames(run("--field", "3", "-", stdin=line)[1]) == ["E5"]
    assert _frames(run(line.decode().strip(), "--field", "3")[1]) == ["E5"]  # arguments follow the rule too
    assert _frames(run(f"2024-03-05T12:00:00Z telegram=|{CLEAR_WIRELESS}|")[1]) == [CLEAR_WIRELESS]
    assert _frames(run("--field", "2", "-d", "|", "-", stdin=f"x|E5|{WIRED}\n".encode())[1]) == ["E5"]
    status, _, err = run("--field", "4", "-", stdin=line)
    assert status == 0 and err.startswith("line 1: [input.empty]")
    assert run("--field", "0", "E5")[0] == 2
    assert run("--field", "1", "-d", "ab", "E5")[0] == 2


# --- habits ----------------------------------------------------------------------------


def test_output_option_writes_a_file(tmp_path):
    target = tmp_path / "out.json"
    status, out, _ = run("-o", str(target), "--format", "json", WIRED, "E5")
    assert (status, out) == (0, "")
    assert len(json.loads(target.read_text())) == 2
    status, out, _ = run("--output", str(target), "E5")  # not a terminal: jsonl
    assert _frames(target.read_text()) == ["E5"] and out == ""
    assert run("-o", "-", "E5")[1] == run("E5")[1]
    status, _, err = run("-o", str(tmp_path / "no" / "such" / "dir"), "E5")
    assert status == 2 and "cannot write" in err


def test_output_over_an_input_file_is_refused(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text("E5\n")
    status, _, err = run("--file", str(log), "-o", str(log))
    assert status == 2 and "is also an input file" in err
    assert log.read_text() == "E5\n"


def test_an_interrupted_run_leaves_one_well_formed_file(tmp_path):
    import signal

    target = tmp_path / "out.json"
    process = subprocess.Popen(
        [*COMMAND, "--format", "json", "-o", str(target), "-"],
        env={**os.environ, **COMMAND_ENV},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        # A suite started in the background passes on an ignored SIGINT; the run under test must see it.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        process.stdin.write(b"E5\n")
        process.stdin.flush()
        for _ in range(300):  # until the first document is written
            if target.exists() and b"E5" in target.read_bytes():
                break
            select.select([], [], [], 0.1)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
    finally:
        process.kill() if process.poll() is None else None
        process.stdin.close()
        process.stdout.close()
        process.stderr.close()
    assert process.returncode == 130
    assert [d["raw"]["original_frame_hex"] for d in json.loads(target.read_text())] == ["E5"]


def test_version_and_module_entry():
    status, out, _ = run("--version")
    assert (status, out) == (0, f"vovudiza {vovudiza.__version__}\n")
    environment = {**os.environ, **COMMAND_ENV}
    done = subprocess.run(
        [sys.executable, "-m", "vovudiza_cli", "E5"], capture_output=True, env=environment, timeout=60
    )
    assert done.returncode == 0 and documents(done.stdout.decode())[0]["frame"]["kind"] == "single_character"
    status, out, _ = run("--help")
    assert status == 0 and "python -m vovudiza_cli" in out


@pytest.mark.parametrize(
    "args, expected",
    [
        (["--width", "80", "--format", "json"], "--width applies to the table format only"),
        (["--width", "80", "--format", "jsonl"], "--width applies to the table format only"),
        (["--with-source", "--format", "yaml"], "--with-source needs --format jsonl, json or csv"),
    ],
)
def test_options_that_do_not_fit_the_format_are_usage_errors(args, expected):
    status, out, err = run(*args, "E5")
    assert (status, out) == (2, "")
    assert expected in err


def test_width_alone_picks_the_table():
    status, out, _ = run("--width", "40", WIRED)
    assert status == 0 and out.rstrip("\n") == vovudiza.render(WIRED, "table", width=40).rstrip("\n")


def test_formats_are_one_list_matching_the_stubs_and_the_module():
    import ast

    formats = _cli_module("vovudiza_cli.formats")
    FORMATS, RENDER_FORMATS = formats.FORMATS, formats.RENDER_FORMATS
    stub = (ROOT / "python" / "vovudiza-stubs" / "__init__.pyi").read_text()
    alias = next(
        node
        for node in ast.parse(stub).body
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "Format"
    )
    assert tuple(ast.literal_eval(alias.value.slice)) == RENDER_FORMATS
    for name in RENDER_FORMATS:
        try:
            vovudiza.render("E5", name)
        except vovudiza.KelvraError as error:
            assert error.code != "format.unsupported", name
    assert set(FORMATS) - set(RENDER_FORMATS) == {"jsonl", "readings", "parquet"}


# --- a long mixed log, end to end ------------------------------------------------------


def _meter_key(number):
    return bytes((number * 7 + j) % 256 for j in range(16))


def _write_mixed_log(folder, lines_wanted, meters=40, wrong_meter=3):
    """A receiver log (comments, blank and broken lines, ELL, wired and encrypted telegrams in
    several line shapes) and a key table whose key for one meter is wrong."""
    encrypted = [encrypted_wireless(RECORDS, _meter_key(i), ident=10_000_000 + i).hex().upper() for i in range(meters)]
    wired = WIRED.replace(" ", "")
    lines, sent = [], 0
    for n in range(lines_wanted):
        kind = n % 10
        if kind == 0:
            lines.append("# receiver restarted")
        elif kind == 1:
            lines.append("")
        elif kind == 2:
            lines.append(f"garbage {n}")
        elif kind == 3:
            lines.append(f"2024-03-05T12:00:{n % 60:02d}Z rssi=-70 telegram=|{ELL_WIRELESS}|")
        elif kind == 4:
            lines.append(wired)
        else:
            lines.append(f"T1;1;1;2024-03-05 12:00:00.000;97;;;0x{encrypted[sent % meters]}")
            sent += 1
    log = folder / "mixed.log"
    log.write_text("\n".join(lines) + "\n")
    table = folder / "keys.csv"
    keys = [_meter_key(i if i != wrong_meter else 99) for i in range(meters)]
    table.write_text(
        "meter_id,manufacturer,key\n"
        + "".join(f"{10_000_000 + i},KAM,{key.hex().upper()}\n" for i, key in enumerate(keys))
    )
    secrets = [s for i in range(meters) for s in _spellings(_meter_key(i).hex().upper())]
    return log, table, secrets, lines


@pytest.mark.parametrize("lines_wanted", [1_000, pytest.param(50_000, marks=pytest.mark.slow)])
def test_a_long_mixed_log_gives_one_file_per_format(tmp_path, lines_wanted):
    import xml.etree.ElementTree as ET

    pandas = pytest.importorskip("pandas")
    log, table, secrets, lines = _write_mixed_log(tmp_path, lines_wanted)
    common = ["--keys", str(table), "--file", str(log), "--summary"]
    outputs = {}
    for fmt in ("jsonl", "csv", "json", "xml"):
        target = tmp_path / f"out.{fmt}"
        extra = ["--with-source"] if fmt == "jsonl" else []
        status, out, err = run_bytes(*common, *extra, "--format", fmt, "-o", str(target), "--max-errors", "5")
        assert status == 1 and out == b"", fmt
        outputs[fmt] = (target.read_bytes(), err)
        for stream in (target.read_bytes().decode("latin-1" if fmt == "xml" else "utf-8"), err):
            assert not [s for s in secrets if s in stream], fmt

    decoded = documents(outputs["jsonl"][0].decode())
    failed = lines_wanted // 10  # the garbage lines
    assert len(decoded) == lines_wanted // 10 * 7
    for document in decoded:  # every document names the line it came from
        assert document["raw"]["original_frame_hex"] in lines[document["source"]["line"] - 1]
        assert document["source"]["file"] == str(log)

    frame = pandas.read_csv(io.BytesIO(outputs["csv"][0]), dtype={"source": str, "error": str})

    def rows(document):  # a wrong key's records are noise: one row with the code, no values
        untrusted = any(d["code"] == "security.key_mismatch" for d in document["diagnostics"])
        return 1 if untrusted else max(1, len(document["records"]))

    assert len(frame) == sum(rows(d) for d in decoded) + failed
    assert set(frame[frame.meter_id == 10000003].error_code) == {"security.key_mismatch"}
    assert frame[frame.meter_id == 10000003].value.isna().all()
    assert frame.telegram.nunique() == len(decoded) + failed
    assert (frame.error_code == "input.invalid_hex").sum() == failed

    assert len(json.loads(outputs["json"][0])) == len(decoded)
    assert len(ET.fromstring(outputs["xml"][0])) == len(decoded)

    wrong = sum(1 for d in decoded if d["meter"].get("identity", {}).get("id") == "10000003")
    assert wrong > 0
    err = outputs["jsonl"][1]
    assert f"vovudiza: {failed + wrong - 5} more error lines not shown (--max-errors 5)\n" in err
    summary = err[err.index(f"vovudiza: {len(decoded) + failed} telegrams") :]
    assert summary.startswith(f"vovudiza: {len(decoded) + failed} telegrams, {failed + wrong} failed, ")
    assert f"{wrong} wrong key" in summary and f"{failed} failed" in summary
    assert f"{wrong} security.key_mismatch" in summary and f"{failed} input.invalid_hex" in summary
    assert err.count("[security.key_mismatch]") + err.count("[input.invalid_hex]") == 5


def test_csv_rows_are_the_native_record_table_with_a_source(tmp_path):
    import csv as csv_module

    decoder = pytest.importorskip("vovudiza_decoder")
    neutralise = _cli_module("vovudiza_cli.record_table").neutralise
    telegrams = [
        WIRED,
        FORMULA_METER,
        "E5",
        ELL_WIRELESS,
        "zz",
        wired_long(h("72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 6D 1E 0E 2C 13 05 2B 00 00 C0 7F")).hex(),
    ]
    log = tmp_path / "t.txt"
    log.write_text("\n".join(telegrams) + "\n")
    status, out, _ = run("--format", "csv", "--file", str(log))
    assert status == 0
    header, *rows = list(csv_module.reader(io.StringIO(out)))
    native = decoder.decode_table(telegrams).to_pylist()

    def cell(value):
        if value is None:
            return ""
        return repr(value) if isinstance(value, float) else neutralise(str(value))

    assert header[:1] + header[5:] == list(decoder.decode_table([]).column_names)
    assert header[1:5] == ["source", "received_at", "rssi_dbm", "receiver"]
    assert [row[:1] + row[5:] for row in rows] == [[cell(v) for v in row] for row in native]
    assert [row[1] for row in rows] == [f"{log}:{row[0] + 1}" for row in native]


# A water meter's full frame, then compact frames that carry only its data fields. Version 0x1C:
# a Decoder knows the format of version 0x1B and would not wait for the full frame.
COMPACT_FULL = "21442D2C998734761C167802FF207100041308190000441308190000615B7F616713"
COMPACT_NEXT = "1A442D2C998734761C1679EDA8E475710009190000091900007F16"


def test_compact_frames_decode_after_their_full_frame_across_files_and_stdin(tmp_path):
    log = tmp_path / "first.txt"
    log.write_text(COMPACT_NEXT + "\n" + COMPACT_FULL + "\n")
    status, out, err = run("--file", str(log), "-", stdin=(COMPACT_NEXT + "\n").encode())
    assert (status, err) == (0, "")
    first, full, later = documents(out)
    assert first["compact_frame"]["state"] == "unknown_format" and first["records"] == []
    assert "compact_frame" not in full
    assert later["compact_frame"]["state"] == "decoded"
    assert [r["value"]["value"] for r in later["records"]] == ["113", "6.409", "6.409", "127", "22"]
    # Text formats come through the same state.
    status, out, _ = run("--format", "table", "--width", "100", COMPACT_FULL, COMPACT_NEXT)
    assert status == 0 and "6.409 m3" in out


def test_formats_file_carries_learned_formats_to_the_next_run(tmp_path):
    formats = tmp_path / "formats.json"
    status, _, err = run("--formats", str(formats), COMPACT_FULL)
    assert (status, err) == (0, "")
    saved = json.loads(formats.read_text())
    assert [(f["meter_id"], f["signature"]) for f in saved] == [("76348799", "A8ED")]
    status, out, _ = run("--formats", str(formats), COMPACT_NEXT)
    assert status == 0 and documents(out)[0]["compact_frame"]["state"] == "decoded"
    assert json.loads(formats.read_text()) == saved


@pytest.mark.parametrize(
    "content, words",
    [
        ("{not json", "not JSON"),
        ('{"meter_id": "76348799"}', "expected a JSON list"),
        (
            '[{"meter_id": "76348799", "manufacturer": "KAM", "signature": "A8EE", "headers": "02FF2004134413615B6167"}]',
            "does not match its headers",
        ),
    ],
)
def test_a_broken_formats_file_is_a_usage_error(tmp_path, content, words):
    formats = tmp_path / "formats.json"
    formats.write_text(content)
    status, out, err = run("--formats", str(formats), COMPACT_FULL)
    assert status == 2 and out == ""
    assert words in err and "Traceback" not in err
    assert formats.read_text() == content


def test_a_log_with_a_full_then_a_compact_encrypted_frame_decodes_both(tmp_path):
    from test_decoder import V3, V5, V_KEY, ell_counter_mode_decrypts

    if not ell_counter_mode_decrypts():
        pytest.skip("ELL counter mode not built yet")
    log = tmp_path / "receiver.log"
    log.write_text(f"2024-03-05T12:00:00Z {V3}\n2024-03-05T12:15:00Z {V5}\n")
    keys = tmp_path / "keys.csv"
    keys.write_text(f"76348799,{V_KEY}\n")
    status, out, err = run("--keys", str(keys), "--file", str(log))
    assert (status, err) == (0, "")
    full, compact = documents(out)
    assert [r["value"]["value"] for r in full["records"]] == ["113", "6.408", "6.408", "127", "19"]
    assert [r["value"]["value"] for r in compact["records"]] == ["113", "6.409", "6.409", "127", "22"]
    assert compact["compact_frame"]["state"] == "decoded"


# --- real logs: hostile texts, odd names, signals, compression ----------------------------


def _text_record(text):
    payload = text.encode()[::-1]
    return bytes([0x0D, 0xFD, 0x0C, len(payload)]) + payload


def _text_meter(text):
    return wired_long(h("72 78 56 34 12 2D 2C 01 07 01 00 00 00") + _text_record(text) + h("02 5A 18 FC")).hex().upper()


HOSTILE_TEXTS = [
    "a\rb",
    "a\nb",
    "a\r\nb",
    "\r",
    "nul\x00here",
    "bel\x07",
    'say "hi"',
    '"',
    "a,b",
    "a;b\tc",
    "=1+2",
    "@SUM(A1)",
    "+cmd",
    "-2+3",
    "x\u202ey\u2066z",
    " lead",
    "trail ",
    "\x1b[31mred",
    "é€",
]


def test_csv_with_every_hostile_text_opens_alike_in_every_reader(tmp_path):
    import csv as csv_module

    pandas = pytest.importorskip("pandas")
    polars = pytest.importorskip("polars")
    pyarrow_csv = pytest.importorskip("pyarrow.csv")
    duckdb = pytest.importorskip("duckdb")
    log = tmp_path / "hostile.txt"
    log.write_text("\n".join(_text_meter(t) for t in HOSTILE_TEXTS) + "\nzz\n")
    table = tmp_path / "hostile.csv"
    status, _, _ = run("--format", "csv", "-o", str(table), "--file", str(log))
    assert status == 0
    rows = list(csv_module.DictReader(table.open(newline="", encoding="utf-8")))
    expected = 2 * len(HOSTILE_TEXTS) + 1  # the text and the temperature of each, and the junk line
    counts = {
        "csv": len(rows),
        "pandas": len(pandas.read_csv(table, dtype=str, keep_default_na=False)),
        "polars": polars.read_csv(table).height,
        "pyarrow": pyarrow_csv.read_csv(table).num_rows,
        "duckdb": duckdb.sql(f"SELECT count(*) FROM read_csv_auto('{table}')").fetchall()[0][0],
    }
    assert counts == dict.fromkeys(counts, expected)
    assert pyarrow_csv.read_csv(table).num_columns == len(rows[0])
    texts = [row["value"] for row in rows if row["value_kind"] == "text"]
    # C0 controls but tab, CR and LF become U+FFFD; a formula gets its apostrophe; the rest stays.
    assert texts == [
        "a\rb",
        "a\nb",
        "a\r\nb",
        "'\r",
        "nul\ufffdhere",
        "bel\ufffd",
        'say "hi"',
        '"',
        "a,b",
        "a;b\tc",
        "'=1+2",
        "'@SUM(A1)",
        "'+cmd",
        "'-2+3",
        "x\u202ey\u2066z",
        " lead",
        "trail ",
        "\ufffd[31mred",
        "é€",
    ]
    # Ids stay text: read as text, they keep every digit.
    assert {row["meter_id"] for row in rows if row["decode_state"] != "failed"} == {"12345678"}
    # One telegram argument still prints render's own csv text.
    assert run("--format", "csv", _text_meter("nul\x00"))[1] == vovudiza.render(_text_meter("nul\x00"), "csv")


def test_stdin_source_cells_are_not_taken_for_formulas():
    status, out, _ = run("--format", "csv", "-", stdin=f"{WIRED}\n".encode())
    assert status == 0 and out.splitlines()[1].startswith("0,-:1,,,,12345678,")


def test_mermaid_output_carries_no_control_characters():
    status, out, _ = run("--format", "mermaid", _text_meter("a\x00b\x07c\rd\te"))
    assert status == 0
    assert "a\ufffdb\ufffdc\ufffdd\te" in out
    assert not any(c in out for c in "\x00\x07\r")


NAMES = [b"b\xff.txt", b"\x1b[31mred.txt", "rtl\u202etxt.log".encode(), b"new\nline.txt"]


def test_odd_file_names_never_stop_the_run_and_are_shown_escaped(tmp_path):
    paths = []
    for index, name in enumerate(NAMES):
        path = os.path.join(os.fsencode(tmp_path), name)
        with open(path, "wb") as handle:
            handle.write(f"{WIRED}\nzz{index}\n".encode())
        paths.append(path)
    shown = ["b\\xff.txt", "\\x1b[31mred.txt", "rtl\\u202etxt.log", "new\\x0aline.txt"]
    for fmt in ("csv", "jsonl", "json"):
        status, out, err = run_bytes("--format", fmt, "--with-source", *paths)
        assert status == 0, err
        # Every file is read; stderr names each one escaped, with nothing that steers a terminal.
        assert [line.split(": line")[0].rsplit("/", 1)[-1] for line in err.splitlines()] == shown
        assert not any(c in err for c in "\x1b\u202e\udcff")
        text = out.decode("utf-8")
        if fmt == "csv":
            import csv as csv_module

            files = [row["source"].rsplit(":", 1)[0] for row in csv_module.DictReader(io.StringIO(text, newline=""))]
        else:
            files = [d["source"]["file"] for d in (json.loads(text) if fmt == "json" else documents(text))]
        # Text cells carry no control characters; the JSON documents carry the names as they are.
        escape = "\ufffd" if fmt == "csv" else "\x1b"
        assert {f.rsplit("/", 1)[-1] for f in files} == {
            "b\\xff.txt",
            f"{escape}[31mred.txt",
            "rtl\u202etxt.log",
            "new\nline.txt",
        }
    status, out, _ = run_bytes("--format", "jsonl", "--with-source", paths[0])
    assert documents(out.decode())[0]["source"]["file"].endswith("b\\xff.txt")


@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP"])
def test_stop_signals_save_the_learned_formats_like_ctrl_c(tmp_path, name):
    import signal

    formats = tmp_path / "formats.json"
    target = tmp_path / "out.jsonl"
    process = subprocess.Popen(
        [*COMMAND, "--formats", str(formats), "-o", str(target), "--format", "jsonl", "-"],
        env={**os.environ, **COMMAND_ENV},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        process.stdin.write(f"{COMPACT_FULL}\n".encode())
        process.stdin.flush()
        for _ in range(300):  # until the first document is written
            if target.exists() and target.read_bytes().endswith(b"\n"):
                break
            select.select([], [], [], 0.1)
        process.send_signal(getattr(signal, name))
        process.wait(timeout=30)
    finally:
        process.kill() if process.poll() is None else None
        process.stdin.close()
        process.stdout.close()
        process.stderr.close()
    assert process.returncode == 128 + getattr(signal, name)
    assert [f["meter_id"] for f in json.loads(formats.read_text())] == ["76348799"]


_FORMAT = '"meter_id": "76348799", "manufacturer": "KAM", "signature": "A8ED", "headers": "02FF2004134413615B6167"'


@pytest.mark.parametrize(
    "content, words",
    [
        ("[" * 100_000 + "]" * 100_000, "nested too deeply"),
        (f'[{{{_FORMAT}, "version": {10**400}}}]', "formats[0].version: expected 0 to 255"),
        (f'[{{{_FORMAT}}}, {{{_FORMAT}, "version": true}}]', "formats[1].version: expected an int or None"),
        (f'[{{{_FORMAT}, "device_type_code": -1}}]', "formats[0].device_type_code: expected 0 to 255"),
        ("[[]]", "formats[0]: expected a dict"),
    ],
)
def test_a_tampered_formats_file_is_a_usage_error_naming_the_entry(tmp_path, content, words):
    formats = tmp_path / "formats.json"
    formats.write_text(content)
    status, out, err = run("--formats", str(formats), COMPACT_FULL)
    assert (status, out) == (2, "")
    assert words in err and "Traceback" not in err and len(err.splitlines()) == 1


def test_formats_errors_of_the_library_carry_a_code():
    with pytest.raises(vovudiza.KelvraError) as raised:
        vovudiza_decoder.Decoder(formats=[json.loads(f'{{{_FORMAT}, "version": true}}')])
    assert raised.value.code == "option.invalid" and "formats[0].version" in str(raised.value)


def test_arguments_after_a_double_dash_are_files_even_with_a_leading_dash(tmp_path):
    (tmp_path / "-rf.txt").write_text(f"{WIRED}\n")
    status, out, _ = run("--format", "jsonl", "--", "-rf.txt", "E5", cwd=tmp_path)
    assert status == 0 and _frames(out) == [WIRED.replace(" ", ""), "E5"]


def test_the_half_written_last_line_of_a_growing_file_is_not_decoded(tmp_path):
    inputs = _cli_module("vovudiza_cli.inputs")
    log = tmp_path / "growing.log"
    log.write_text(f"{WIRED}\n")
    with open(log, "rb") as handle:
        lines = inputs.telegrams_of(handle, str(log), inputs.FieldChoice())
        assert next(lines).text == WIRED
        with open(log, "a") as writer:  # the receiver writes on: the first half of a line
            writer.write(CLEAR_WIRELESS[:20])
            writer.flush()
            rest = list(lines)
    assert [(t.line, t.text, t.incomplete) for t in rest] == [(2, "", True)]
    # A line finished while it is waited for is read whole.
    log.write_text(f"{WIRED}\n")
    with open(log, "rb") as handle:
        lines = inputs.telegrams_of(handle, str(log), inputs.FieldChoice())
        next(lines)
        with open(log, "a") as writer:
            writer.write(CLEAR_WIRELESS[:20])
            writer.flush()
            handle_next = lines.__next__

            import threading

            threading.Timer(0.05, lambda: (writer.write(CLEAR_WIRELESS[20:] + "\n"), writer.flush())).start()
            assert handle_next().text == CLEAR_WIRELESS
    # A file that was not growing keeps its unterminated last line.
    log.write_text(f"{WIRED}\nE5")
    status, out, err = run("--file", str(log))
    assert (status, err) == (0, "") and _frames(out) == [WIRED.replace(" ", ""), "E5"]


def test_compressed_logs_are_read_by_their_magic_bytes(tmp_path):
    import bz2
    import gzip
    import lzma

    content = f"{WIRED}\nE5\n".encode()
    compressors = {"gz": gzip.compress, "xz": lzma.compress, "bz2": bz2.compress}
    try:
        from compression import zstd

        compressors["zst"] = zstd.compress
    except ImportError:
        try:
            import zstandard

            compressors["zst"] = zstandard.ZstdCompressor().compress
        except ImportError:
            pass
    plain = run("--format", "csv", "--with-source", "-", stdin=content)[1]
    for suffix, compress in compressors.items():
        path = tmp_path / f"log.{suffix}"
        path.write_bytes(compress(content))
        status, out, err = run("--format", "csv", "--file", str(path))
        assert (status, err) == (0, ""), suffix
        assert out == plain.replace(",-:", f",{path}:")
        status, out, err = run("--format", "csv", "-", stdin=compress(content))
        assert (status, out) == (0, plain)
    path = tmp_path / "broken.gz"
    path.write_bytes(gzip.compress(content)[:-12])
    status, out, err = run("E5", "--file", str(path))
    assert status == 1 and f"vovudiza: cannot read file {path}:" in err and _frames(out)[0] == "E5"


# --- key tables as the library reads them ----------------------------------------------------


def test_key_tables_in_the_shapes_people_keep_them(tmp_path):
    keys = _cli_module("vovudiza_cli")
    table = _key_table(
        tmp_path,
        "\n".join(
            [
                "\ufeff# exported from the billing system",
                "Note;AES Key;Meter ID;Manufacturer",
                f"roof;{KEY_A.hex()};11111111;kam",
                f"same row again;{KEY_A.hex()};11111111;KAM",  # identical: accepted
                f"cellar;{KEY_B.hex()};2222222a;",  # hexadecimal id, any maker
                f"short id;{KEY_B.hex()};4711;",  # a decimal id without its zeros
                "no key yet;NOKEY;33333333;KAM",
                "no key either;;44444444;KAM",
                f"typo;{KEY_B.hex()[:-2]};55555555;KAM",
                f"clash;{KEY_A.hex()};66666666;KAM",
                f"clash;{KEY_B.hex()};66666666;KAM",
                f"maker;{KEY_B.hex()};77777777;K4M",
                f"bad id;{KEY_B.hex()};123456789;",
            ]
        )
        + "\n",
    )
    read = keys.read_key_table(table)
    assert read.as_mapping() == {("11111111", "KAM"): KEY_A, "2222222A": KEY_B, "00004711": KEY_B}
    assert read.no_key == 2
    assert [(p.line, p.reason) for p in read.problems] == [
        (9, "a key must be 32 hexadecimal digits (16 bytes)"),
        (11, "an earlier row gives this meter another key; the meter gets none"),
        (12, "the manufacturer code must be three letters, empty or '*'"),
        (13, "the meter id must be 8 decimal or hexadecimal digits, or fewer decimal digits"),
    ]
    assert not any(KEY_B.hex()[:8] in str(p) for p in read.problems)
    # The library takes the same table, and the same ids.
    decoder = vovudiza_decoder.Decoder(read.as_mapping())
    assert decoder.meter_count >= 0
    vovudiza_decoder.Decoder({"0014a807": KEY_A, "4711": KEY_B})
    with pytest.raises(keys.KeySourceError, match="line 9: a key must be"):
        keys.read_key_table(table, strict=True)
    # Tabs, commas with a trailing one, and no header.
    tabbed = _key_table(tmp_path, f"11111111\tKAM\t{KEY_A.hex()}\n")
    assert keys.read_key_table(tabbed).as_mapping() == {("11111111", "KAM"): KEY_A}
    trailing = _key_table(tmp_path, f"11111111,{KEY_A.hex()},\n")
    assert keys.read_key_table(trailing).as_mapping() == {"11111111": KEY_A}


def _hexadecimal_id_meter(key):
    """An encrypted frame of a meter whose id is not BCD: 0014A807, as the document shows it."""
    import frames

    plain = b"\x2f\x2f" + RECORDS
    plain += b"\x2f" * (-len(plain) % 16)
    m, i = frames.manufacturer_field("KAM"), bytes.fromhex("07A81400")
    cipher = frames.aes_cbc(key, m + i + bytes([0x1B, 0x16]) + b"\x5c" * 8, plain)
    header = bytes([0x7A, 0x5C, 0x00, (len(plain) // 16) << 4, 0x05])
    return frames.wireless(header + cipher, manufacturer=m, ident=i, version=0x1B, device=0x16).hex().upper()


def test_a_hexadecimal_meter_id_gets_its_key_on_the_command_line(tmp_path):
    meter = _hexadecimal_id_meter(KEY_A)
    assert vovudiza.parse(meter)["meter"]["identity"]["id"] == "0014A807"
    table = _key_table(tmp_path, f"meter_id;key;site\n0014a807;{KEY_A.hex()};roof\n")
    status, out, err = run("--keys", table, meter)
    assert (status, err) == (0, "")
    assert documents(out)[0]["security"]["decryption_state"] == "decrypted_unverified"
    status, _, err = run("--keys", _key_table(tmp_path, f"meter_id;key\n0014a807;{KEY_A.hex()}\nxx;yy\n"), meter)
    assert status == 0 and "--keys line 3: expected at least 2 fields" not in err
    assert "--keys line 3: the meter id must be" in err
    status, _, err = run("--strict-keys", "--keys", _key_table(tmp_path, "meter_id;key\nxx;yy\n"), meter)
    assert (status, err) == (
        2,
        "vovudiza: --keys line 2: the meter id must be 8 decimal or hexadecimal digits, or fewer decimal digits\n",
    )


def test_a_header_without_the_needed_columns_is_a_usage_error(tmp_path):
    table = _key_table(tmp_path, f"meter_id,site,comment\n11111111,roof,{KEY_A.hex()}\n")
    status, out, err = run("--keys", table, "E5")
    assert (status, out) == (2, "")
    assert "--keys line 1: the header names no meter id column or no key column" in err


# --- trust, metadata, identity, exit status and reports ---------------------------------------

UNSUPPORTED_MODE = wireless(h("7A 5C 00 10 0D") + bytes(16)).hex().upper()  # mode 13: no decryption


def test_rows_of_a_wrong_key_carry_its_code_and_no_values(tmp_path):
    table = _key_table(tmp_path, f"11111111,{KEY_B.hex()}\n22222222,{KEY_B.hex()}\n")
    log = tmp_path / "log.txt"
    log.write_text(f"{METER_A}\n{METER_B}\n")
    import csv as csv_module

    status, out, _ = run("--keys", table, "--format", "csv", "--file", str(log))
    assert status == 1
    rows = list(csv_module.DictReader(io.StringIO(out)))
    wrong = [r for r in rows if r["meter_id"] == "11111111"]
    assert [(r["error_code"], r["value"], r["decode_state"], r["decryption_state"]) for r in wrong] == [
        ("security.key_mismatch", "", "complete", "decrypted_unverified")
    ]
    assert "security.key_mismatch" in wrong[0]["warnings"].split()
    right = [r for r in rows if r["meter_id"] == "22222222"]
    assert len(right) == 3 and all(r["error_code"] == "" and r["value"] for r in right)
    # Asked for, the values stay, still marked.
    status, out, _ = run("--keys", table, "--format", "csv", "--keep-untrusted", "--file", str(log))
    noise = len(vovudiza.parse(METER_A, key=KEY_B)["records"])
    kept = [r for r in csv_module.DictReader(io.StringIO(out)) if r["meter_id"] == "11111111"]
    assert len(kept) == noise > 1 and {r["error_code"] for r in kept} == {"security.key_mismatch"}
    # The library's table does the same.
    native = vovudiza_decoder.decode_table([METER_A], keys={"11111111": KEY_B})
    names = native.column_names
    (row,) = native.to_pylist()
    assert dict(zip(names, row))["error_code"] == "security.key_mismatch" and row[names.index("value")] is None
    kept_rows = vovudiza_decoder.decode_table([METER_A], keys={"11111111": KEY_B}, keep_untrusted=True).to_pylist()
    assert len(kept_rows) == noise
    assert len(vovudiza_decoder.Decoder({"11111111": KEY_B}).decode_table([METER_A], keep_untrusted=True)) == noise
    # JSON documents stay as they are.
    status, out, _ = run("--keys", table, "--file", str(log))
    assert documents(out)[0]["records"] == vovudiza.parse(METER_A, key=KEY_B)["records"] != []


def test_receiver_metadata_is_kept_in_every_table_and_stream(tmp_path):
    import csv as csv_module

    log = tmp_path / "receiver.log"
    log.write_text(
        f"2024-03-05 13:00:00.250+01:00;{CLEAR_WIRELESS};-81\n"
        f"[2024-03-05T12:00:01] receiver=roof-2 rssi=-70.5 telegram=|{CLEAR_WIRELESS}|\n"
        f"{CLEAR_WIRELESS}\n"
    )
    status, out, _ = run("--format", "csv", "--file", str(log))
    rows = [r for r in csv_module.DictReader(io.StringIO(out)) if r["record_index"] in ("", "0")]
    assert [(r["received_at"], r["rssi_dbm"], r["receiver"]) for r in rows] == [
        ("2024-03-05T12:00:00.250Z", "-81", ""),
        ("2024-03-05T12:00:01", "-70.5", "roof-2"),
        ("", "", ""),
    ]
    docs = documents(run("--file", str(log))[1])
    assert [(d.get("received_at"), d.get("rssi_dbm"), d.get("receiver")) for d in docs] == [
        ("2024-03-05T12:00:00.250Z", -81, None),
        ("2024-03-05T12:00:01", -70.5, "roof-2"),
        (None, None, None),
    ]
    assert {k: v for k, v in docs[2].items()} == vovudiza.parse(CLEAR_WIRELESS)
    sourced = documents(run("--with-source", "--file", str(log))[1])
    assert sourced[0]["source"] == {
        "file": str(log),
        "line": 1,
        "received_at": "2024-03-05T12:00:00.250Z",
        "rssi_dbm": -81,
    }
    lines = list(_cli_module("vovudiza_cli").read_lines(str(log)))
    assert [(t.line, t.text, t.received_at) for t in lines][1] == (2, CLEAR_WIRELESS, "2024-03-05T12:00:01")


def test_identity_is_kept_when_a_key_cannot_be_used(tmp_path):
    import csv as csv_module

    keys = _key_table(tmp_path, f"12345678,{KEY_A.hex()}\n")
    status, out, err = run("--keys", keys, "--format", "csv", "-", stdin=f"{UNSUPPORTED_MODE}\n".encode())
    assert status == 1
    (row,) = list(csv_module.DictReader(io.StringIO(out)))
    assert (row["meter_id"], row["manufacturer"], row["decode_state"], row["error_code"]) == (
        "12345678",
        "KAM",
        "failed",
        "security.unsupported_mode",
    )
    assert err.startswith("line 1: [security.unsupported_mode]") and "(meter 12345678 KAM)" in err
    (native,) = vovudiza_decoder.decode_table([UNSUPPORTED_MODE], key=KEY_A).to_pylist()
    assert native[1:3] == ("12345678", "KAM")


def test_exit_status_follows_fail_on_and_the_report_lists_the_meters(tmp_path):
    table = _key_table(tmp_path, f"11111111,{KEY_B.hex()}\n")
    report = tmp_path / "report.json"
    junk = b"zz\nnot a telegram\n"
    assert run("-", stdin=junk)[0] == 0  # lines that are not telegrams do not fail the run
    assert run("--fail-on", "junk", "-", stdin=junk)[0] == 1
    assert run("--fail-on", "any", "-", stdin=junk)[0] == 1
    assert run(NOT_A_FRAME)[0] == 1  # a telegram that does not decode does
    assert run("--fail-on", "wrong-key", NOT_A_FRAME)[0] == 0
    assert run("--fail-on", "none", NOT_A_FRAME)[0] == 0
    assert run("--fail-on", "sometimes", "E5")[0] == 2
    assert run("--fail-on", "key-missing", METER_B)[0] == 1
    status, _, err = run("--keys", table, "--report", str(report), "--summary", METER_A, METER_A, CLEAR_WIRELESS, "zz")
    assert status == 1
    assert "  meters with a wrong key: 11111111 KAM (2)" in err.splitlines()
    written = json.loads(report.read_text())
    assert written["exit_status"] == 1 and written["telegrams"] == 4
    assert written["failures"]["wrong-key"] == 2 and written["failures"]["junk"] == 1
    assert written["wrong_key_meters"] == [{"meter_id": "11111111", "manufacturer": "KAM", "telegrams": 2}]
    assert written["authentication_failed_meters"] == []
    assert written["fail_on"] == ["wrong-key", "authentication", "untrusted", "undecodable"]


def test_parquet_holds_the_record_table(tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    import csv as csv_module

    log = tmp_path / "log.txt"
    log.write_text(f"2024-03-05T12:00:00Z {WIRED}\nzz\n{FORMULA_METER}\n")
    target = tmp_path / "out.parquet"
    status, out, err = run("--format", "parquet", "-o", str(target), "--file", str(log))
    assert (status, out) == (0, "")
    table = pq.read_table(target)
    csv_rows = list(csv_module.DictReader(io.StringIO(run("--format", "csv", "--file", str(log))[1])))
    assert table.column_names == list(csv_rows[0])
    assert table.num_rows == len(csv_rows)
    assert str(table.schema.field("meter_id").type) == "string"
    assert table.column("received_at").to_pylist()[0] == "2024-03-05T12:00:00Z"
    assert table.column("value").to_pylist()[3] == TEXT_FORMULA  # no spreadsheet guard in a typed file
    assert run("--format", "parquet", "E5")[0] == 2  # a file format: -o FILE


def test_parquet_without_pyarrow_says_what_to_install(tmp_path):
    fake = tmp_path / "fake"
    (fake / "pyarrow").mkdir(parents=True)
    (fake / "pyarrow" / "__init__.py").write_text("raise ImportError('no pyarrow here')\n")
    python_path = os.pathsep.join([str(fake), COMMAND_ENV.get("PYTHONPATH", os.environ.get("PYTHONPATH", ""))])
    target = tmp_path / "out.parquet"
    status, out, err = run("--format", "parquet", "-o", str(target), "E5", env={"PYTHONPATH": python_path})
    assert (status, out) == (2, "")
    assert "--format parquet needs pyarrow: pip install pyarrow" in err and "Traceback" not in err
    assert not target.exists()


def test_a_bad_key_argument_says_it_is_the_key():
    with pytest.raises(vovudiza.KelvraError) as raised:
        vovudiza.parse("E5", key="abc")
    assert "while processing 'key'" in getattr(raised.value, "__notes__", [])
    assert "abc" not in str(raised.value) + " ".join(getattr(raised.value, "__notes__", []))


def test_a_file_decoded_in_native_batches_gives_what_a_stream_gives(tmp_path):
    # Files go into the record table in native batches; standard input telegram by telegram.
    table = _key_table(tmp_path, f"11111111,{KEY_B.hex()}\n22222222,{KEY_B.hex()}\n12345678,{KEY_A.hex()}\n")
    content = "\n".join(
        [
            f"2024-03-05T12:00:00Z rssi=-70 telegram=|{METER_A}|",
            METER_B,
            "zz",
            f"11111111,{KEY_A.hex()}",
            UNSUPPORTED_MODE,
            COMPACT_FULL,
            COMPACT_NEXT,
            _text_meter("nul\x00,\r"),
            NOT_A_FRAME,
        ]
    )
    log = tmp_path / "log.txt"
    log.write_text(content + "\n")
    from_file = run("--keys", table, "--format", "csv", "--summary", "--file", str(log))
    from_stdin = run("--keys", table, "--format", "csv", "--summary", "-", stdin=(content + "\n").encode())
    assert from_file[0] == from_stdin[0] == 1
    assert from_file[1] == from_stdin[1].replace(",-:", f",{log}:")
    stream_lines = [line for line in from_stdin[2].splitlines() if line.startswith("line ")]
    file_lines = [line.removeprefix(f"{log}: ") for line in from_file[2].splitlines() if line.startswith(str(log))]
    assert file_lines == stream_lines
