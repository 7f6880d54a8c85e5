"""Where telegrams come from, and how the hexadecimal field is found in a receiver's line.

The rule for a line (the help and the README state it too):

1. Text after '#' is a comment; blank lines are skipped; a UTF-8 byte-order mark on the
   first line is dropped.
2. A leading ISO 8601 time-stamp ("2024-03-05T12:00:00Z", "2024-03-05 12:00:00.123",
   optionally in square brackets) is dropped.
3. When what is left is hexadecimal text, it is the telegram.
4. Otherwise the line is split into fields at ';', ',', '|' and tabs; each field loses
   surrounding spaces and quotes, a "name=" prefix and a "0x" prefix; the longest field
   that is hexadecimal with an even number of digits is the telegram (the first of equals).
   A line without such a field is passed whole, so the decoder says what is wrong with it.

`--field N` takes field N (from 1) at `--delimiter` (';' by default) instead.
"""

from __future__ import annotations

import io
import os
import re
import stat
import time
from collections.abc import Iterator
from dataclasses import dataclass
from datetime import UTC, datetime
from typing import IO, Any, cast

STDIN_NAME = "-"
# Controls, DEL, C1 controls and the bidirectional overrides: none may reach a terminal from a file name.
_UNSAFE_IN_NAME = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")
# How long the unfinished last line of a file that grows while it is read may take to end.
GROWING_LINE_WAIT = 0.25

_TIMESTAMP = re.compile(
    r"\[?\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?\]?(?=[\s;,|]|$)[\s;,|]*"
)
_HEX_TEXT = re.compile(r"(?:0[xX])?[0-9A-Fa-f]+(?:\s+[0-9A-Fa-f]+)*")
_FIELD_SEPARATORS = re.compile(r"[;,|\t]")
_QUOTES = " \t\"'"
_NAME_PREFIX = re.compile(r"[A-Za-z_][A-Za-z0-9_.-]*\s*[=:]\s*")
_HEX_DIGITS = re.compile(r"[0-9A-Fa-f]{3,}")
KEY_DIGITS = 32
# Between spaces, a telegram is a field of at least this many digits (a short wired frame),
# so that "garbage 1234" stays garbage.
SPACED_TELEGRAM_DIGITS = 10
# A field of an odd number of hexadecimal digits this long is a telegram that lost a digit.
ODD_TELEGRAM_DIGITS = 15

# A time-stamp's parts: date, time (with its fraction) and zone.
_STAMP = re.compile(r"(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?(Z|[+-]\d{2}:?\d{2})?)?")
_LEADING_STAMP = re.compile(r"\[?(" + _STAMP.pattern + r")\]?(?=[\s;,|]|$)")
# name=value members that carry receiver metadata (any case; '=' or ':').
_RSSI_MEMBER = re.compile(r"(?i)(?<![A-Za-z0-9_])(?:rssi(?:_dbm)?|dbm|signal)\s*[=:]\s*\"?(-?\d{1,3}(?:\.\d+)?)")
_RECEIVER_MEMBER = re.compile(
    r"(?i)(?<![A-Za-z0-9_])(?:receiver|gateway|station|rx)(?:_?id)?\s*[=:]\s*\"?([A-Za-z0-9_.:\-]{1,64})"
)
# A bare field holding a negative number of dBm, as receivers write the signal strength.
_DBM_FIELD = re.compile(r"-\d{1,3}(?:\.\d+)?(?:\s*dBm)?")
# The shape "MODE;CRC OK;3 OUT OF 6 OK;TIME;PACKET RSSI;CURRENT RSSI;LINK ID;0xTELEGRAM".
_MODE_LINE = re.compile(r"(?:[STCN]\d?|[A-Z]\d);[01];[01];")


