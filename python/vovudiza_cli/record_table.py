"""The record table: one row per data record (and per reading of a manufacturer payload),
the columns a spreadsheet or pandas wants.

The columns are those of the native record table, with `source` after `telegram`. Every
row is written here and only here, so the rows can later come from the native batch decoder.
A telegram that fails or has no records gives one row whose record columns are empty.
"""

from __future__ import annotations

import re
from collections.abc import Iterable
from typing import Any, Protocol

from vovudiza_decoder import COLUMN_NAMES, record_reading_names

# The native record table's columns, with where each row came from after its telegram number.
COLUMNS: tuple[str, ...] = (COLUMN_NAMES[0], "source", *COLUMN_NAMES[1:])

Row = dict[str, Any]
# The decode_state of a telegram that gave no document.
FAILED = "failed"

_NUMBER = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?")
# What a spreadsheet takes for the start of a formula.
_FORMULA_START = ("=", "+", "-", "@", "\t", "\r")
_NON_FINITE = {"nan": float("nan"), "positive_infinity": float("inf"), "negative_infinity": float("-inf")}


# The source of a line of standard input: "-:LINE", which no spreadsheet runs.
_STDIN_SOURCE = re.compile(r"-:\d+")
# C0 controls but tab, CR and LF: NUL ends a C string in many readers, the others confuse sniffers.
_CONTROLS = {code: "\ufffd" for code in range(0x20) if code not in (0x09, 0x0A, 0x0D)}
# A cell holding one of these is quoted; every reader splits unquoted ones at a bare CR.
_NEEDS_QUOTES = re.compile('[,"\r\n]')


def neutralise(text: str) -> str:
    """A text cell that a spreadsheet would run as a formula gets a leading apostrophe; numbers stay."""
    if text.startswith(_FORMULA_START) and not _NUMBER.fullmatch(text) and not _STDIN_SOURCE.fullmatch(text):
        return "'" + text
    return text


def without_controls(text: str) -> str:
    """C0 controls but tab, CR and LF as U+FFFD REPLACEMENT CHARACTER."""
    return text.translate(_CONTROLS)


def csv_cell(text: str) -> str:
    """One CSV field: quoted when it holds the delimiter, a quote, CR or LF."""
    if _NEEDS_QUOTES.search(text):
        return '"' + text.replace('"', '""') + '"'
    return text


def _value_columns(value: dict[str, Any]) -> tuple[str | None, str | None, float | None]:
    """(kind, exact text, number or None) of a record's value."""
    kind = value.get("kind")
    raw = value.get("value")
    if raw is None:
        text = None
    elif isinstance(raw, str):
        text = raw
    elif isinstance(raw, float):
        text = repr(raw)
    else:  # a calendar value with parts that are not all numbers
        text = ", ".join(f"{name}={part}" for name, part in raw.items())
    number = None
    if kind in ("decimal", "float") and text is not None:
        number = _NON_FINITE[text] if text in _NON_FINITE else float(text)
    return kind, text, number


def document_rows(telegram: int, source: str, document: dict[str, Any]) -> list[Row]:
    identity = document.get("meter", {}).get("identity", {})
    head: Row = {
        "telegram": telegram,
        "source": source,
        "meter_id": identity.get("id"),
        "manufacturer": identity.get("manufacturer_code"),
        "device_type": identity.get("device_type"),
        "device_type_code": identity.get("device_type_code"),
        "decode_state": document.get("decode_state"),
    }
    records = document.get("records", [])
    payload = document.get("manufacturer_payload", {}).get("readings", {})
    if not records and not payload:
        return [head]
    rows = []
    names = record_reading_names(document)
    for record, reading in zip(records, names):
        kind, text, number = _value_columns(record.get("value", {}))
        rows.append(
            {
                **head,
                "record_index": record.get("index"),
                "function": record.get("function"),
                "storage_number": record.get("storage_number"),
                "tariff": record.get("tariff"),
                "subunit": record.get("subunit"),
                "quantity": " / ".join(record.get("quantities", ())) or None,
                "value_kind": kind,
                "value": text,
                "value_number": number,
                "unit": record.get("unit"),
                "reading": reading,
            }
        )
    # A Decoder's manufacturer payload: a row per reading, named as readings() names it.
    taken = {*names, "meter_id", "manufacturer", "device_type", "timestamp"}
    for name, value in payload.items():
        unique, k = name, 2
        while unique in taken:
            unique, k = f"{name}_{k}", k + 1
        taken.add(unique)
        kind, text, number = _value_columns(value)
        rows.append({**head, "value_kind": kind, "value": text, "value_number": number, "reading": unique})
    return rows


def error_rows(telegram: int, source: str, code: str, message: str) -> list[Row]:
    return [{"telegram": telegram, "source": source, "decode_state": FAILED, "error_code": code, "error": message}]


def _cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, str):
        return csv_cell(neutralise(without_controls(value)))
    if isinstance(value, float):
        return repr(value)
    return str(value)


class TextSink(Protocol):
    def write(self, text: str, /) -> object: ...


class RecordTableWriter:
    """Writes the header once, then the rows of each telegram as they come."""

    def __init__(self, stream: TextSink) -> None:
        self._stream = stream
        stream.write(",".join(COLUMNS) + "\n")

    def write(self, rows: Iterable[Row]) -> None:
        text = "".join(",".join([_cell(row.get(name)) for name in COLUMNS]) + "\n" for row in rows)
        if text:
            self._stream.write(text)
