"""The installed `vovudiza` command, run as a user runs it: in a subprocess."""

import fcntl
import importlib.metadata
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

import vovudiza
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


def test_console_script_is_declared_and_installed():
    distribution = _installed_distribution()
    if distribution is None:
        pytest.skip("vovudiza is not pip-installed in this run")
    assert [e.value for e in distribution.entry_points if e.group == "console_scripts" and e.name == "vovudiza"] == [
        "vovudiza_cli:main"]
    assert COMMAND == [str(Path(sysconfig.get_path("scripts")) / "vovudiza")]


def run(*args, stdin=b"", env=None, cwd=None):
    environment = {k: v for k, v in os.environ.items() if k != "VOVUDIZA_KEY"}
    environment.update(COMMAND_ENV)
    environment.update(env or {})
    done = subprocess.run([*COMMAND, *args], input=stdin, capture_output=True, env=environment, cwd=cwd, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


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
    status, out, _ = run("--format", fmt, WIRED)
    assert status == 0
    assert out.rstrip("\n") == vovudiza.render(WIRED, fmt).rstrip("\n")


def test_table_takes_the_width():
    if not built("table"):
        pytest.skip("the table renderer has not landed yet")
    status, out, _ = run("--format", "table", "--width", "40", WIRED)
    assert status == 0
    assert out.rstrip("\n") == vovudiza.render(WIRED, "table", width=40).rstrip("\n")


@pytest.mark.parametrize(
    "fmt, separator",
    [("yaml", "\n---\n"), ("json", "\n{")],
)
def test_several_documents_stay_separable(fmt, separator):
    status, out, _ = run("--format", fmt, WIRED, "E5")
    assert status == 0
    assert out.count(separator) == 1


def test_stdin_skips_blanks_and_comments_and_reports_garbage_by_line():
    data = b"".join([
        b"# captured at the roof\n",
        b"E5\n",
        b"\n",
        b"\x00\xff\xfe\x1b[2J garbage\n",
        WIRED.encode() + b"  # the water meter\n",
        b"\xc3\x28\n",
    ])
    status, out, err = run("-", stdin=data)
    assert status == 1
    assert [d["raw"]["original_frame_hex"] for d in documents(out)] == ["E5", WIRED.replace(" ", "")]
    assert [line.split(":")[0] for line in err.splitlines()] == ["line 4", "line 6"]
    assert "\x1b" not in err
    assert "Traceback" not in err


def test_stdin_is_decoded_as_each_line_arrives():
    process = subprocess.Popen([*COMMAND, "-"], env={**os.environ, **COMMAND_ENV}, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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


def test_a_file_name_given_as_telegram_gets_a_hint(tmp_path):
    (tmp_path / "telegrams.txt").write_text("E5\n")
    status, _, err = run("telegrams.txt", cwd=tmp_path)
    assert status == 1
    assert "use --file telegrams.txt" in err


def _key_table(tmp_path, text):
    path = tmp_path / "keys.csv"
    path.write_text(text)
    return str(path)


def test_key_table_chooses_each_meters_key(tmp_path):
    table = _key_table(tmp_path, "\n".join([
        "meter_id,manufacturer,key",
        "# the roof",
        f"11111111,KAM,{KEY_A.hex()}",
        f"22222222,,{KEY_B.hex().upper()}",
        f"33333333,ITW,{KEY_B.hex()}",  # a meter of this number, but from another maker
        "",
    ]))
    status, out, err = run("--keys", table, METER_A, METER_B, METER_C, CLEAR_WIRELESS)
    assert (status, err) == (0, "")
    docs = documents(out)
    assert [d["security"]["decryption_state"] for d in docs] == [
        "decrypted_unverified", "decrypted_unverified", "key_missing", "not_applicable"]
    assert [d["security"]["key_supplied"] for d in docs] == [True, True, False, False]
    assert docs[0]["records"] == docs[1]["records"] == vovudiza.parse(CLEAR_WIRELESS)["records"]


def test_key_table_opens_the_security_layers_of_real_meters(tmp_path):
    # Mode 7 behind an AFL (verified by its MAC) and ELL counter mode (by its payload CRC).
    from test_security import ELL_KEY, OMS_KEY, V1, V2, V3
    table = _key_table(tmp_path, f"12345678,ELS,{OMS_KEY.hex()}\n76348799,KAM,{ELL_KEY.hex()}\n")
    _, out, err = run("--keys", table, V1, V3, V2)
    docs = documents(out)
    assert [d["security"]["decryption_state"] for d in docs] == [
        "decrypted_verified", "decrypted_verified", "authentication_failed"]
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
        ("--keys", f"1111x111,{SECRET}aa\n", "line 1: the meter id must be 1 to 8 decimal digits"),
        ("--keys", f"11111111,KAMX,{SECRET}aa\n", "line 1: the manufacturer code must be three letters"),
        ("--keys", f"11111111;{SECRET}aa\n", "line 1: expected 'meter id, key'"),
        ("--keys", f"11111111,{SECRET}aa\n# again\n11111111,{SECRET}bb\n", "line 3: a second key for the same meter"),
    ],
)
def test_malformed_key_sources_fail_without_showing_keys(tmp_path, option, content, expected):
    path = tmp_path / "secret"
    path.write_text(content)
    status, out, err = run(option, str(path), "E5")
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
    telegram = wired_long(h("72 78 56 34 12 2D 2C 01 07 01 00 00 00") + bytes([0x0D, 0xFD, 0x0C, len(payload)]) + payload)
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
    assert "vovudiza: 1 telegrams, 0 failed" in terminal


def test_long_file_shows_progress_and_summary_on_a_terminal(tmp_path):
    pytest.importorskip("tqdm")
    big = tmp_path / "big.txt"
    big.write_text("E5\n" * 6000 + "zz\n")
    status, out, terminal = _run_on_terminal(["-f", str(big)])
    assert status == 1
    assert len(out.splitlines()) == 6000
    assert "big.txt" in terminal and "lines" in terminal  # the bar
    assert f"{big}: line 6001: [input.invalid_hex]" in terminal
    assert "vovudiza: 6001 telegrams, 1 failed" in terminal
    status, _, terminal = _run_on_terminal(["--no-progress", "--no-summary", "-f", str(big)])
    assert terminal.strip().startswith(f"{big}: line 6001")
    assert "telegrams" not in terminal


def test_stderr_stays_quiet_in_a_pipeline_unless_a_summary_is_asked_for():
    assert run("E5")[2] == ""
    assert run("--summary", "E5", "zz")[2].splitlines()[-1].startswith("vovudiza: 2 telegrams, 1 failed, ")


def test_a_reader_that_goes_away_ends_the_run_quietly(tmp_path):
    big = tmp_path / "big.txt"
    big.write_text("E5\n" * 20000)
    process = subprocess.Popen([*COMMAND, "-f", str(big)], env={**os.environ, **COMMAND_ENV}, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.readline()
    process.stdout.close()
    _, err = process.communicate(timeout=60)
    assert b"Traceback" not in err and b"Error" not in err
