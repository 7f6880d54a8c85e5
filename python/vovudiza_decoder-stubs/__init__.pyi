# Type information for the vovudiza_decoder extension module: the stateful Decoder
# for receivers (and the batch table).

from collections.abc import Iterable, Mapping
from decimal import Decimal
from typing import Any, Final, Literal, NotRequired, SupportsIndex, TypedDict, final

from vovudiza import Document, Format, _Data

# A meter in a key table: "12345678" (8 decimal digits, or 8 hexadecimal digits, or fewer
# decimal digits, padded with zeros), or
# (meter id, manufacturer code) such as ("12345678", "KAM"), which wins over the id alone.
_Meter = str | tuple[str, str]

_ColumnName = Literal[
    "telegram",
    "meter_id",
    "manufacturer",
    "device_type",
    "device_type_code",
    "decode_state",
    "error_code",
    "error",
    "record_index",
    "function",
    "storage_number",
    "tariff",
    "subunit",
    "quantity",
    "value_kind",
    "value",
    "value_number",
    "unit",
    "reading",
    "decryption_state",
    "warnings",
]

# One row, in the order of COLUMN_NAMES.
RecordRow = tuple[
    int,  # telegram: position in the input, from 0
    str | None,  # meter_id
    str | None,  # manufacturer
    str | None,  # device_type
    int | None,  # device_type_code
    str,  # decode_state: "complete", "partial" or "failed"
    str | None,  # error_code: the KelvraError code of a failed telegram, or a wrong key's diagnostic code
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
    str | None,  # reading: the record's reading name, as readings() names it
    str | None,  # decryption_state: security.decryption_state; None for a failed telegram
    str | None,  # warnings: the codes of the telegram's warning diagnostics, joined with " "
]

COLUMN_NAMES: Final[tuple[_ColumnName, ...]]

# The bundled manufacturer payload formats a Decoder runs, by the name its
# manufacturer_payload member and diagnostic give ("prios", "compact5", ...).
PAYLOAD_FORMATS: Final[tuple[str, ...]]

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
    telegrams: Iterable[_Data],
    *,
    key: _Data | None = None,
    keys: Mapping[_Meter, _Data] | None = None,
    include_enrichment: bool = True,
    threads: SupportsIndex | None = None,
    decoder: Decoder | None = None,
    keep_untrusted: bool = False,
) -> RecordTable:
    """Decode many telegrams into one record table (through `decoder`'s state when given)."""

@final
class BatchReader:
    """Record batches decoded as they are read, from an iterable of any length: iterate
    for one RecordTable per batch, or read it as an Arrow C stream
    (pyarrow.RecordBatchReader.from_stream, polars, DuckDB). Read it once."""

    @property
    def telegrams_read(self) -> int:
        """Telegrams decoded so far."""
    @property
    def rows_read(self) -> int:
        """Rows decoded so far."""
    def __iter__(self) -> BatchReader: ...
    def __next__(self) -> RecordTable: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...

def decode_batches(
    telegrams: Iterable[_Data],
    *,
    batch_rows: int = 65536,
    key: _Data | None = None,
    keys: Mapping[_Meter, _Data] | None = None,
    include_enrichment: bool = True,
    threads: SupportsIndex | None = None,
    decoder: Decoder | None = None,
    keep_untrusted: bool = False,
) -> BatchReader:
    """decode_table's rows in batches of about batch_rows rows, taking telegrams only as batches are read."""

class MeterCounters(TypedDict):
    """What a meter's checked telegrams proved so far; JSON-serialisable."""

    meter_id: str
    manufacturer: str | None
    version: int | None
    device_type_code: int | None
    trust: Literal["authenticated", "verified"]
    message_counter: int | None
    session_number: int | None

class LearnedFormat(TypedDict):
    """One record format a Decoder learned from a full frame; JSON-serialisable."""

    meter_id: str
    manufacturer: str | None
    version: int | None
    device_type_code: int | None
    signature: str
    headers: str
    # What the teaching frame proved; absent (files from before): "authenticated".
    trust: NotRequired[Literal["authenticated", "verified", "none"]]

