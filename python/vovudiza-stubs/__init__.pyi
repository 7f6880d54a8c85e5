# Type information for the vovudiza extension module.
#
# The TypedDict classes below exist for type checkers only (the module returns plain
# dicts): import them under `if typing.TYPE_CHECKING:` or use them in quoted annotations.
# Members marked NotRequired are left out of a document when absent, never set to None.

from collections.abc import Sequence
from typing import Literal, NotRequired, SupportsIndex, TypedDict, type_check_only

__version__: str
__all__: list[str]

# Hexadecimal text, or bytes-like: bytes, bytearray, memoryview, array('B'), list of ints.
_Data = str | bytes | bytearray | memoryview | Sequence[int]

# The output format names of render(); a type checker rejects a misspelt one. For type
# checking only: import it under `if typing.TYPE_CHECKING:`.
Format = Literal["table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text"]

class KelvraError(ValueError):
    """A telegram or an argument the module cannot use (a ValueError).

    str(error) is "[code] message"; ``code`` holds the code alone. Every instance has a
    code: one the caller creates takes it from a leading "[code] " of its message, else "".
    """

    code: str
    """The error code, e.g. "frame.invalid"; the text between the brackets of the message."""

# --- record element -------------------------------------------------------------------

@type_check_only
class DateParts(TypedDict, total=False):
    """A date or date-time with unusable fields: numbers, or "every" / "invalid"."""

    day: int | str
    hour: int | str
    minute: int | str
    month: str  # "January" ... "December", or "invalid"
    second: int | str
    year: int | str

@type_check_only
class RecordValue(TypedDict):
    kind: Literal["none", "decimal", "float", "text", "date", "datetime", "manufacturer_specific"]
    # decimal: exact decimal text; float: a number or "nan" / "positive_infinity" /
    # "negative_infinity"; text: the text; date, datetime: ISO 8601 text or DateParts.
    value: NotRequired[str | float | DateParts]

@type_check_only
class RecordElement(TypedDict):
    index: int
    function: str
    storage_number: int
    tariff: int
    subunit: int
    quantities: list[str]
    value: RecordValue
    unit: NotRequired[str]
    data_coding: str
    header_hex: str
    data_hex: str

# --- canonical document ---------------------------------------------------------------

@type_check_only
class FrameSummary(TypedDict):
    kind: Literal["single_character", "short", "control", "long", "wireless"]
    function: NotRequired[str]
    address: NotRequired[str]
    control_field: NotRequired[str]

@type_check_only
class MeterIdentity(TypedDict):
    source: Literal["link.wireless", "tpl.long", "application.fixed", "application.manufacturer"]
    id: NotRequired[str]
    manufacturer_code: NotRequired[str]
    version: NotRequired[int]
    device_type: NotRequired[str]
    device_type_code: NotRequired[int]

@type_check_only
class MeterSection(TypedDict, total=False):
    identity: MeterIdentity
    alternate_identities: list[MeterIdentity]

@type_check_only
class AccessNumberEntry(TypedDict):
    source: Literal["tpl.long", "tpl.short", "application.fixed", "ell"]
    value: int

@type_check_only
class StatusEntry(TypedDict):
    source: Literal["tpl.long", "tpl.short", "application.fixed"]
    raw: str
    display: str

@type_check_only
class ConfigurationEntry(TypedDict):
    source: Literal["tpl.long", "tpl.short"]
    raw: str
    extension: NotRequired[str]
    key_derivation: NotRequired[int]
    key_id: NotRequired[int]

@type_check_only
class EllSection(TypedDict):
    communication_control: str
    access_number: int
    receiver_manufacturer: NotRequired[str]
    receiver_address: NotRequired[str]
    session_number: NotRequired[str]
    payload_crc: NotRequired[str]

@type_check_only
class AflSection(TypedDict):
    fragment_id: int
    more_fragments: bool
    authentication_type: str
    key_information: NotRequired[str]
    message_counter: NotRequired[int]
    message_length: NotRequired[int]
    mac_hex: NotRequired[str]