@dataclass(frozen=True)
class Telegram:
    """A telegram's text and where it came from."""

    file: str | None  # None for a command-line argument, "-" for standard input
    line: int  # line number, or the argument's position
    text: str
    # Set when the line holds a key-shaped field rather than a telegram; the text is then empty.
    looks_like_key: bool = False
    # Set for the last line of a file that was still being written; the text is then empty.
    incomplete: bool = False
    # What the receiver wrote beside the telegram (None when the line does not say):
    # the time-stamp, as ISO 8601 UTC ("2024-03-05T11:00:00.123Z") when the line gives a
    # zone, else as written; the signal strength in dBm; the receiver's id.
    received_at: str | None = None
    rssi_dbm: int | float | None = None
    receiver: str | None = None

    @property
    def timestamp(self) -> str | None:
        """The receiver's time-stamp (received_at), as the readings format names it."""
        return self.received_at

    def metadata(self) -> dict[str, Any]:
        """received_at, rssi_dbm and receiver, as the record table's columns."""
        return {"received_at": self.received_at, "rssi_dbm": self.rssi_dbm, "receiver": self.receiver}

    @property
    def where(self) -> str:
        """The prefix of an error line: "" for arguments and standard input, "PATH: " for files."""
        return f"{shown_path(self.file)}: " if self.file not in (None, STDIN_NAME) else ""

    @property
    def file_text(self) -> str | None:
        """The file name as text that any UTF-8 writer takes (bytes that are not UTF-8 as \\xNN)."""
        return None if self.file is None else path_text(self.file)

    @property
    def source(self) -> str:
        """ "PATH:LINE", "-:LINE" for standard input, "argument N" for an argument."""
        return f"argument {self.line}" if self.file is None else f"{path_text(self.file)}:{self.line}"


def path_text(path: str) -> str:
    """A path as valid text: the bytes of a name that is not UTF-8 become \\xNN escapes."""
    try:
        path.encode("utf-8")
        return path
    except UnicodeEncodeError:
        return os.fsencode(path).decode("utf-8", "backslashreplace")


def shown_path(path: str) -> str:
    """A path safe to print on a terminal: not UTF-8, controls and bidirectional overrides escaped."""
    return _UNSAFE_IN_NAME.sub(
        lambda m: f"\\x{ord(m.group()):02x}" if ord(m.group()) < 0x100 else f"\\u{ord(m.group()):04x}",
        path_text(path),
    )


@dataclass(frozen=True)
class FieldChoice:
    """An explicit field (from 1) at a delimiter, or None for the automatic rule."""

    number: int | None = None
    delimiter: str = ";"


def _clean_field(field: str) -> str:
    """A field without surrounding quotes and spaces, a "name=" prefix and a "0x" prefix."""
    field = field.strip(_QUOTES)
    if "=" in field or ":" in field:
        prefix = _NAME_PREFIX.match(field)
        if prefix is not None:
            field = field[prefix.end() :].strip(_QUOTES)
    return field[2:] if field[:2] in ("0x", "0X") else field


def telegram_field(line: str, choice: FieldChoice) -> tuple[str, bool]:
    """(telegram text, whether it is shaped like a key) of one non-blank, comment-free line."""
    if choice.number is not None:
        fields = line.split(choice.delimiter)
        text = _clean_field(fields[choice.number - 1]) if choice.number <= len(fields) else ""
        return text, _key_shaped(text, len(fields) > 1)
    rest = _TIMESTAMP.sub("", line, count=1) if line[:1] in "[0123456789" else line
    rest = rest.strip()
    if _HEX_TEXT.fullmatch(rest):
        return (rest[2:] if rest[:2] in ("0x", "0X") else rest), False
    fields = _FIELD_SEPARATORS.split(rest)
    shortest = 0
    if len(fields) == 1:
        fields = rest.split()  # "rssi=-70 telegram=2E44…": fields between spaces
        shortest = SPACED_TELEGRAM_DIGITS
    best, digits = "", shortest - 1
    odd = ""  # the longest field of hexadecimal digits whose count is odd
    for field in fields:
        if len(field) <= digits:
            continue  # cannot be longer than the best so far
        field = _clean_field(field)
        try:
            count = 2 * len(bytes.fromhex(field))
        except ValueError:
            if len(field) > len(odd) and _HEX_DIGITS.fullmatch(field):
                odd = field
            continue
        if count > digits:
            best, digits = field, count
    if len(odd) > max(digits, ODD_TELEGRAM_DIGITS):
        # A telegram that lost a digit: the decoder says so, rather than decoding a short field.
        return odd, False
    if digits < max(shortest, 1):
        return rest, False
    return best, digits == KEY_DIGITS and ("," in rest or ";" in rest)


