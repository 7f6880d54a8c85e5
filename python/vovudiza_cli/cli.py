"""The `vovudiza` command: decode M-Bus telegrams from arguments, files or a live stream."""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import signal
import sys
import time
from collections import Counter
from collections.abc import Iterable
from typing import IO, Any, NoReturn

import vovudiza
from vovudiza_decoder import COLUMN_NAMES

from .decoding import DEFAULT_FAIL_ON, FAIL_CATEGORIES, Tally, TelegramDecoder, failing_diagnostics
from .formats import FORMATS, render_format
from .inputs import (
    STDIN_NAME,
    CompressionError,
    FieldChoice,
    Telegram,
    binary,
    count_lines,
    decompressed,
    is_regular_file,
    looks_like_bare_key,
    read_lines,
    readable_source,
    shown_path,
    telegram_field,
    telegrams_of,
)
from .keys import ENVIRONMENT_VARIABLE, KeyRing, KeySourceError, KeyTableProblem
from .output import COLLECTION_FORMATS, SOURCE_FORMATS, RecordTable, Sink, Target, make_sink, terminal_safe
from .record_table import FAILED, ParquetUnavailable

TABLE_MIN_WIDTH = 32
DEFAULT_WIDTH = 100
# Below this many lines a file decodes in well under a second; a bar would only flicker.
PROGRESS_MIN_LINES = 5000
# An error line quoting a megabyte of garbage helps nobody.
MESSAGE_LIMIT = 400

EXIT_OK, EXIT_FAILURES, EXIT_USAGE = 0, 1, 2
# Telegrams of a file decoded natively at once into the record table: large enough that the
# table's per-call cost vanishes, small enough that the rows of a batch stay a small memory.
BATCH = 2048
# A stop by a signal exits with 128 plus its number, as a shell reports it.
EXIT_SIGNAL_BASE = 128

LOOKS_LIKE_KEY = "input.looks_like_key"
INCOMPLETE_LINE = "input.incomplete_line"
# A run of 32 or more hexadecimal digits, maybe in pairs with separators: key-shaped text.
_KEY_RUN = re.compile(r"(?:0[xX])?[0-9A-Fa-f](?:[\s:\-]?[0-9A-Fa-f]){31,}")
# Exactly 32 hexadecimal digits between other characters: a key inside a line.
_KEY_FIELD = re.compile(r"(?<![0-9A-Fa-f])[0-9A-Fa-f]{32}(?![0-9A-Fa-f])")
_CODE_PREFIX = re.compile(r"\[([^\]\s]+)\] ")


def plural(count: int, noun: str, nouns: str | None = None) -> str:
    return f"{count} {noun if count == 1 else (nouns or noun + 's')}"


def _one_line(text: str) -> str:
    text = terminal_safe(text.replace("\n", " "))
    return text if len(text) <= MESSAGE_LIMIT else text[: MESSAGE_LIMIT - 1] + "…"


def _isatty(stream: IO[Any] | None) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (ValueError, OSError):
        return False


def _width(value: str) -> int:
    try:
        width = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number") from None
    if width < TABLE_MIN_WIDTH:
        raise argparse.ArgumentTypeError(f"the table needs at least {TABLE_MIN_WIDTH} columns")
    return width


