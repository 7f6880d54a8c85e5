"""Where the command line finds AES keys: a key file, a key table, or the environment.

Keys are secrets, so no message here ever contains key text, not even a fragment of
a malformed one, nor the value given to a key option (a key typed where a path belongs
would be shown): messages name the option and the line instead.
"""

from __future__ import annotations

import csv
import itertools
import os
import re
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import InitVar, dataclass, field
from typing import IO, Any

ENVIRONMENT_VARIABLE = "VOVUDIZA_KEY"

_KEY_SEPARATORS = re.compile(r"[\s:\-]+")
_HEX_KEY = re.compile(r"[0-9A-Fa-f]{32}")
_MANUFACTURER = re.compile(r"[A-Za-z]{3}")
_HEADER_FIELD = re.compile(r"[A-Za-z][A-Za-z _-]*")


class KeySourceError(ValueError):
    """A key source that cannot be used; the message never holds key material.

    `problems` lists the skipped rows of a key table that held no usable row at all.
    """

    def __init__(self, message: str, problems: Iterable[KeyTableProblem] = ()) -> None:
        super().__init__(message)
        self.problems = list(problems)


def parse_key_text(text: str) -> bytes | None:
    """16 key bytes from hexadecimal text (bytes may be separated by spaces, ':' or '-')."""
    compact = _KEY_SEPARATORS.sub("", text.strip())
    if compact[:2] in ("0x", "0X"):
        compact = compact[2:]
    if not _HEX_KEY.fullmatch(compact):
        return None
    return bytes.fromhex(compact)


def _content_lines(text: str) -> Iterable[tuple[int, str]]:
    """(line number, line) of the lines that are neither blank nor '#' comments."""
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            yield number, stripped


def _open(path: str, option: str) -> IO[str]:
    if parse_key_text(path) is not None:
        raise KeySourceError(
            f"{option}: the value looks like a key, not a path; put the key in a file and give the file's path"
        )
    try:
        return open(path, encoding="utf-8-sig", errors="replace", newline="")
    except OSError as error:
        raise KeySourceError(f"{option}: cannot read the file ({error.strerror or type(error).__name__})") from None


def _read(path: str, option: str) -> str:
    with _open(path, option) as handle:
        try:
            return handle.read()
        except OSError as error:
            raise KeySourceError(f"{option}: cannot read the file ({error.strerror or type(error).__name__})") from None


def load_key_file(path: str) -> bytes:
    """The one key of a key file: 32 hexadecimal digits; blank and '#' lines are ignored."""
    lines = list(_content_lines(_read(path, "--key-file")))
    if len(lines) != 1:
        raise KeySourceError(f"--key-file: expected exactly one key line, found {len(lines)}")
    number, line = lines[0]
    key = parse_key_text(line)
    if key is None:
        raise KeySourceError(f"--key-file line {number}: a key must be 32 hexadecimal digits (16 bytes)")
    return key


def key_from_environment(environ: Mapping[str, str]) -> bytes | None:
    text = environ.get(ENVIRONMENT_VARIABLE)
    if text is None or not text.strip():
        return None
    key = parse_key_text(text)
    if key is None:
        raise KeySourceError(f"{ENVIRONMENT_VARIABLE}: a key must be 32 hexadecimal digits (16 bytes)")
    return key


@dataclass(frozen=True)
class KeyTableProblem:
    """A row of a key table that was skipped: its line and why (never its text)."""

    line: int
    reason: str

    def __str__(self) -> str:
        return f"line {self.line}: {self.reason}"


@dataclass
class KeyTable:
    """Keys per meter: by (id, manufacturer code), or by id alone for any manufacturer.

    `problems` lists the rows that were skipped; `no_key` counts the rows that name a meter
    without a key (`NOKEY` or an empty key).
    """

    # Keys by (id, manufacturer code or None), to build a table in code.
    by_meter: InitVar[dict[tuple[str, str | None], bytes] | None] = None
    problems: list[KeyTableProblem] = field(default_factory=list)
    no_key: int = 0
    # The keys in the form the Decoder takes: "12345678" or ("12345678", "KAM"). A million
    # rows are held once, in this form only.
    _mapping: dict[str | tuple[str, str], bytes] = field(default_factory=dict, repr=False)

    def __post_init__(self, by_meter: dict[tuple[str, str | None], bytes] | None) -> None:
        for (meter, manufacturer), key in (by_meter or {}).items():
            self._mapping[meter if manufacturer is None else (meter, manufacturer)] = key

    def __len__(self) -> int:
        return len(self._mapping)

    def as_mapping(self) -> dict[str | tuple[str, str], bytes]:
        """The table in the form vovudiza_decoder.Decoder and decode_table take (not a copy)."""
        return self._mapping