def iso_utc(match: re.Match[str]) -> str:
    """A time-stamp (an _STAMP match) as ISO 8601 UTC when it has a zone, else as written."""
    date, clock, fraction, zone = match.groups()
    if clock is None or zone is None:
        return match.group()
    if zone == "Z" and "T" in match.group():
        return match.group()
    if len(clock) == 5:
        clock += ":00"
    try:
        moment = datetime.fromisoformat(f"{date}T{clock}{'+00:00' if zone == 'Z' else zone}")
    except ValueError:
        return match.group()  # 2024-02-30: not a time, kept as the receiver wrote it
    utc = moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%S")
    return f"{utc}.{fraction}Z" if fraction else f"{utc}Z"


def _number(text: str) -> int | float:
    return float(text) if "." in text else int(text)


def line_metadata(line: str, telegram: str) -> tuple[str | None, int | float | None, str | None]:
    """(received_at, rssi_dbm, receiver) of a receiver's line; see docs/cli.md for the shapes."""
    received_at: str | None = None
    rssi: int | float | None = None
    receiver: str | None = None
    if line[:1] in "[0123456789":
        leading = _LEADING_STAMP.match(line)
        if leading is not None:
            stamp = _STAMP.fullmatch(leading.group(1))
            received_at = iso_utc(stamp) if stamp is not None else leading.group(1)
    if len(line) - len(telegram) <= 2:
        return received_at, rssi, receiver  # the line is the telegram (maybe with 0x)
    if "=" in line or ":" in line:
        member = _RSSI_MEMBER.search(line)
        if member is not None:
            rssi = _number(member.group(1))
        member = _RECEIVER_MEMBER.search(line)
        if member is not None:
            receiver = member.group(1)
    fields = [f.strip(_QUOTES) for f in _FIELD_SEPARATORS.split(line)] if _FIELD_SEPARATORS.search(line) else []
    if received_at is None:
        for field in fields:
            stamp = _STAMP.fullmatch(field)
            if stamp is not None:
                received_at = iso_utc(stamp)
                break
    if rssi is None and fields and not _MODE_LINE.match(line):
        # The mode line's RSSI fields are in the receiver's own scale, not dBm.
        strengths = [f for f in fields if _DBM_FIELD.fullmatch(f)]
        if len(strengths) == 1:
            rssi = _number(strengths[0].removesuffix("dBm").strip())
    return received_at, rssi, receiver


def _key_shaped(text: str, in_separated_line: bool) -> bool:
    # A key table row (or a key file's line) given as a telegram: refuse it without decoding,
    # so neither the output nor an error can show the key.
    compact = "".join(text.split())
    return in_separated_line and len(compact) == KEY_DIGITS and all(c in "0123456789abcdefABCDEF" for c in compact)


def looks_like_bare_key(text: str) -> bool:
    """A line of exactly 32 hexadecimal digits: a key file's content, or a 16-byte telegram."""
    compact = "".join(text.split())
    compact = compact[2:] if compact[:2] in ("0x", "0X") else compact
    return len(compact) == KEY_DIGITS and all(c in "0123456789abcdefABCDEF" for c in compact)


