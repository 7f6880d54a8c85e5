# Type information for the vovudiza_decoder extension module: the batch record table
# (and the Decoder beside it).

from collections.abc import Iterable, Mapping, Sequence
from typing import Final, Literal, SupportsIndex, final


# One telegram: hexadecimal text, or bytes-like: bytes, bytearray, memoryview, list of ints.
_Telegram = str | bytes | bytearray | memoryview | Sequence[int]
# A meter in a key table: its id text ("12345678"), or (id, manufacturer code) such as ("12345678", "KAM").
_Meter = str | tuple[str, str]
_Key = bytes | bytearray | memoryview | str

_ColumnName = Literal[
    "telegram", "meter_id", "manufacturer", "device_type", "device_type_code", "decode_state", "error_code",
    "error", "record_index", "function", "storage_number", "tariff", "subunit", "quantity", "value_kind",
    "value", "value_number", "unit",
]

# One row, in the order of COLUMN_NAMES.
RecordRow = tuple[
    int,  # telegram: position in the input, from 0
    str | None,  # meter_id
    str | None,  # manufacturer
    str | None,  # device_type
    int | None,  # device_type_code
    str,  # decode_state: "complete", "partial" or "failed"
    str | None,  # error_code: the KelvraError code of a failed telegram
    str | None,  # error: its message
    int | None,  # record_index
    str | None,  # function
    int | None,  # storage_number
    int | None,  # tariff
    int | None,  # subunit
    str | None,  # quantity: quantities joined with " / "
    str | None,  # value_kind
    str | None,  # value: exact text
    float | None,  # value_number: decimal and float values
    str | None,  # unit
]

COLUMN_NAMES: Final[tuple[_ColumnName, ...]]

@final
class RecordTable:
    """Decoded records, one row per record; read it with pyarrow.table(t), polars.DataFrame(t),
    duckdb, or as tuples with to_pylist()."""

    @property
    def column_names(self) -> tuple[_ColumnName, ...]: ...
    @property
    def num_rows(self) -> int: ...
    def __len__(self) -> int: ...
    def to_pylist(self) -> list[RecordRow]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...

def decode_table(
    telegrams: Iterable[_Telegram],
    *,
    key: _Key | None = None,
    keys: Mapping[_Meter, _Key] | None = None,
    include_enrichment: bool = True,
    threads: SupportsIndex | None = None,
) -> RecordTable: ...
