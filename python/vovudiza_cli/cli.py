"""The `vovudiza` command: decode M-Bus telegrams from arguments, files or a live stream."""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass
from typing import IO, Any

import vovudiza

from .keys import ENVIRONMENT_VARIABLE, KeyRing, KeySourceError

RENDER_FORMATS = ("table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text")
FORMATS = (*RENDER_FORMATS, "jsonl")
TABLE_MIN_WIDTH = 32
DEFAULT_WIDTH = 100
# Below this many lines a file decodes in well under a second; a bar would only flicker.
PROGRESS_MIN_LINES = 5000
# An error line quoting a megabyte of garbage helps nobody.
MESSAGE_LIMIT = 400

EXIT_OK, EXIT_FAILURES, EXIT_USAGE = 0, 1, 2

# C0 and C1 controls except the line feed, plus the bidirectional overrides that can make
# a terminal show text in another order than it has: nothing from a telegram may steer it.
_UNSAFE_FOR_TERMINAL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def terminal_safe(text: str) -> str:
    return _UNSAFE_FOR_TERMINAL.sub(lambda m: f"\\x{ord(m.group()):02x}" if ord(m.group()) < 0x100
                                    else f"\\u{ord(m.group()):04x}", text)


def _one_line(text: str) -> str:
    text = terminal_safe(text.replace("\n", " "))
    return text if len(text) <= MESSAGE_LIMIT else text[: MESSAGE_LIMIT - 1] + "…"


@dataclass
class Telegram:
    where: str  # "" for arguments and standard input, "PATH: " for files
    number: int  # argument position or line number
    text: str


def _telegram_text(line: str) -> str:
    # Hexadecimal never contains '#', so everything after one is a comment.
    return line.split("#", 1)[0].strip()


def _lines(stream: IO[Any]) -> Iterator[tuple[int, str]]:
    """Numbered text lines; bytes are decoded leniently so garbage becomes a decode error."""
    for number, raw in enumerate(stream, start=1):
        yield number, raw.decode("utf-8", "replace") if isinstance(raw, bytes) else raw


def _telegrams_of(stream: IO[Any], where: str) -> Iterator[Telegram]:
    for number, line in _lines(stream):
        text = _telegram_text(line)
        if text:
            yield Telegram(where, number, text)


def _count_lines(path: str) -> int:
    count = 0
    with open(path, "rb") as handle:
        while chunk := handle.read(1 << 20):
            count += chunk.count(b"\n")
    return count


class Output:
    """Writes decoded texts one after another so that the joined stream stays usable."""

    def __init__(self, stream: IO[str], fmt: str, sanitize: bool) -> None:
        self.stream = stream
        self.format = fmt
        self.sanitize = sanitize
        self.count = 0
        self.csv_header: str | None = None

    def write(self, text: str) -> None:
        if self.sanitize:
            text = terminal_safe(text)
        if not text.endswith("\n"):
            text += "\n"
        fmt, first = self.format, self.count == 0
        if fmt == "csv":
            # One header for a run of telegrams with the same columns; a new one when they change.
            header, _, row = text.partition("\n")
            text = row if header == self.csv_header else text
            self.csv_header = header
        elif fmt == "yaml" and not first and not text.startswith("---"):
            text = "---\n" + text
        elif fmt not in ("jsonl", "json", "annotated", "hexview") and not first:
            text = "\n" + text
        self.stream.write(text)
        self.count += 1

    def flush(self) -> None:
        self.stream.flush()


class Decoder:
    """Decodes one telegram into the text of the chosen format, with the right key."""

    def __init__(self, fmt: str, width: int | None, keys: KeyRing, include_enrichment: bool) -> None:
        self.format = fmt
        self.width = width
        self.keys = keys
        self.include_enrichment = include_enrichment

    def _choose_key(self, text: str) -> tuple[bytes | None, dict[str, Any] | None]:
        """The key for this telegram, and the keyless document when it is already the answer."""
        if not self.keys.needs_identity:
            return self.keys.default, None
        # A keyless parse is cheap and still shows who sent an encrypted telegram.
        probe = vovudiza.parse(text, include_enrichment=self.include_enrichment)
        if probe["security"]["payload_protection"] != "encrypted":
            return None, probe
        meter = probe["meter"]
        candidates = [meter["identity"]] if "identity" in meter else []
        candidates += meter.get("alternate_identities", [])
        key = self.keys.for_identities([(i.get("id"), i.get("manufacturer_code")) for i in candidates])
        return key, (probe if key is None else None)

    def decode(self, text: str) -> str:
        key, document = self._choose_key(text)
        if self.format == "jsonl":
            if document is None:
                document = vovudiza.parse(text, key=key, include_enrichment=self.include_enrichment)
            return json.dumps(document, separators=(",", ":"), ensure_ascii=False)
        width = self.width if self.format == "table" else None
        return vovudiza.render(text, self.format, key=key, width=width, include_enrichment=self.include_enrichment)