# Magic bytes of the compressed forms a log may be kept in.
_GZIP, _BZIP2, _XZ, _ZSTD = b"\x1f\x8b", b"BZh", b"\xfd7zXZ\x00", b"\x28\xb5\x2f\xfd"


def _zstd_reader(stream: IO[bytes]) -> IO[bytes] | None:
    try:
        from compression import zstd  # type: ignore[import-not-found, unused-ignore]

        return cast(IO[bytes], zstd.ZstdFile(stream))
    except ImportError:
        pass
    try:
        import zstandard  # type: ignore[import-not-found, import-untyped, unused-ignore]
    except ImportError:
        return None
    return cast(IO[bytes], io.BufferedReader(zstandard.ZstdDecompressor().stream_reader(stream)))


class CompressionError(OSError):
    """A compressed log whose decompressor is not installed."""


def _module(name: str, compression: str) -> Any:
    import importlib

    try:
        return importlib.import_module(name)
    except ImportError:
        raise CompressionError(f"it is compressed with {compression}; this Python has no {name} module") from None


def decompressed(stream: IO[bytes]) -> IO[bytes]:
    """The stream itself, or its content when it starts with the magic bytes of gzip, xz, bzip2 or zstd."""
    peek = getattr(stream, "peek", None)
    head = peek(6)[:6] if peek is not None else b""
    # Each decompressor is imported when a log needs it: an interpreter built without one
    # (no _bz2 or _lzma) still reads plain logs and the other formats.
    if head.startswith(_GZIP):
        import gzip

        return cast(IO[bytes], gzip.GzipFile(fileobj=stream, mode="rb"))
    if head.startswith(_XZ):
        return cast(IO[bytes], _module("lzma", "xz").LZMAFile(stream))
    if head.startswith(_BZIP2) and head[3:4].isdigit():
        return cast(IO[bytes], _module("bz2", "bzip2").BZ2File(stream))
    if head.startswith(_ZSTD):
        reader = _zstd_reader(stream)
        if reader is None:
            raise CompressionError("it is compressed with zstd; install the zstandard module to read it")
        return reader
    return stream


def _raw_lines(stream: IO[bytes]) -> Iterator[bytes | None]:
    """The stream's lines. A regular file that grows while it is read may end in half a line,
    still being written: it is given time to end, and is None when it does not."""
    try:
        descriptor = stream.fileno()
        growing_check = stat.S_ISREG(os.fstat(descriptor).st_mode)
        size_at_start = os.fstat(descriptor).st_size if growing_check else 0
    except (OSError, ValueError, AttributeError, io.UnsupportedOperation):
        growing_check, descriptor, size_at_start = False, -1, 0
    pending = b""
    waited = 0.0
    while True:
        raw = stream.readline()
        if raw:
            if raw.endswith(b"\n"):
                yield pending + raw
                pending, waited = b"", 0.0
            else:
                pending += raw
            continue
        if not pending:
            return
        if not growing_check or os.fstat(descriptor).st_size <= size_at_start:
            yield pending  # a file that simply does not end in a line feed
            return
        if waited >= GROWING_LINE_WAIT:
            yield None  # its writer is still at it: the line is not ours to read yet
            return
        time.sleep(0.05)
        waited += 0.05


def _lines(stream: IO[bytes]) -> Iterator[tuple[int, str | None]]:
    """Numbered text lines (None: unfinished); bytes are decoded leniently so garbage becomes a decode error."""
    for number, raw in enumerate(_raw_lines(stream), start=1):
        if raw is None:
            yield number, None
            return
        line = raw.decode("utf-8", "replace")
        if number == 1 and line.startswith("\ufeff"):
            line = line[1:]
        yield number, line


