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
# The receiver's metadata of the line follows: its time-stamp, signal strength and id.
METADATA_COLUMNS: tuple[str, ...] = ("received_at", "rssi_dbm", "receiver")
COLUMNS: tuple[str, ...] = (COLUMN_NAMES[0], "source", *METADATA_COLUMNS, *COLUMN_NAMES[1:])
# Diagnostics after which a telegram's records are noise (a wrong key) or unproven.
UNTRUSTED_CODES = (
    "security.key_mismatch",
    "security.authentication_failed",
    "security.downgraded",
    "security.replayed",
)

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


def document_rows(
    telegram: int, source: str, document: dict[str, Any], keep_untrusted: bool = False, metadata: Row | None = None
) -> list[Row]:
    """The rows of a decoded telegram, as decode_table writes them."""
    identity = document.get("meter", {}).get("identity", {})
    diagnostics = document.get("diagnostics", ())
    warnings = " ".join(d["code"] for d in diagnostics if d.get("severity") == "warning")
    untrusted = next((d for d in diagnostics if d.get("code") in UNTRUSTED_CODES), None)
    head: Row = {
        "telegram": telegram,
        "source": source,
        **(metadata or {}),
        "meter_id": identity.get("id"),
        "manufacturer": identity.get("manufacturer_code"),
        "device_type": identity.get("device_type"),
        "device_type_code": identity.get("device_type_code"),
        "decode_state": document.get("decode_state"),
        "decryption_state": document.get("security", {}).get("decryption_state"),
        "warnings": warnings or None,
    }
    if untrusted is not None:
        head["error_code"] = untrusted["code"]
        head["error"] = untrusted.get("message")
    records = document.get("records", [])
    payload = document.get("manufacturer_payload", {}).get("readings", {})
    if (not records and not payload) or (untrusted is not None and not keep_untrusted):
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


def error_rows(
    telegram: int, source: str, code: str, message: str, metadata: Row | None = None, identity: Row | None = None
) -> list[Row]:
    """The row of a telegram that did not decode; `identity` holds what its headers told."""
    return [
        {
            "telegram": telegram,
            "source": source,
            **(metadata or {}),
            **(identity or {}),
            "decode_state": FAILED,
            "error_code": code,
            "error": message,
        }
    ]


# Text cells repeat (units, quantities, sources, most values): each is escaped once.
_TEXT_CELLS: dict[str, str] = {}
TEXT_CELLS_KEPT = 65536


def _cell(value: Any) -> str:
    if value is None:
        return ""
    kind = type(value)
    if kind is str:
        cell = _TEXT_CELLS.get(value)
        if cell is None:
            cell = csv_cell(neutralise(without_controls(value)))
            if len(_TEXT_CELLS) >= TEXT_CELLS_KEPT:
                _TEXT_CELLS.clear()
            _TEXT_CELLS[value] = cell
        return cell
    if kind is float:
        return repr(value)
    return str(value)


class TextSink(Protocol):
    def write(self, text: str, /) -> object: ...


class RowWriter(Protocol):
    def write(self, rows: Iterable[Row]) -> None: ...
    def write_native(self, head: tuple[Any, ...], rows: list[tuple[Any, ...]]) -> None: ...
    def close(self) -> None: ...


def _native_rows(head: tuple[Any, ...], rows: list[tuple[Any, ...]]) -> list[Row]:
    """Native table rows (after their position) as rows of this table, behind `head`."""
    names = COLUMNS
    return [dict(zip(names, (*head, *row[1:]))) for row in rows]


class RecordTableWriter:
    """Writes the header once, then the rows of each telegram as they come."""

    def __init__(self, stream: TextSink) -> None:
        self._stream = stream
        stream.write(",".join(COLUMNS) + "\n")

    def write(self, rows: Iterable[Row]) -> None:
        text = "".join(",".join([_cell(row.get(name)) for name in COLUMNS]) + "\n" for row in rows)
        if text:
            self._stream.write(text)

    def write_native(self, head: tuple[Any, ...], rows: list[tuple[Any, ...]]) -> None:
        """Rows of the native record table, their position replaced by `head` (telegram, source,
        metadata): written cell by cell from the tuples, with no dict per row."""
        prefix = ",".join([_cell(value) for value in head]) + ","
        self._stream.write("".join(prefix + ",".join([_cell(value) for value in row[1:]]) + "\n" for row in rows))

    def close(self) -> None:
        pass


# Parquet types of the columns that are not text.
_PARQUET_TYPES = {
    "telegram": "int64",
    "rssi_dbm": "float64",
    "device_type_code": "int16",
    "record_index": "int32",
    "storage_number": "int64",
    "tariff": "int32",
    "subunit": "int32",
    "value_number": "float64",
}
# Rows per row group: large enough for readers, small enough to bound the memory of a run.
PARQUET_ROW_GROUP = 65536
PARQUET_MISSING = '--format parquet needs pyarrow: pip install pyarrow (or the extra: pip install "vovudiza[parquet]")'


class ParquetUnavailable(ImportError):
    """pyarrow is not installed."""


class ParquetWriter:
    """The record table's rows as one Parquet file; ids and texts stay strings."""

    def __init__(self, stream: Any) -> None:
        try:
            import pyarrow as pa
            import pyarrow.parquet as pq
        except ImportError:
            raise ParquetUnavailable(PARQUET_MISSING) from None
        self._pa = pa
        self._schema = pa.schema([(name, getattr(pa, _PARQUET_TYPES.get(name, "string"))()) for name in COLUMNS])
        self._writer = pq.ParquetWriter(stream, self._schema)
        self._rows: list[Row] = []

    def write(self, rows: Iterable[Row]) -> None:
        self._rows.extend(rows)
        if len(self._rows) >= PARQUET_ROW_GROUP:
            self._flush()

    def write_native(self, head: tuple[Any, ...], rows: list[tuple[Any, ...]]) -> None:
        self.write(_native_rows(head, rows))

    def _flush(self) -> None:
        if not self._rows:
            return
        rows, self._rows = self._rows, []
        columns = [[row.get(name) for row in rows] for name in COLUMNS]
        batch = self._pa.record_batch(
            [self._pa.array(values, type=field.type) for values, field in zip(columns, self._schema)],
            schema=self._schema,
        )
        self._writer.write_batch(batch)

    def close(self) -> None:
        self._flush()
        self._writer.close()
