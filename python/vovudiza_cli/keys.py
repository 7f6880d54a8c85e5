"""Where the command line finds AES keys: a key file, a key table, or the environment.

Keys are secrets, so no message here ever contains key text, not even a fragment of
a malformed one, nor the value given to a key option (a key typed where a path belongs
would be shown): messages name the option and the line instead.
"""

from __future__ import annotations

import csv
import os
import re
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field

ENVIRONMENT_VARIABLE = "VOVUDIZA_KEY"

_KEY_SEPARATORS = re.compile(r"[\s:\-]+")
_HEX_KEY = re.compile(r"[0-9A-Fa-f]{32}")
_METER_ID = re.compile(r"[0-9]{1,8}")
_MANUFACTURER = re.compile(r"[A-Za-z]{3}")
_HEADER_FIELD = re.compile(r"[A-Za-z][A-Za-z _-]*")


class KeySourceError(ValueError):
    """A key source that cannot be used; the message never holds key material."""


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


def _read(path: str, option: str) -> str:
    if parse_key_text(path) is not None:
        raise KeySourceError(
            f"{option}: the value looks like a key, not a path; put the key in a file and give the file's path"
        )
    try:
        with open(path, encoding="utf-8-sig", errors="replace") as handle:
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


@dataclass
class KeyTable:
    """Keys per meter: by (id, manufacturer code), or by id alone for any manufacturer."""

    by_meter: dict[tuple[str, str | None], bytes] = field(default_factory=dict)

    def __len__(self) -> int:
        return len(self.by_meter)

    def as_mapping(self) -> dict[str | tuple[str, str], bytes]:
        """The table in the form vovudiza_decoder.Decoder takes."""
        return {
            (meter if manufacturer is None else (meter, manufacturer)): key
            for (meter, manufacturer), key in self.by_meter.items()
        }


def _is_header(fields: list[str]) -> bool:
    # Column names only: a row with a malformed id or key is an error, not a header.
    return len(fields) in (2, 3) and all(_HEADER_FIELD.fullmatch(f.strip()) for f in fields)


def _rows(text: str) -> Iterable[tuple[int, list[str]]]:
    for number, line in _content_lines(text):
        try:
            fields = next(csv.reader([line]))
        except csv.Error:
            # The csv module refuses fields over its limit; say so without quoting the row.
            raise KeySourceError(
                f"--keys line {number}: a field is longer than {csv.field_size_limit():,} characters"
            ) from None
        yield number, fields


def parse_key_table(text: str) -> KeyTable:
    """A CSV key table: 'meter id, key' or 'meter id, manufacturer code, key' per row.

    A header row is allowed as the first row; blank lines and '#' comment lines are
    skipped. The manufacturer may be empty or '*' to mean any manufacturer. Meter ids
    are the 8 decimal digits the meter sends (shorter ids are padded with zeros).
    """
    table = KeyTable()
    first_line: dict[tuple[str, str | None], int] = {}
    seen_row = False
    for number, fields in _rows(text):
        where = f"--keys line {number}"
        if not seen_row:
            seen_row = True
            if _is_header(fields):
                continue
        if len(fields) not in (2, 3):
            raise KeySourceError(
                f"{where}: expected 'meter id, key' or 'meter id, manufacturer, key', found {len(fields)} fields"
            )
        meter_id = fields[0].strip()
        if not _METER_ID.fullmatch(meter_id):
            raise KeySourceError(f"{where}: the meter id must be 1 to 8 decimal digits")
        meter_id = meter_id.zfill(8)
        manufacturer: str | None = None
        if len(fields) == 3:
            text_code = fields[1].strip()
            if text_code not in ("", "*"):
                if not _MANUFACTURER.fullmatch(text_code):
                    raise KeySourceError(f"{where}: the manufacturer code must be three letters, empty or '*'")
                manufacturer = text_code.upper()
        key = parse_key_text(fields[-1])
        if key is None:
            raise KeySourceError(f"{where}: a key must be 32 hexadecimal digits (16 bytes)")
        entry = (meter_id, manufacturer)
        if entry in first_line:
            raise KeySourceError(f"{where}: a second key for the same meter (first on line {first_line[entry]})")
        first_line[entry] = number
        table.by_meter[entry] = key
    if not table.by_meter:
        raise KeySourceError("--keys: the table holds no key rows")
    return table


def load_key_table(path: str) -> KeyTable:
    return parse_key_table(_read(path, "--keys"))


@dataclass
class KeyRing:
    """The keys of one run: a table chosen by meter identity, then a default key."""

    table: KeyTable | None = None
    default: bytes | None = None

    @classmethod
    def from_sources(cls, key_file: str | None, keys: str | None, environ: Mapping[str, str] | None = None) -> KeyRing:
        table = load_key_table(keys) if keys is not None else None
        default = load_key_file(key_file) if key_file is not None else None
        if default is None:
            default = key_from_environment(os.environ if environ is None else environ)
        return cls(table, default)