def telegrams_of(stream: IO[bytes], file: str, choice: FieldChoice) -> Iterator[Telegram]:
    for number, line in _lines(stream):
        if line is None:
            yield Telegram(file, number, "", incomplete=True)
            return
        # Hexadecimal never contains '#', so everything after one is a comment.
        content = line.split("#", 1)[0].strip()
        if not content:
            continue
        text, key_shaped = telegram_field(content, choice)
        if key_shaped:
            yield Telegram(file, number, "", True)
        elif len(content) == len(text):
            yield Telegram(file, number, text)  # a bare telegram: nothing beside it
        else:
            yield Telegram(file, number, text, False, False, *line_metadata(content, text))


def is_regular_file(path: str) -> bool:
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def readable_source(path: str) -> str | None:
    """Why a path cannot be read as telegrams, or None when it can (files, FIFOs, /dev/stdin, <(...))."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        return error.strerror or "cannot read it"
    if stat.S_ISDIR(mode):
        return "it is a directory"
    if not os.access(path, os.R_OK):
        return "permission denied"
    return None


def count_lines(path: str) -> int:
    count = 0
    with open(path, "rb") as handle:
        while chunk := handle.read(1 << 20):
            count += chunk.count(b"\n")
    return count


def binary(stream: Any) -> IO[bytes]:
    return cast(IO[bytes], getattr(stream, "buffer", stream))


def _text_lines_as_bytes(stream: IO[str]) -> Iterator[bytes]:
    for line in stream:
        yield line.encode("utf-8", "surrogateescape")


class _LineBytes(io.RawIOBase):
    """A text stream without a binary buffer (io.StringIO), read as UTF-8 bytes."""

    def __init__(self, stream: IO[str]) -> None:
        self._lines = _text_lines_as_bytes(stream)
        self._pending = b""

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        while not self._pending:
            line = next(self._lines, None)
            if line is None:
                return 0
            self._pending = line
        size = min(len(buffer), len(self._pending))
        buffer[:size] = self._pending[:size]
        self._pending = self._pending[size:]
        return size


def read_lines(
    source: str | os.PathLike[str] | IO[bytes] | IO[str], *, field: int | None = None, delimiter: str = ";"
) -> Iterator[Telegram]:
    """The telegrams of a receiver's log, one `Telegram` per line that holds one, as the
    command line reads them.

    `source` is a path ("-" for standard input) or an open file, binary or text. A file
    compressed with gzip, xz, bzip2 or zstd is read by its magic bytes. Blank lines and
    text after '#' are skipped; each other line gives its telegram's hexadecimal text
    (`text`), its line number (`line`, from 1), the file name (`file`), and what the
    receiver wrote beside it: `received_at` (ISO 8601 UTC when the line gives a zone, else
    as written), `rssi_dbm` and `receiver` (None when the line does not say; the line
    shapes are listed in docs/cli.md). A line holding a key-shaped field instead of a
    telegram has `looks_like_key` set and an empty text; the unfinished last line of a file
    that grows while it is read has `incomplete` set. `field` (from 1) and `delimiter`
    take the telegram from that field, as --field and --delimiter do.

    Raises OSError when the file cannot be opened or read (CompressionError for a zstd
    file without a zstd module, EOFError for a truncated archive).
    """
    choice = FieldChoice(field, delimiter)
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if path == STDIN_NAME:
            import sys

            yield from telegrams_of(decompressed(binary(sys.stdin)), STDIN_NAME, choice)
            return
        with open(path, "rb") as handle:
            yield from telegrams_of(decompressed(handle), path, choice)
        return
    name = getattr(source, "name", None)
    # "<stdin>", or a descriptor number: standard input or a pipe, named as the command line names it.
    file = name if isinstance(name, str) and not name.startswith("<") else STDIN_NAME
    stream: Any = source
    if isinstance(source, io.TextIOBase) or hasattr(source, "encoding"):
        buffer = getattr(source, "buffer", None)
        stream = buffer if buffer is not None else io.BufferedReader(_LineBytes(cast(IO[str], source)))
    yield from telegrams_of(decompressed(stream), file, choice)