class Decoder:
    """A stateful decoder for receivers: keys per meter, compact frames, duplicates.

    Thread-safe; memory is bounded by ``max_meters`` (least recently seen dropped).
    """

    def __new__(
        cls,
        keys: Mapping[_Meter, _Data] | None = None,
        *,
        include_enrichment: bool = True,
        max_meters: int = 10000,
        duplicate_window: int = 8,
        formats: Iterable[LearnedFormat] | None = None,
        default_key: _Data | None = None,
        withhold_suspect: bool = True,
        counters: Iterable[MeterCounters] | None = None,
        prios_keys: Iterable[_Data] | None = None,
        known_formats: bool = True,
    ) -> Decoder:
        """prios_keys: the 8-byte keys tried for a Diehl PRIOS meter without a key of its own;
        None gives the two keys Diehl publishes, () turns them off."""
    def parse(self, data: _Data, *, key: _Data | None = None, include_enrichment: bool | None = None) -> Document:
        """Parse a frame as vovudiza.parse does, with what this Decoder remembers."""
    def render(
        self,
        data: _Data,
        format: Format = "json",
        *,
        key: _Data | None = None,
        width: SupportsIndex | None = None,
        include_enrichment: bool | None = None,
    ) -> str:
        """Render a frame as vovudiza.render does, with what this Decoder remembers."""
    def decode_table(
        self,
        telegrams: Iterable[_Data],
        *,
        key: _Data | None = None,
        include_enrichment: bool | None = None,
        keep_untrusted: bool = False,
    ) -> RecordTable:
        """decode_table through this Decoder: in order, with its keys and learned formats."""
    def set_key(self, meter: _Meter, key: _Data) -> None:
        """Set a meter's key."""
    def remove_key(self, meter: _Meter) -> bool:
        """Remove a meter's key; True when there was one."""
    def formats(self) -> list[LearnedFormat]:
        """The learned record formats, for Decoder(formats=...) after a restart."""
    def counters(self) -> list[MeterCounters]:
        """What each meter's checked telegrams proved, for Decoder(counters=...) after a restart."""
    @property
    def max_meters(self) -> int: ...
    @property
    def duplicate_window(self) -> int: ...
    @property
    def meter_count(self) -> int:
        """Meters remembered now."""

# The unit words a reading name of a standard record ends with (docs/readings.md); texts
# (fabrication_no, model_version, ...) and error_flags have none.
ReadingUnit = Literal[
    "m3",
    "ft3",
    "gal",
    "kwh",
    "gj",
    "mcal",
    "btu",
    "kvarh",
    "kvah",
    "kw",
    "gjh",
    "kvar",
    "kva",
    "m3h",
    "kg",
    "kgh",
    "c",
    "f",
    "k",
    "bar",
    "hca",
    "h",
    "s",
    "v",
    "a",
    "hz",
    "rh",
    "date",
    "datetime",
]

# One row of READING_NAMES: (quantity, direction, record unit, name at storage 0, name at
# storage n >= 1, name during error, unit word, factor from the record's unit).
ReadingNameRow = tuple[str, Literal["any", "forward", "backward"], str, str, str, str, str, str]
READING_NAMES: Final[tuple[ReadingNameRow, ...]]

class ReadingsHead(TypedDict):
    """The members every readings() mapping starts with; the named readings follow."""

    meter_id: str | None
    manufacturer: str | None
    device_type: str | None

# A reading's value: int or float for numbers (decimal.Decimal with exact=True), str for
# dates ("2024-03-31"), date-times ("2024-03-31T12:30") and texts, None without a value.
ReadingValue = int | float | Decimal | str | None

def readings(document: Mapping[str, Any], *, exact: bool = False) -> dict[str, ReadingValue]:
    """The named readings of a canonical document as one flat dict (see ReadingsHead)."""

def record_reading_names(document: Mapping[str, Any]) -> list[str | None]:
    """The reading name of each of the document's records, in order; None without a reading."""