def _positive(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number") from None
    if number < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return number


def _count(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number") from None
    if number < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return number


class _RefuseKey(argparse.Action):
    """--key: a key on the command line is seen by other users and kept in the shell history."""

    def __call__(
        self, parser: argparse.ArgumentParser, namespace: object, values: object, option: object = None
    ) -> None:
        parser.error(
            f"--key: keys are never given on the command line; put the key in a file and use --key-file PATH, "
            f"or set {ENVIRONMENT_VARIABLE}"
        )


class Parser(argparse.ArgumentParser):
    """Usage errors that never repeat a value that could be a key."""

    argv: list[str] = []

    def error(self, message: str) -> NoReturn:
        for token in self.argv:
            # "--keyfile=SECRET": the option may be a typo, its value may be a key.
            if token.startswith("-") and "=" in token:
                message = message.replace(token, token.split("=", 1)[0] + "=…")
        message = _KEY_RUN.sub("…", message)
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


HELP_EPILOG = (
    "Telegrams come from arguments, from files and from standard input, in this order: the "
    "positional arguments as given ('-' is standard input; an argument that is not hexadecimal and "
    "names a file, a FIFO or /dev/stdin is read as a file, so shell globs work), then each --file; "
    "after '--' every argument is a telegram or a file. gzip, xz, bzip2 and zstd files are read by their "
    "magic bytes. "
    "Lines hold one telegram each; text after '#' and blank lines are skipped. In receiver lines the "
    "telegram is found by this rule: a leading ISO 8601 time-stamp is dropped; if the rest is "
    "hexadecimal it is the telegram; else the line is split at ';' ',' '|' and tabs, each field loses "
    "quotes, a 'name=' and a '0x' prefix, and the longest hexadecimal field is the telegram "
    "(--field picks one instead). "
    "Over one telegram argument each format prints what vovudiza.render gives; over anything more, "
    "csv is one table with a row per record (parquet the same table, with -o FILE), json one array "
    "(written whole only at the end: a stream reader such as jq sees nothing before; use jsonl), xml one "
    "document, yaml a stream of '---' documents, jsonl one document per line. The record table carries "
    "each line's received_at, rssi_dbm and receiver; a telegram with a wrong key or failed "
    "authentication is one row with the code in error_code and no values (--keep-untrusted keeps them). "
    "Failures are reported on standard error as 'line N: [code] message' ('PATH: line N: ...' for "
    "files), also for a wrong key (security.key_mismatch) or failed authentication, and decoding goes on. "
    f"Keys are never given on the command line: use --key-file, --keys or {ENVIRONMENT_VARIABLE}. "
    "Exit status: 0 when no telegram failed in a way --fail-on names (by default a wrong key, failed "
    "authentication, or a telegram that does not decode; a line that is not a hexadecimal telegram "
    "at all is reported but does not fail the run), 1 when one did, 2 for usage errors, 128 plus the "
    "signal's number after Ctrl-C, SIGTERM or SIGHUP (which save --formats and --report too). "
    "\n\nAs a module: python -m vovudiza_cli."
)


class _HelpFormatter(argparse.HelpFormatter):
    """Wraps each paragraph of the epilog on its own, so that a short one stays whole."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        return "\n\n".join(super(_HelpFormatter, self)._fill_text(part, width, indent) for part in text.split("\n\n"))


def build_parser() -> Parser:
    parser = Parser(
        prog="vovudiza",
        description="Decode wired and wireless M-Bus telegrams (hexadecimal text).",
        epilog=HELP_EPILOG,
        formatter_class=_HelpFormatter,
    )
    parser.add_argument(
        "telegrams",
        nargs="*",
        metavar="TELEGRAM",
        help="a telegram as hexadecimal text, a file of telegrams, or '-' for standard input "
        "(the default when nothing else is given and standard input is not a terminal)",
    )
    parser.add_argument(
        "-f",
        "--file",
        action="extend",
        nargs="+",
        default=[],
        metavar="PATH",
        help="read telegrams from files, one per line ('-' for standard input); takes every path up to "
        "the next option (--file logs/*.txt) and may be repeated",
    )
    parser.add_argument(
        "--format",
        choices=FORMATS,
        default=None,
        metavar="FORMAT",
        help="output format: " + ", ".join(FORMATS) + ". Default: table when standard output is a "
        "terminal (or --width is given), else jsonl",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="PATH",
        default=None,
        help="write the output to this file instead of standard output ('-' for standard output)",
    )
    parser.add_argument(
        "--width",
        type=_width,
        default=None,
        metavar="COLUMNS",
        help=f"width of the table format, at least {TABLE_MIN_WIDTH}; a usage error with other formats. "
        f"Default: the terminal's width ({DEFAULT_WIDTH} when not a terminal)",
    )
    parser.add_argument(
        "--with-source",
        action="store_true",
        help='add a \'source\' member {"file": PATH, "line": N} to each jsonl or json document '
        "(file is '-' for standard input and null for an argument, whose position is the line); "
        "the csv record table always has a source column",
    )
    parser.add_argument(
        "--field",
        type=_positive,
        default=None,
        metavar="N",
        help="take the telegram from field N (from 1) of each line, split at --delimiter",
    )
    parser.add_argument(
        "-d",
        "--delimiter",
        default=";",
        metavar="CHAR",
        help="the field separator of --field (default ';')",
    )
    parser.add_argument(
        "--key-file",
        metavar="PATH",
        help="a file holding one AES-128 key as 32 hexadecimal digits, passed with every telegram "
        f"(a cleartext one notes it as unused; overrides {ENVIRONMENT_VARIABLE})",
    )
    parser.add_argument(
        "--keys",
        metavar="PATH",
        help="a CSV key table (',', ';' or tab between fields) with rows 'meter id,key' or "
        "'meter id,manufacturer,key', or a header row naming the columns meter_id, key and manufacturer in any "
        "order (other columns are ignored); '#' comments; NOKEY or an empty key for a meter without one. A meter "
        "id is 8 decimal or hexadecimal digits, or fewer decimal digits. A bad row is reported (line and "
        "reason) and skipped. Each encrypted telegram gets the key of the meter that sent it, else the "
        "--key-file or environment key if there is one",
    )
    parser.add_argument(
        "--fail-on",
        type=_fail_on,
        default=DEFAULT_FAIL_ON,
        metavar="WAYS",
        help="which failures make the exit status 1: 'any', 'none', or a comma-separated list of "
        + ", ".join(FAIL_CATEGORIES)
        + " (junk: a line that is not a hexadecimal telegram; undecodable: a telegram that does not "
        "decode). Default: " + ",".join(DEFAULT_FAIL_ON),
    )
    parser.add_argument(
        "--report",
        metavar="PATH",
        help="write the summary as JSON to this file at the end (counts, exit status, and the meters "
        "with a wrong key or failed authentication)",
    )
    parser.add_argument(
        "--keep-untrusted",
        action="store_true",
        help="keep the record rows (values) of telegrams with a wrong key or failed authentication in the "
        "csv and parquet tables; they still carry the code in error_code",
    )
    parser.add_argument("--key", action=_RefuseKey, nargs="?", help=argparse.SUPPRESS)
    parser.add_argument(
        "--strict-keys",
        action="store_true",
        help="refuse a --keys table with any bad row (exit status 2) instead of skipping the row",
    )
    parser.add_argument(
        "--formats",
        metavar="PATH",
        help="a JSON file of learned record formats: read at the start when it exists, written at the end, "
        "so that compact frames decode across runs (every run learns from the full frames it reads)",
    )
    parser.add_argument("--no-enrichment", action="store_true", help="leave out the manufacturer registry entry")
    parser.add_argument(
        "-q",
        "--quiet",
        action="store_true",
        help="no per-line error messages; the summary (when shown) and the exit status stay",
    )
    parser.add_argument(
        "--max-errors",
        type=_count,
        default=None,
        metavar="N",
        help="show at most N per-line error messages, then only how many more there were",
    )
    parser.add_argument(
        "--summary",
        action=argparse.BooleanOptionalAction,
        default=None,
        help="print a summary (telegrams, failures, counts by outcome, by code and of decryption "
        "outcomes, telegrams per second) on standard error at the end. Default: only when "
        "standard error is a terminal",
    )
    parser.add_argument(
        "--progress",
        action=argparse.BooleanOptionalAction,
        default=None,
        help=f"show a progress bar on standard error for files of more than {PROGRESS_MIN_LINES} lines "
        "(needs tqdm). Default: when standard error is a terminal and standard output is not",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {vovudiza.__version__}")
    return parser


def _configure_streams() -> None:
    # The decoded texts are UTF-8; a terminal keeps its own encoding and shows '?' for what it lacks.
    for stream, errors in ((sys.stdout, "replace"), (sys.stderr, "backslashreplace")):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is None:
            continue
        try:
            if _isatty(stream):
                reconfigure(errors=errors)
            else:
                reconfigure(encoding="utf-8", errors=errors)
        except (ValueError, OSError):
            pass


class Reporter:
    """Per-line error messages on standard error, within -q and --max-errors."""

    def __init__(self, quiet: bool, max_errors: int | None) -> None:
        self.quiet = quiet
        self.max_errors = max_errors
        self.shown = 0
        self.held_back = 0
        self.write = self.write_plain

    @staticmethod
    def write_plain(message: str) -> None:
        print(message, file=sys.stderr, flush=True)

    def line(self, telegram: Telegram, code: str, message: str) -> None:
        if self.quiet:
            return
        if self.max_errors is not None and self.shown >= self.max_errors:
            self.held_back += 1
            return
        self.shown += 1
        self.write(f"{telegram.where}line {telegram.line}: {_one_line(f'[{code}] {message}')}")

    def finish(self) -> None:
        if self.held_back:
            self.write(
                f"vovudiza: {plural(self.held_back, 'more error line')} not shown (--max-errors {self.max_errors})"
            )


def _error_parts(error: vovudiza.KelvraError, telegram: Telegram) -> tuple[str, str]:
    text = str(error)
    code = getattr(error, "code", "") or "error"
    match = _CODE_PREFIX.match(text)
    message = text[match.end() :] if match else text
    if looks_like_bare_key(telegram.text) or _KEY_FIELD.search(telegram.text) or _KEY_RUN.search(message):
        # A key file's line given as a telegram: say so, never show it.
        message = "the line holds 32 hexadecimal digits like a key; it is not shown"
    return code, message


class Run:
    def __init__(self, decoder: TelegramDecoder, sink: Sink, reporter: Reporter) -> None:
        self.decoder = decoder
        self.sink = sink
        self.reporter = reporter
        self.tally = Tally()

    def _fail(
        self,
        number: int,
        telegram: Telegram,
        code: str,
        message: str,
        hint: str = "",
        identity: dict[str, Any] | None = None,
    ) -> None:
        self.tally.error(code)
        self.sink.error(number, telegram, code, message, identity)
        if identity is not None and identity.get("meter_id"):
            hint += f" (meter {identity['meter_id']}{' ' + identity['manufacturer'] if identity.get('manufacturer') else ''})"
        self.reporter.line(telegram, code, message + hint)

    def _identity(self, text: str) -> dict[str, Any] | None:
        """Who sent a telegram that failed with a key: its headers, decoded without one."""
        if not self.decoder.has_keys:
            return None
        try:
            document = vovudiza.parse(text, include_enrichment=self.decoder.include_enrichment)
        except vovudiza.KelvraError:
            return None
        identity = document["meter"].get("identity")
        if identity is None:
            return None
        return {
            "meter_id": identity.get("id"),
            "manufacturer": identity.get("manufacturer_code"),
            "device_type": identity.get("device_type"),
            "device_type_code": identity.get("device_type_code"),
        }

    def one(self, telegram: Telegram) -> None:
        number = self.tally.telegrams
        if telegram.incomplete:
            # Not a telegram yet: its writer had not ended it when the file was read.
            self.reporter.line(telegram, INCOMPLETE_LINE, "the last line was still being written; it is not decoded")
            return
        if telegram.looks_like_key:
            self._fail(
                number,
                telegram,
                LOOKS_LIKE_KEY,
                "the line looks like a key table row (32 hexadecimal digits); it is neither decoded nor shown",
            )
            return
        try:
            decoded = self.decoder.decode(telegram.text, self.sink.needs_text)
        except vovudiza.KelvraError as error:
            code, message = _error_parts(error, telegram)
            hint = ""
            if telegram.file is None and os.path.isfile(telegram.text):
                hint = f" (to decode the lines of the file, use --file {telegram.text})"
            identity = self._identity(telegram.text) if not code.startswith("input.") else None
            self._fail(number, telegram, code, message, hint, identity)
            return
        except (KeyboardInterrupt, SystemExit, GeneratorExit):
            raise
        except BaseException as error:  # noqa: BLE001 - an internal fault must not end the run
            self._fail(number, telegram, "internal", str(error))
            return
        failing = self.tally.document(decoded.document)
        self.sink.document(number, telegram, decoded.document, decoded.text)
        if failing:
            identity = decoded.document.get("meter", {}).get("identity", {})
            meter = f" (meter {identity['id']})" if identity.get("id") else ""
            for diagnostic in failing_diagnostics(decoded.document):
                self.reporter.line(telegram, diagnostic["code"], diagnostic.get("message", "") + meter)

    def batches(self, telegrams: Iterable[Telegram]) -> None:
        """A file into the record table: telegrams decoded natively, BATCH at a time, in order."""
        batch: list[Telegram] = []
        for telegram in telegrams:
            if telegram.incomplete or telegram.looks_like_key:
                self._batch(batch)
                batch = []
                self.one(telegram)
                continue
            batch.append(telegram)
            if len(batch) >= BATCH:
                self._batch(batch)
                batch = []
        self._batch(batch)

    def _batch(self, batch: list[Telegram]) -> None:
        if not batch:
            return
        assert isinstance(self.sink, RecordTable)
        rows = self.decoder.table([t.text for t in batch], self.sink.keep_untrusted).to_pylist()
        names = COLUMN_NAMES
        by_telegram: list[list[tuple[Any, ...]]] = [[] for _ in batch]
        for row in rows:
            by_telegram[row[0]].append(row)
        error_at = names.index("error")
        for telegram, table_rows in zip(batch, by_telegram):
            number = self.tally.telegrams
            first = dict(zip(names, table_rows[0]))
            if first["decode_state"] == FAILED:
                code, message = first["error_code"] or "error", first["error"] or ""
                if looks_like_bare_key(telegram.text) or _KEY_FIELD.search(telegram.text) or _KEY_RUN.search(message):
                    message = "the line holds 32 hexadecimal digits like a key; it is not shown"
                    table_rows = [(*row[:error_at], message, *row[error_at + 1 :]) for row in table_rows]
                if first["meter_id"] is None and not code.startswith("input."):
                    identity = self._identity(telegram.text)  # who sent it, when a key was in play
                    if identity is not None:
                        first.update(identity)
                        who = tuple(
                            identity[n] for n in ("meter_id", "manufacturer", "device_type", "device_type_code")
                        )
                        table_rows = [(row[0], *who, *row[5:]) for row in table_rows]
                self.tally.error(code)
                self.sink.table_rows(number, telegram, table_rows)
                hint = ""
                if first["meter_id"]:
                    maker = f" {first['manufacturer']}" if first["manufacturer"] else ""
                    hint = f" (meter {first['meter_id']}{maker})"
                self.reporter.line(telegram, code, message + hint)
                continue
            failing = self.tally.row(first)
            self.sink.table_rows(number, telegram, table_rows)
            if failing and first["error_code"]:
                meter = f" (meter {first['meter_id']})" if first["meter_id"] else ""
                self.reporter.line(telegram, first["error_code"], (first["error"] or "") + meter)

    def telegrams(self, telegrams: Iterable[Telegram], live: bool) -> None:
        for telegram in telegrams:
            self.one(telegram)
            if live:
                # A live receiver: each telegram is shown as soon as it is decoded.
                self.sink.target.flush()


# What the codes a summary counts most often mean, in words (the messages keep the decoder's own texts).
CODE_MEANINGS = {
    "security.key_mismatch": "wrong key",
    "security.authentication_failed": "MAC or check value wrong: wrong key or altered telegram",
    "security.key_missing": "encrypted, no key for the meter",
    "security.unsupported_mode": "a key was given for a security mode that cannot be decrypted",
    "security.decrypted_unverified": "decrypted, no check value to prove the key",
    "input.invalid_hex": "not a hexadecimal telegram",
    "input.looks_like_key": "a key table row, not a telegram",
    "input.empty": "nothing to decode",
    "frame.invalid": "not a frame",
    "application.record_partial": "a record cut short",
    "application.partial": "records cut short",
    "application.duplicate": "a repeat",
}
# Meters listed by name in the summary; the report lists them all.
SUMMARY_METERS = 20


def _summary(tally: Tally, elapsed: float) -> str:
    rate = tally.telegrams / elapsed if elapsed > 0 else 0.0
    lines = [
        f"vovudiza: {plural(tally.telegrams, 'telegram')}, {tally.failed} failed, {elapsed:.2f} s, "
        f"{rate:,.0f} telegrams/s"
    ]

    def counted(title: str, counts: Counter[str], meanings: dict[str, str] | None = None) -> None:
        if counts:
            lines.append(
                f"  {title}: "
                + ", ".join(
                    f"{n} {name}" + (f" ({meanings[name]})" if meanings and name in meanings else "")
                    for name, n in counts.most_common()
                )
            )

    def meters(title: str, counts: Counter[str]) -> None:
        if counts:
            named = [f"{name} ({n})" for name, n in sorted(counts.items())[:SUMMARY_METERS]]
            more = len(counts) - SUMMARY_METERS
            lines.append(f"  {title}: " + ", ".join(named) + (f", and {more} more (see --report)" if more > 0 else ""))

    counted("outcomes", tally.outcomes)
    counted("decryption", tally.decryption)
    counted("codes", tally.codes, CODE_MEANINGS)
    meters("meters with a wrong key", tally.wrong_key_meters)
    meters("meters failing authentication", tally.authentication_failed_meters)
    return "\n".join(lines)


def _meter_list(counts: Counter[str]) -> list[dict[str, Any]]:
    listed = []
    for name, count in sorted(counts.items()):
        meter_id, _, manufacturer = name.partition(" ")
        listed.append({"meter_id": meter_id, "manufacturer": manufacturer or None, "telegrams": count})
    return listed


def _write_report(path: str, tally: Tally, elapsed: float, status: int, fail_on: tuple[str, ...]) -> bool:
    """The summary as JSON, for scripts (through a temporary file, as --formats)."""
    report = {
        "telegrams": tally.telegrams,
        "failed": tally.failed,
        "exit_status": status,
        "fail_on": list(fail_on),
        "seconds": round(elapsed, 3),
        "failures": {category: tally.categories[category] for category in FAIL_CATEGORIES},
        "unreadable_sources": tally.unreadable,
        "outcomes": dict(tally.outcomes.most_common()),
        "decryption": dict(tally.decryption.most_common()),
        "codes": dict(tally.codes.most_common()),
        "wrong_key_meters": _meter_list(tally.wrong_key_meters),
        "authentication_failed_meters": _meter_list(tally.authentication_failed_meters),
    }
    temporary = f"{path}.tmp{os.getpid()}"
    try:
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(report, handle, indent=1)
            handle.write("\n")
        os.replace(temporary, path)
    except OSError as error:
        print(f"vovudiza: --report {shown_path(path)}: cannot write it ({error.strerror or error})", file=sys.stderr)
        return False
    return True


def _fail_on(value: str) -> tuple[str, ...]:
    names = [name.strip() for name in value.split(",") if name.strip()]
    if names == ["none"]:
        return ()
    if names == ["any"]:
        return FAIL_CATEGORIES
    unknown = [name for name in names if name not in FAIL_CATEGORIES]
    if unknown or not names:
        raise argparse.ArgumentTypeError(
            f"expected 'any', 'none' or a comma-separated list of {', '.join(FAIL_CATEGORIES)}"
        )
    return tuple(names)


def _hexadecimal(text: str) -> bool:
    compact = "".join(text.split())
    return bool(compact) and all(c in "0123456789abcdefABCDEF" for c in compact)


class Plan:
    """The sources in command-line order: ("telegram", Telegram) | ("stdin", None) | ("file", path)."""

    def __init__(self, parser: Parser, args: argparse.Namespace, choice: FieldChoice) -> None:
        self.steps: list[tuple[str, Any]] = []
        for position, value in enumerate(args.telegrams, start=1):
            if value == STDIN_NAME:
                self.steps.append(("stdin", None))
            elif not _hexadecimal(value) and readable_source(value) is None:
                self.steps.append(("file", value))
            else:
                # An argument follows the line rule too: a pasted receiver line works, a key row is refused.
                text, key_shaped = telegram_field(value.strip(), choice) if value.strip() else ("", False)
                self.steps.append(("telegram", Telegram(None, position, "" if key_shaped else text, key_shaped)))
        for path in args.file:
            if path == STDIN_NAME:
                self.steps.append(("stdin", None))
                continue
            reason = readable_source(path)
            if reason is not None:
                shown = "(a value that looks like a key)" if _KEY_RUN.search(path) else shown_path(path)
                parser.error(f"cannot read file {shown}: {reason}")
            self.steps.append(("file", path))
        if not self.steps:
            if sys.stdin is None or _isatty(sys.stdin):
                parser.error("nothing to decode: give telegrams, --file PATH, or '-' for standard input")
            self.steps.append(("stdin", None))

    @property
    def one_argument(self) -> bool:
        return len(self.steps) == 1 and self.steps[0][0] == "telegram"


def _progress_bar(args: argparse.Namespace, path: str, stdout_terminal: bool) -> Any:
    wanted = args.progress
    if wanted is None:
        wanted = _isatty(sys.stderr) and not stdout_terminal
    if not wanted or not is_regular_file(path):
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        return None
    lines = count_lines(path)
    if lines <= PROGRESS_MIN_LINES:
        return None
    return tqdm(total=lines, unit=" lines", file=sys.stderr, desc=shown_path(os.path.basename(path)), leave=False)


def _read_compressed(run: Run, handle: IO[bytes], name: str, choice: FieldChoice) -> bool:
    """Reads a gzip, xz, bzip2 or zstd stream; False when the stream is not compressed."""
    try:
        stream = decompressed(handle)
        if stream is handle:
            return False
        # A compressed stream comes in blocks, not lines: no flush after each telegram.
        run.telegrams(telegrams_of(stream, name, choice), live=False)
    except BrokenPipeError:
        raise
    except (CompressionError, EOFError, OSError) as error:
        # A damaged archive ends its own reading, not the run.
        reason = (error.strerror or str(error)) if isinstance(error, OSError) else "it ends before its compressed data"
        shown = "standard input" if name == STDIN_NAME else f"file {shown_path(name)}"
        run.reporter.write(f"vovudiza: cannot read {shown}: {reason}")
        run.tally.unreadable += 1
    return True


def _read_file(run: Run, args: argparse.Namespace, path: str, choice: FieldChoice, stdout_terminal: bool) -> None:
    live = not is_regular_file(path)
    try:
        handle = open(path, "rb")  # noqa: SIM115 - closed below, after a bar that may wrap it
    except OSError as error:
        run.reporter.write(f"vovudiza: cannot read file {shown_path(path)}: {error.strerror or error}")
        run.tally.unreadable += 1
        return
    with handle:
        if _read_compressed(run, handle, path, choice):
            return
        bar = _progress_bar(args, path, stdout_terminal)
        if bar is None:
            lines = read_lines(handle, field=choice.number, delimiter=choice.delimiter)
            if not live and isinstance(run.sink, RecordTable):
                run.batches(lines)  # a file into a table: no stream latency to keep
            else:
                run.telegrams(lines, live)
            return
        run.reporter.write = lambda message: bar.write(message, file=sys.stderr)
        try:
            done = 0
            for telegram in telegrams_of(handle, path, choice):
                run.one(telegram)
                bar.update(telegram.line - done)
                done = telegram.line
        finally:
            bar.close()
            run.reporter.write = run.reporter.write_plain


# A key table with thousands of bad rows: the first ones say what is wrong.
KEY_PROBLEMS_SHOWN = 20


def _show_key_problems(problems: list[KeyTableProblem]) -> None:
    for problem in problems[:KEY_PROBLEMS_SHOWN]:
        print(f"vovudiza: --keys {problem}; the row is skipped", file=sys.stderr)
    if len(problems) > KEY_PROBLEMS_SHOWN:
        more = len(problems) - KEY_PROBLEMS_SHOWN
        print(
            f"vovudiza: --keys: {plural(more, 'more row')} skipped (--strict-keys refuses such a table)",
            file=sys.stderr,
        )


class Stopped(KeyboardInterrupt):
    """A stop signal (SIGTERM, SIGHUP): the run ends as on Ctrl-C, saving what it learned."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


def _stop(signal_number: int, frame: object) -> None:
    raise Stopped(signal_number)


def _catch_stop_signals() -> dict[int, Any]:
    """Makes SIGTERM and SIGHUP end the run like Ctrl-C; returns the handlers to put back."""
    previous: dict[int, Any] = {}
    for name in ("SIGTERM", "SIGHUP"):
        number = getattr(signal, name, None)
        if number is None:
            continue
        try:
            previous[number] = signal.signal(number, _stop)
        except ValueError:  # not the main thread: the embedding program handles its signals
            break
    return previous


def _restore_signals(previous: dict[int, Any]) -> None:
    for number, handler in previous.items():
        signal.signal(number, handler)


class FormatsFileError(ValueError):
    """A --formats file that cannot be read."""


def _load_formats(path: str | None) -> list[Any] | None:
    """The learned formats of an earlier run; none when the file does not exist yet."""
    if path is None:
        return None
    try:
        with open(path, encoding="utf-8") as handle:
            formats = json.load(handle)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise FormatsFileError(f"--formats {shown_path(path)}: cannot read it ({error.strerror or error})") from None
    except (ValueError, RecursionError) as error:
        # A huge number or a deep nesting is no file this command wrote.
        reason = "nested too deeply" if isinstance(error, RecursionError) else str(error)
        raise FormatsFileError(f"--formats {shown_path(path)}: not JSON ({reason})") from None
    if not isinstance(formats, list):
        raise FormatsFileError(f"--formats {shown_path(path)}: expected a JSON list of learned formats")
    return formats


def _save_formats(path: str | None, decoder: TelegramDecoder) -> bool:
    """Writes what the run learned (through a temporary file, so a reader never sees half of it)."""
    if path is None:
        return True
    temporary = f"{path}.tmp{os.getpid()}"
    try:
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(decoder.formats(), handle, indent=1)
            handle.write("\n")
        os.replace(temporary, path)
    except OSError as error:
        print(f"vovudiza: --formats {shown_path(path)}: cannot write it ({error.strerror or error})", file=sys.stderr)
        try:
            os.unlink(temporary)
        except OSError:
            pass
        return False
    return True


def _refuse_output_over_an_input(parser: Parser, output: str, plan: Plan) -> None:
    # Opening the output truncates it: an input file given as output would be lost unread.
    for kind, path in plan.steps:
        if kind == "file":
            try:
                same = os.path.samefile(path, output)
            except OSError:
                continue
            if same:
                parser.error(f"--output {output} is also an input file")


def _open_output(path: str | None) -> tuple[IO[str], IO[bytes] | None, bool]:
    if path is None or path == "-":
        return sys.stdout, getattr(sys.stdout, "buffer", None), _isatty(sys.stdout)
    handle = open(path, "wb")  # noqa: SIM115 - closed at the end of the run
    return sys.stdout, handle, False


def _run(argv: list[str] | None) -> int:
    parser = build_parser()
    parser.argv = list(sys.argv[1:] if argv is None else argv)
    arguments = list(parser.argv)
    # After "--" every argument is a telegram or a file, even "-rf.txt"; the intermixed
    # parser does not take "--" itself, so the rest is added after it.
    after_dashes: list[str] = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, after_dashes = arguments[:at], arguments[at + 1 :]
    args = parser.parse_intermixed_args(arguments)
    args.telegrams += after_dashes
    _configure_streams()

    to_file = args.output not in (None, "-")
    stdout_terminal = not to_file and _isatty(sys.stdout)
    fmt = args.format or ("table" if stdout_terminal or args.width is not None else "jsonl")
    if args.width is not None and fmt != "table":
        parser.error(f"--width applies to the table format only, not to --format {fmt}")
    if args.with_source and fmt not in SOURCE_FORMATS:
        parser.error(f"--with-source needs --format {', '.join(SOURCE_FORMATS[:-1])} or {SOURCE_FORMATS[-1]}")
    if len(args.delimiter) != 1:
        parser.error("--delimiter must be one character")
    if fmt == "parquet" and not to_file:
        parser.error("--format parquet writes a file: give -o FILE")
    choice = FieldChoice(args.field, args.delimiter)
    plan = Plan(parser, args, choice)

    try:
        keys = KeyRing.from_sources(args.key_file, args.keys, strict=args.strict_keys)
    except KeySourceError as error:
        _show_key_problems(error.problems)
        print(f"vovudiza: {error}", file=sys.stderr)
        return EXIT_USAGE
    if keys.table is not None:
        _show_key_problems(keys.table.problems)

    try:
        formats = _load_formats(args.formats)
    except FormatsFileError as error:
        print(f"vovudiza: {error}", file=sys.stderr)
        return EXIT_USAGE

    width = args.width
    if width is None and fmt == "table":
        width = max(TABLE_MIN_WIDTH, shutil.get_terminal_size((DEFAULT_WIDTH, 24)).columns)
    collection = not plan.one_argument or (args.with_source and fmt == "csv") or fmt == "parquet"
    rendered = None if collection and fmt in ("csv", "parquet") else render_format(fmt)
    try:
        decoder = TelegramDecoder(keys, not args.no_enrichment, rendered, width, formats)
    except (ValueError, TypeError, OverflowError, RecursionError) as error:
        # The message names the entry: "formats[3].version: expected 0 to 255".
        message = _CODE_PREFIX.sub("", str(error), count=1).removeprefix("invalid formats: ")
        print(f"vovudiza: --formats {shown_path(args.formats)}: {_one_line(message)}", file=sys.stderr)
        return EXIT_USAGE
    if to_file:
        _refuse_output_over_an_input(parser, args.output, plan)
    try:
        text_stream, binary_stream, terminal = _open_output(args.output)
    except OSError as error:
        parser.error(f"cannot write {args.output}: {error.strerror or error}")
    target = Target(text_stream, binary_stream, terminal, "latin-1" if fmt == "xml" else "utf-8")
    reporter = Reporter(args.quiet, args.max_errors)

    started = time.perf_counter()
    try:
        sink = make_sink(
            fmt, target, args.with_source, collection and fmt in COLLECTION_FORMATS, keep_untrusted=args.keep_untrusted
        )
    except ParquetUnavailable as error:
        print(f"vovudiza: {error}", file=sys.stderr)
        if to_file and binary_stream is not None:
            binary_stream.close()
            os.unlink(args.output)
        return EXIT_USAGE
    run = Run(decoder, sink, reporter)
    try:
        for kind, item in plan.steps:
            if kind == "telegram":
                run.one(item)
            elif kind == "stdin":
                if sys.stdin is not None:
                    stdin = binary(sys.stdin)
                    if not _read_compressed(run, stdin, STDIN_NAME, choice):
                        run.telegrams(telegrams_of(stdin, STDIN_NAME, choice), live=True)
            else:
                _read_file(run, args, item, choice, stdout_terminal)
    finally:
        # Also after an interrupt: what was written stays one well-formed file.
        sink.close()
        target.flush()
        if to_file and binary_stream is not None:
            binary_stream.close()
        reporter.finish()
        elapsed = time.perf_counter() - started
        show_summary = args.summary if args.summary is not None else _isatty(sys.stderr)
        if show_summary:
            print(_summary(run.tally, elapsed), file=sys.stderr)
        saved = _save_formats(args.formats, decoder)
        status = EXIT_FAILURES if run.tally.fails(args.fail_on) or not saved else EXIT_OK
        if args.report is not None:
            # An interrupted run reports what it did, under the status the signal gives.
            interrupted = sys.exc_info()[0] is not None
            _write_report(
                args.report, run.tally, elapsed, _interrupted_status() if interrupted else status, args.fail_on
            )
    return status


def _interrupted_status() -> int:
    error = sys.exc_info()[1]
    if isinstance(error, Stopped):
        return EXIT_SIGNAL_BASE + error.signal_number
    if isinstance(error, KeyboardInterrupt):
        return EXIT_SIGNAL_BASE + signal.SIGINT
    return EXIT_FAILURES


def main(argv: list[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    previous = _catch_stop_signals()
    try:
        return _run(argv)
    except SystemExit as exit_:  # argparse: usage errors, --help, --version
        return exit_.code if isinstance(exit_.code, int) else EXIT_USAGE
    except Stopped as stop:
        return EXIT_SIGNAL_BASE + stop.signal_number
    except KeyboardInterrupt:
        return EXIT_SIGNAL_BASE + signal.SIGINT
    except BrokenPipeError:
        # The reader went away (| head): stop quietly, and keep the interpreter's final
        # flush from raising again on the closed pipe.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_OK
    finally:
        _restore_signals(previous)
