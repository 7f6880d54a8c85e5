"""The record table: one row per data record, the columns a spreadsheet or pandas wants.

The columns are those of the native record table, with `source` after `telegram`. Every
row is written here and only here, so the rows can later come from the native batch decoder.
A telegram that fails or has no records gives one row whose record columns are empty.
"""

from __future__ import annotations

import csv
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


def neutralise(text: str) -> str:
    """A text cell that a spreadsheet would run as a formula gets a leading apostrophe; numbers stay."""
    if text.startswith(_FORMULA_START) and not _NUMBER.fullmatch(text):
        return "'" + text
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
    if not records:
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
    return rows


def error_rows(telegram: int, source: str, code: str, message: str) -> list[Row]:
    return [{"telegram": telegram, "source": source, "decode_state": FAILED, "error_code": code, "error": message}]


def _cell(value: Any) -> Any:
    if value is None:
        return ""
    if isinstance(value, str):
        return neutralise(value)
    if isinstance(value, float):
        return repr(value)
    return value


class TextSink(Protocol):
    def write(self, text: str, /) -> object: ...


class RecordTableWriter:
    """Writes the header once, then the rows of each telegram as they come."""

    def __init__(self, stream: TextSink) -> None:
        self._writer = csv.writer(stream, lineterminator="\n")
        self._writer.writerow(COLUMNS)

    def write(self, rows: Iterable[Row]) -> None:
        self._writer.writerows([_cell(row.get(name)) for name in COLUMNS] for row in rows)
