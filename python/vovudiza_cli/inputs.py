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

import bz2
import gzip
import io
import lzma
import os
import re
import stat
import time
from collections.abc import Iterator
from dataclasses import dataclass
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
KEY_DIGITS = 32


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
    best, digits = "", 0
    for field in _FIELD_SEPARATORS.split(rest):
        if len(field) <= digits:
            continue  # cannot be longer than the best so far
        field = _clean_field(field)
        try:
            count = 2 * len(bytes.fromhex(field))
        except ValueError:
            continue
        if count > digits:
            best, digits = field, count
    if not best:
        return rest, False
    return best, digits == KEY_DIGITS and ("," in rest or ";" in rest)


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


def decompressed(stream: IO[bytes]) -> IO[bytes]:
    """The stream itself, or its content when it starts with the magic bytes of gzip, xz, bzip2 or zstd."""
    peek = getattr(stream, "peek", None)
    head = peek(6)[:6] if peek is not None else b""
    if head.startswith(_GZIP):
        return cast(IO[bytes], gzip.GzipFile(fileobj=stream, mode="rb"))
    if head.startswith(_XZ):
        return cast(IO[bytes], lzma.LZMAFile(stream))
    if head.startswith(_BZIP2) and head[3:4].isdigit():
        return cast(IO[bytes], bz2.BZ2File(stream))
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
        yield Telegram(file, number, "" if key_shaped else text, key_shaped)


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