_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")
# Header names of the three columns a key table needs (lower case, '_' for spaces and dashes).
_ID_COLUMNS = frozenset(
    ("meter_id", "meter", "id", "meterid", "meter_number", "meter_no", "serial", "serial_number", "address")
)
_MANUFACTURER_COLUMNS = frozenset(("manufacturer", "manufacturer_code", "mfr", "mfct", "man", "maker", "vendor"))
_KEY_COLUMNS = frozenset(("key", "aes_key", "aes", "aeskey", "meter_key", "encryption_key", "key_hex"))
# What a table writes for a meter without a key.
_NO_KEY = frozenset(("", "nokey", "no_key", "none", "-"))
_DELIMITERS = ",;\t"
ID_RULE = "the meter id must be 8 decimal or hexadecimal digits, or fewer decimal digits"


def meter_id_text(text: str) -> str | None:
    """A meter id as the key table and the Decoder know it: 8 hexadecimal digits (upper case), or
    fewer decimal digits padded with zeros; None when the text is neither."""
    text = text.strip()
    size = len(text)
    if size == 8:
        return text.upper() if _HEX_DIGITS.issuperset(text) else None
    if 0 < size < 8 and text.isascii() and text.isdigit():
        return text.zfill(8)
    return None


def _column_name(text: str) -> str:
    return re.sub(r"[\s\-]+", "_", text.strip().lower())


def _header_columns(fields: list[str]) -> tuple[int, int | None, int] | str | None:
    """(id, manufacturer, key) column positions of a header row, a reason it does not do,
    or None when the row is not a header."""
    names = [_column_name(f) for f in fields]
    is_header = any(n in _ID_COLUMNS or n in _KEY_COLUMNS for n in names) or all(
        _HEADER_FIELD.fullmatch(f.strip()) for f in fields if f.strip()
    )
    if not is_header or any(parse_key_text(f) is not None for f in fields):
        return None

    def position(wanted: frozenset[str]) -> int | None:
        return next((i for i, n in enumerate(names) if n in wanted), None)

    id_at, key_at = position(_ID_COLUMNS), position(_KEY_COLUMNS)
    if id_at is None or key_at is None:
        if (
            id_at is None and key_at is None and len(fields) in (2, 3)
        ):  # names of its own for the usual columns, in the usual order
            return 0, (1 if len(fields) == 3 else None), len(fields) - 1
        return "the header names no meter id column or no key column (e.g. 'meter_id' and 'key')"
    return id_at, position(_MANUFACTURER_COLUMNS), key_at


def _delimiter(line: str) -> str:
    """The separator of a table: the one of ',', ';' and tab its first row holds most of."""
    counts = [(line.count(d), -i, d) for i, d in enumerate(_DELIMITERS)]
    count, _, delimiter = max(counts)
    return delimiter if count else ","


def parse_key_table(text: str, *, strict: bool = False) -> KeyTable:
    """A key table from its text; see read_key_table."""
    return _parse_key_table(iter(text.splitlines(keepends=True)), strict)


def _parse_key_table(lines: Iterator[str], strict: bool) -> KeyTable:
    table = KeyTable()
    before: list[str] = []  # the lines up to the first row, whose separators tell the table's
    for line in lines:
        before.append(line)
        if line.strip() and not line.lstrip().startswith("#"):
            break
    else:
        raise KeySourceError("--keys: the table holds no key rows")
    # A comment line becomes a blank one, so that the csv reader's line numbers stay right.
    everything = itertools.chain(before, lines)
    uncommented = (line if line[:1] != "#" and not line.lstrip().startswith("#") else "\n" for line in everything)
    reader = csv.reader(uncommented, delimiter=_delimiter(before[-1]))
    try:
        _fill(table, reader, strict)
    except csv.Error:
        # The csv module refuses fields over its limit; say so without quoting the row.
        raise KeySourceError(
            f"--keys line {reader.line_num}: a field is longer than {csv.field_size_limit():,} characters"
        ) from None
    if not len(table) and not table.no_key:
        shown = f" ({plural_rows(len(table.problems))} skipped)" if table.problems else ""
        raise KeySourceError(f"--keys: the table holds no key rows{shown}", table.problems)
    return table


_CONFLICT = "an earlier row gives this meter another key; the meter gets none"