@type_check_only
class TransportSection(TypedDict, total=False):
    header_kind: Literal["long_tpl", "short_tpl", "none", "ell", "fixed", "application_reset", "afl"]
    access_numbers: list[AccessNumberEntry]
    statuses: list[StatusEntry]
    configuration: ConfigurationEntry
    ell: EllSection
    afl: AflSection

@type_check_only
class SecuritySection(TypedDict):
    payload_protection: Literal["encrypted", "cleartext"]
    mode: NotRequired[str]
    mode_code: NotRequired[int]
    decryption_state: Literal[
        "not_applicable",
        "key_missing",
        "decrypted_unverified",
        "decrypted_verified",
        "authentication_failed",
        "already_decrypted",
        "decrypted_authenticated",
        "authenticated",
    ]
    key_supplied: bool
    encrypted_payload_hex: NotRequired[str]
    decrypted_payload_hex: NotRequired[str]

@type_check_only
class RawSection(TypedDict):
    original_frame_hex: str
    normalized_frame_hex: str
    byte_length: int
    format_a_crc_stripped: bool
    payload_hex: NotRequired[str]

@type_check_only
class Diagnostic(TypedDict):
    severity: Literal["warning", "info"]
    code: str
    layer: Literal["link", "application", "security"]
    message: str
    offset_start: NotRequired[int]

@type_check_only
class CompactFrame(TypedDict):
    """A compact frame (CI 0x79) that a vovudiza_decoder.Decoder handled."""

    format_signature: str
    data_crc: str
    state: Literal["decoded", "unknown_format", "length_mismatch", "crc_mismatch"]
    format_hex: NotRequired[str]

@type_check_only
class ManufacturerReading(TypedDict):
    """One reading of a manufacturer-specific payload: exact texts, as a record's value."""

    kind: Literal["decimal", "text", "date", "datetime"]
    value: str

@type_check_only
class ManufacturerPayload(TypedDict):
    """Readings of a manufacturer-specific payload that a vovudiza_decoder.Decoder decoded."""

    format: str  # a name of vovudiza_decoder.PAYLOAD_FORMATS: "prios", "mkradio3", ...
    readings: dict[str, ManufacturerReading]  # "total_m3", "target_date", "status", ...

@type_check_only
class Enrichment(TypedDict):
    source: Literal["bundled_manufacturer_registry"]
    manufacturer_code: str
    manufacturer_name: str
    manufacturer_website: str
    manufacturer_description: str

@type_check_only
class Document(TypedDict):
    """The canonical document that parse() returns."""

    schema_version: int
    decode_state: Literal["complete", "partial"]
    protocol: Literal["wired", "wireless"]
    frame: FrameSummary
    meter: MeterSection
    transport: TransportSection
    security: SecuritySection
    records: list[RecordElement]
    compact_frame: NotRequired[CompactFrame]
    manufacturer_payload: NotRequired[ManufacturerPayload]
    raw: RawSection
    diagnostics: list[Diagnostic]
    enrichment: NotRequired[Enrichment]

# --- functions --------------------------------------------------------------------------

def parse(data: _Data, *, key: _Data | None = None, include_enrichment: bool = True) -> Document:
    """Parse a complete wired or wireless M-Bus frame into the canonical schema."""

def render(
    data: _Data,
    format: Format = "json",
    *,
    key: _Data | None = None,
    width: SupportsIndex | None = None,
    include_enrichment: bool = True,
) -> str:
    """Render a complete M-Bus frame in one of the canonical text formats.

    ``format`` is one of table, json, yaml, csv, mermaid, xml, annotated (also
    hexview) or annotated-text. ``width`` is the table's column budget (100 when
    None, at least 32).
    """

def parse_records(data: _Data) -> list[RecordElement]:
    """Parse application-layer data records into a native Python list."""

def parse_application_layer(data_record: str) -> str:
    """Legacy JSON-string API. Prefer :func:`parse_records` for native objects."""

def kelvra_parse(data: str, format: Format | str, key: str | None = None) -> str:
    """Compatibility rendering API. Prefer :func:`parse` or :func:`render`.

    Renders hexadecimal text with a table width of 100; ``data``, ``format`` and
    ``key`` must be strings.
    """