def _isatty(stream: IO[Any] | None) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (ValueError, OSError):
        return False


def _width(value: str) -> int:
    try:
        width = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {value!r}") from None
    if width < TABLE_MIN_WIDTH:
        raise argparse.ArgumentTypeError(f"the table needs at least {TABLE_MIN_WIDTH} columns")
    return width


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vovudiza",
        description="Decode wired and wireless M-Bus telegrams (hexadecimal text).",
        epilog=(
            "Input files and standard input hold one telegram per line; blank lines and text after '#' "
            "are skipped. Standard input is decoded line by line as it arrives, so a receiver can be piped "
            "in. Failures are reported on standard error as 'line N: [code] message' (for files "
            "'PATH: line N: ...') and decoding goes on. "
            f"Keys are never given on the command line: use --key-file, --keys or {ENVIRONMENT_VARIABLE}. "
            "Exit status: 0 when every telegram decoded, 1 when some failed, 2 for usage errors."
        ),
    )
    parser.add_argument(
        "telegrams", nargs="*", metavar="TELEGRAM",
        help="a telegram as hexadecimal text; '-' reads telegrams from standard input "
             "(the default when no telegram or file is given and standard input is not a terminal)",
    )
    parser.add_argument(
        "-f", "--file", action="append", default=[], metavar="PATH",
        help="read telegrams from a file, one per line ('-' for standard input); may be repeated",
    )
    parser.add_argument(
        "--format", choices=FORMATS, default=None, metavar="FORMAT",
        help="output format: " + ", ".join(FORMATS) + ". jsonl is one compact JSON document per line. "
             "Default: table when standard output is a terminal, else jsonl",
    )
    parser.add_argument(
        "--width", type=_width, default=None, metavar="COLUMNS",
        help=f"width of the table format, at least {TABLE_MIN_WIDTH}. Default: the terminal's width "
             f"({DEFAULT_WIDTH} when not a terminal); a terminal narrower than {TABLE_MIN_WIDTH} columns "
             f"still gets a {TABLE_MIN_WIDTH}-column table, whose lines then wrap",
    )
    parser.add_argument(
        "--key-file", metavar="PATH",
        help="a file holding one AES-128 key as 32 hexadecimal digits, passed with every telegram "
             f"(a cleartext one notes it as unused; overrides {ENVIRONMENT_VARIABLE})",
    )
    parser.add_argument(
        "--keys", metavar="PATH",
        help="a CSV key table with rows 'meter id,key' or 'meter id,manufacturer,key' (optional header "
             "row, '#' comments); each encrypted telegram gets the key of the meter that sent it, "
             "else the --key-file or environment key if there is one",
    )
    parser.add_argument("--no-enrichment", action="store_true", help="leave out the manufacturer registry entry")
    parser.add_argument(
        "--summary", action=argparse.BooleanOptionalAction, default=None,
        help="print a one-line summary (telegrams, failures, telegrams per second) on standard error "
             "at the end. Default: only when standard error is a terminal",
    )
    parser.add_argument(
        "--progress", action=argparse.BooleanOptionalAction, default=None,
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


class Run:
    def __init__(self, args: argparse.Namespace, decoder: Decoder, output: Output) -> None:
        self.args = args
        self.decoder = decoder
        self.output = output
        self.total = 0
        self.failed = 0
        self.report = self._report_plain

    @staticmethod
    def _report_plain(message: str) -> None:
        print(message, file=sys.stderr, flush=True)

    def one(self, telegram: Telegram, hint: str = "") -> None:
        self.total += 1
        try:
            text = self.decoder.decode(telegram.text)
        except vovudiza.KelvraError as error:
            self.failed += 1
            self.report(f"{telegram.where}line {telegram.number}: {_one_line(str(error))}{hint}")
            return
        except (KeyboardInterrupt, SystemExit, GeneratorExit):
            raise
        except BaseException as error:  # noqa: BLE001 - an internal fault must not end the run
            self.failed += 1
            self.report(f"{telegram.where}line {telegram.number}: [internal] {_one_line(str(error))}")
            return
        self.output.write(text)

    def arguments(self, telegrams: list[tuple[int, str]]) -> None:
        for position, text in telegrams:
            # A file name given where a telegram belongs fails as hexadecimal; say what was meant.
            hint = f" (to decode the lines of the file, use --file {text})" if os.path.isfile(text) else ""
            self.one(Telegram("", position, text), hint)

    def stdin(self) -> None:
        stream = sys.stdin
        if stream is None:
            return
        for telegram in _telegrams_of(getattr(stream, "buffer", stream), ""):
            self.one(telegram)
            # A live receiver: each telegram is shown as soon as it is decoded.
            self.output.flush()

    def file(self, path: str) -> None:
        bar = self._progress_bar(path)
        try:
            with open(path, "rb") as handle:
                if bar is None:
                    for telegram in _telegrams_of(handle, f"{path}: "):
                        self.one(telegram)
                    return
                self.report = lambda message: bar.write(message, file=sys.stderr)
                done = 0
                for telegram in _telegrams_of(handle, f"{path}: "):
                    self.one(telegram)
                    bar.update(telegram.number - done)
                    done = telegram.number
        finally:
            if bar is not None:
                bar.close()
                self.report = self._report_plain

    def _progress_bar(self, path: str) -> Any:
        wanted = self.args.progress
        if wanted is None:
            wanted = _isatty(sys.stderr) and not _isatty(sys.stdout)
        if not wanted:
            return None
        try:
            from tqdm import tqdm
        except ImportError:
            return None
        lines = _count_lines(path)
        if lines <= PROGRESS_MIN_LINES:
            return None
        return tqdm(total=lines, unit=" lines", file=sys.stderr, desc=os.path.basename(path), leave=False)


def _run(argv: list[str] | None) -> int:
    parser = build_parser()
    args = parser.parse_intermixed_args(argv)
    _configure_streams()

    # The work in command-line order: runs of telegram arguments, standard input, files.
    plan: list[tuple[str, Any]] = []
    pending: list[tuple[int, str]] = []
    for position, value in enumerate(args.telegrams, start=1):
        if value == "-":
            plan += [("arguments", pending), ("stdin", None)]
            pending = []
        else:
            pending.append((position, value))
    plan.append(("arguments", pending))
    for path in args.file:
        if path == "-":
            plan.append(("stdin", None))
        elif not os.path.isfile(path) or not os.access(path, os.R_OK):
            parser.error(f"cannot read file {path}")
        else:
            plan.append(("file", path))
    if not args.telegrams and not args.file:
        if sys.stdin is None or _isatty(sys.stdin):
            parser.error("nothing to decode: give telegrams, --file PATH, or '-' for standard input")
        plan.append(("stdin", None))

    try:
        keys = KeyRing.from_sources(args.key_file, args.keys)
    except KeySourceError as error:
        print(f"vovudiza: {error}", file=sys.stderr)
        return EXIT_USAGE

    fmt = args.format or ("table" if _isatty(sys.stdout) else "jsonl")
    width = args.width
    if width is None and fmt == "table":
        width = max(TABLE_MIN_WIDTH, shutil.get_terminal_size((DEFAULT_WIDTH, 24)).columns)
    decoder = Decoder(fmt, width, keys, not args.no_enrichment)
    output = Output(sys.stdout, fmt, sanitize=_isatty(sys.stdout))
    run = Run(args, decoder, output)

    started = time.perf_counter()
    try:
        for kind, item in plan:
            if kind == "arguments":
                run.arguments(item)
            elif kind == "stdin":
                run.stdin()
            else:
                run.file(item)
    finally:
        output.flush()
        show_summary = args.summary if args.summary is not None else _isatty(sys.stderr)
        if show_summary:
            elapsed = time.perf_counter() - started
            rate = run.total / elapsed if elapsed > 0 else 0.0
            print(
                f"vovudiza: {run.total} telegrams, {run.failed} failed, {elapsed:.2f} s, {rate:,.0f} telegrams/s",
                file=sys.stderr,
            )
    return EXIT_FAILURES if run.failed else EXIT_OK


def main(argv: list[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    try:
        return _run(argv)
    except SystemExit as exit_:  # argparse: usage errors, --help, --version
        return exit_.code if isinstance(exit_.code, int) else EXIT_USAGE
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (| head): stop quietly, and keep the interpreter's final
        # flush from raising again on the closed pipe.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_OK