def _fill(table: KeyTable, reader: Any, strict: bool) -> None:
    """Reads the rows; the loop is written for speed, since tables run to a million rows."""
    by_meter = table.as_mapping()
    conflicted: set[str | tuple[str, str]] = set()
    manufacturers: dict[str, str | None] = {"": None, "*": None}
    problems = table.problems

    def problem(reason: str) -> None:
        if strict:
            raise KeySourceError(f"--keys line {reader.line_num}: {reason}")
        problems.append(KeyTableProblem(reader.line_num, reason))

    id_at, manufacturer_at, key_at = 0, None, 1
    positional = True
    first_row: list[list[str]] = []
    for fields in reader:
        if not fields or (len(fields) == 1 and not fields[0].strip()):
            continue
        columns = _header_columns(fields)
        if isinstance(columns, str):
            raise KeySourceError(f"--keys line {reader.line_num}: {columns}")
        if columns is not None:
            id_at, manufacturer_at, key_at = columns
            positional = False
        else:
            first_row.append(fields)  # no header: the first row is a key row
        break
    else:
        return
    needed = max(id_at, key_at, manufacturer_at or 0) + 1
    for fields in itertools.chain(first_row, reader):
        count = len(fields)
        if positional:
            while count > 2 and not fields[-1].strip():
                fields.pop()  # a trailing separator
                count -= 1
            if count == 3:
                manufacturer_at, key_at = 1, 2
            elif count == 2:
                manufacturer_at, key_at = None, 1
            else:
                if count and (count > 1 or fields[0].strip()):
                    problem(f"expected 'meter id, key' or 'meter id, manufacturer, key', found {count} fields")
                continue
        elif count < needed:
            if count and (count > 1 or fields[0].strip()):
                problem(f"expected at least {needed} fields, found {count}")
            continue
        meter_id = fields[id_at]
        if not (len(meter_id) == 8 and meter_id.isascii() and meter_id.isdigit()):
            meter_id = meter_id_text(meter_id)  # type: ignore[assignment]
            if meter_id is None:
                problem(ID_RULE)
                continue
        manufacturer = None
        if manufacturer_at is not None:
            code = fields[manufacturer_at]
            if code in manufacturers:
                manufacturer = manufacturers[code]
            else:
                stripped = code.strip()
                if stripped not in ("", "*") and not _MANUFACTURER.fullmatch(stripped):
                    problem("the manufacturer code must be three letters, empty or '*'")
                    continue
                manufacturer = manufacturers[code] = stripped.upper() if stripped not in ("", "*") else None
        key_text = fields[key_at]
        key = None
        if len(key_text) == 32:
            try:
                key = bytes.fromhex(key_text)
            except ValueError:
                pass
        if key is None or len(key) != 16:
            key_text = key_text.strip()
            if key_text.lower() in _NO_KEY:
                table.no_key += 1
                continue
            key = parse_key_text(key_text)
            if key is None:
                problem("a key must be 32 hexadecimal digits (16 bytes)")
                continue
        entry = meter_id if manufacturer is None else (meter_id, manufacturer)
        known = by_meter.setdefault(entry, key)
        if known != key or entry in conflicted:
            # Which one is right cannot be told: neither is used.
            by_meter.pop(entry, None)
            conflicted.add(entry)
            problem(_CONFLICT)


def plural_rows(count: int) -> str:
    return f"{count} row" if count == 1 else f"{count} rows"


def read_key_table(path: str | os.PathLike[str], *, strict: bool = False) -> KeyTable:
    """Reads a key table: a CSV file of meter ids and their AES keys.

    - Separators: ',', ';' or tab (the one the first row holds most of).
    - An optional header row names the columns in any order: the meter id (`meter_id`, `id`,
      `meter`, ...), the key (`key`, `aes_key`, ...) and optionally the manufacturer
      (`manufacturer`, `mfr`, ...); other columns are ignored. Without a header, rows are
      'meter id, key' or 'meter id, manufacturer, key'; a trailing separator is allowed.
    - A meter id is 8 decimal or hexadecimal digits, or fewer decimal digits (padded with
      zeros): the grammar of vovudiza_decoder.Decoder's key table.
    - The manufacturer is three letters, or empty or '*' for any manufacturer.
    - A key is 32 hexadecimal digits (bytes may be separated by spaces, ':' or '-'); `NOKEY`
      or an empty key names a meter without a key (the row is counted in `no_key`).
    - Blank lines and lines starting with '#' are skipped.
    - Identical duplicate rows are accepted; rows giving one meter different keys leave it
      without a key, each later one reported.

    A bad row is skipped and listed in `problems` (line and reason, never key text); with
    `strict=True` the first bad row raises KeySourceError instead. A file that cannot be read,
    a header without the needed columns, or a table without any key row raises KeySourceError
    (a ValueError). The result's `as_mapping()` is what `vovudiza_decoder.Decoder(keys)` takes.
    """
    handle = _open(os.fspath(path), "--keys")
    with handle:
        try:
            return _parse_key_table(iter(handle), strict)
        except OSError as error:
            raise KeySourceError(f"--keys: cannot read the file ({error.strerror or type(error).__name__})") from None


def load_key_table(path: str, strict: bool = False) -> KeyTable:
    return read_key_table(path, strict=strict)


@dataclass
class KeyRing:
    """The keys of one run: a table chosen by meter identity, then a default key."""

    table: KeyTable | None = None
    default: bytes | None = None

    @classmethod
    def from_sources(
        cls, key_file: str | None, keys: str | None, environ: Mapping[str, str] | None = None, strict: bool = False
    ) -> KeyRing:
        table = load_key_table(keys, strict) if keys is not None else None
        default = load_key_file(key_file) if key_file is not None else None
        if default is None:
            default = key_from_environment(os.environ if environ is None else environ)
        return cls(table, default)
