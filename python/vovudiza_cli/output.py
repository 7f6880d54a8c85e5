"""Writers that keep the output of many telegrams one usable file or stream.

Over one telegram argument every format prints what `vovudiza.render` gives. Over files,
standard input or several arguments: csv is one record table with one header, json one
array, xml one document under one declaration, yaml a stream of documents each opened by
'---', jsonl one compact document per line, and readings one flat JSON object of named readings per
line (with the receiver's time-stamp when the line has one). The other formats are views for people and
are separated by a blank line.
"""

from __future__ import annotations

import json
import re
from typing import IO, Any

import vovudiza_decoder

from .inputs import Telegram
from .record_table import ParquetWriter, RecordTableWriter, RowWriter, document_rows, error_rows

# A Mermaid label holding a C0 control (NUL, BEL, a bare CR) stops the diagram tool that reads it.
_MERMAID_CONTROLS = {code: "\ufffd" for code in range(0x20) if code not in (0x09, 0x0A)}

# C0 and C1 controls except the line feed, plus the bidirectional overrides that can make
# a terminal show text in another order than it has: nothing from a telegram may steer it.
_UNSAFE_FOR_TERMINAL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")

XML_DECLARATION = '<?xml version="1.0" encoding="ISO-8859-1"?>'
XML_COLLECTION = "Telegrams"


def terminal_safe(text: str) -> str:
    return _UNSAFE_FOR_TERMINAL.sub(
        lambda m: f"\\x{ord(m.group()):02x}" if ord(m.group()) < 0x100 else f"\\u{ord(m.group()):04x}", text
    )


class Target:
    """The output stream: text for a terminal, else bytes in the format's own encoding."""

    def __init__(self, text_stream: IO[str], binary_stream: IO[bytes] | None, terminal: bool, encoding: str) -> None:
        self.text_stream = text_stream
        self.binary_stream = binary_stream
        self.terminal = terminal
        # XML is written as its declaration says; what Latin-1 lacks becomes a character reference.
        self.encoding, self.errors = (encoding, "xmlcharrefreplace") if encoding != "utf-8" else ("utf-8", "strict")

    def write(self, text: str) -> None:
        if self.terminal or self.binary_stream is None:
            self.text_stream.write(terminal_safe(text) if self.terminal else text)
        else:
            self.binary_stream.write(text.encode(self.encoding, self.errors))

    def flush(self) -> None:
        self.text_stream.flush()
        if self.binary_stream is not None:
            self.binary_stream.flush()


def _ended(text: str) -> str:
    return text if text.endswith("\n") else text + "\n"


def _with_source(document: dict[str, Any], telegram: Telegram) -> dict[str, Any]:
    source: dict[str, Any] = {"file": telegram.file_text, "line": telegram.line}
    source.update((name, value) for name, value in telegram.metadata().items() if value is not None)
    return {**document, "source": source}


def _with_metadata(document: dict[str, Any], telegram: Telegram) -> dict[str, Any]:
    """The document with the receiver's metadata of its line as members, when the line has any."""
    if telegram.received_at is None and telegram.rssi_dbm is None and telegram.receiver is None:
        return document
    return {**document, **{name: value for name, value in telegram.metadata().items() if value is not None}}


class Sink:
    """Receives each telegram's result in input order; `close` ends the file."""

    needs_text = True  # whether the rendered text is needed, not only the document

    def __init__(self, target: Target, with_source: bool) -> None:
        self.target = target
        self.with_source = with_source
        self.count = 0

    def document(self, number: int, telegram: Telegram, document: dict[str, Any], text: str | None) -> None:
        self.target.write(self._text(telegram, document, text))
        self.count += 1

    def error(
        self, number: int, telegram: Telegram, code: str, message: str, identity: dict[str, Any] | None = None
    ) -> None:
        pass

    def close(self) -> None:
        pass

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        raise NotImplementedError


class Jsonl(Sink):
    needs_text = False

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        document = _with_source(document, telegram) if self.with_source else _with_metadata(document, telegram)
        return json.dumps(document, separators=(",", ":"), ensure_ascii=False) + "\n"


class Readings(Sink):
    """One flat object of named readings per telegram and line, as a broker or dashboard takes it."""

    needs_text = False

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        readings = vovudiza_decoder.readings(document)
        # The receiver's time of the line, when the line has one (the daemons' "timestamp").
        if telegram.received_at is not None:
            readings = {"timestamp": telegram.received_at, **readings}
        if telegram.rssi_dbm is not None:
            readings = {**readings, "rssi_dbm": telegram.rssi_dbm}
        return json.dumps(readings, separators=(",", ":"), ensure_ascii=False) + "\n"


class Rendered(Sink):
    """What render gives, one after another: a blank line between views meant for reading."""

    def __init__(self, target: Target, with_source: bool, joined: bool, mermaid: bool = False) -> None:
        super().__init__(target, with_source)
        self.joined = joined
        self.mermaid = mermaid

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        assert text is not None
        if self.mermaid:
            text = text.translate(_MERMAID_CONTROLS)
        return ("\n" if self.count and not self.joined else "") + _ended(text)


class JsonArray(Sink):
    def __init__(self, target: Target, with_source: bool) -> None:
        super().__init__(target, with_source)
        self.needs_text = not with_source
        target.write("[")

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        if self.with_source or text is None:
            text = json.dumps(_with_source(document, telegram), indent=2, ensure_ascii=False)
        return ("," if self.count else "") + "\n" + text.rstrip("\n")

    def close(self) -> None:
        self.target.write("\n]\n" if self.count else "]\n")


class YamlStream(Sink):
    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        assert text is not None
        return _ended(text if text.startswith("---") else "---\n" + text)


class XmlDocument(Sink):
    def __init__(self, target: Target, with_source: bool) -> None:
        super().__init__(target, with_source)
        target.write(f"{XML_DECLARATION}\n<{XML_COLLECTION}>\n")

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        assert text is not None
        if text.startswith("<?xml"):
            text = text.split("\n", 1)[1] if "\n" in text else ""
        return _ended(text)

    def close(self) -> None:
        self.target.write(f"</{XML_COLLECTION}>\n")


class RecordTable(Sink):
    needs_text = False

    def __init__(self, target: Target, with_source: bool, keep_untrusted: bool = False) -> None:
        super().__init__(target, with_source)
        self.keep_untrusted = keep_untrusted
        self.table: RowWriter = RecordTableWriter(_TargetText(target))

    def document(self, number: int, telegram: Telegram, document: dict[str, Any], text: str | None) -> None:
        self.table.write(document_rows(number, telegram.source, document, self.keep_untrusted, telegram.metadata()))
        self.count += 1

    def error(
        self, number: int, telegram: Telegram, code: str, message: str, identity: dict[str, Any] | None = None
    ) -> None:
        # Nothing vanishes from the table: a failed telegram is a row with its error.
        self.table.write(error_rows(number, telegram.source, code, message, telegram.metadata(), identity))

    def table_rows(self, number: int, telegram: Telegram, rows: list[tuple[Any, ...]]) -> None:
        """Rows of the native record table of one telegram, numbered and sourced for this run."""
        head = (number, telegram.source, telegram.received_at, telegram.rssi_dbm, telegram.receiver)
        self.table.write_native(head, rows)
        self.count += 1

    def close(self) -> None:
        self.table.close()


class ParquetTable(RecordTable):
    """The record table as a Parquet file (pyarrow), written in row groups as rows come."""

    def __init__(self, target: Target, with_source: bool, keep_untrusted: bool = False) -> None:
        Sink.__init__(self, target, with_source)
        self.keep_untrusted = keep_untrusted
        assert target.binary_stream is not None
        self.table = ParquetWriter(target.binary_stream)


class _TargetText:
    """The `write` the csv module needs, onto a Target."""

    def __init__(self, target: Target) -> None:
        self.target = target

    def write(self, text: str) -> int:
        self.target.write(text)
        return len(text)


def make_sink(fmt: str, target: Target, with_source: bool, collection: bool, keep_untrusted: bool = False) -> Sink:
    """The writer of a format; `collection` is False for one telegram argument (render's own text)."""
    if fmt == "parquet":
        return ParquetTable(target, with_source, keep_untrusted)
    if fmt == "jsonl":
        return Jsonl(target, with_source)
    if fmt == "readings":
        return Readings(target, with_source)
    if collection:
        if fmt == "csv":
            return RecordTable(target, with_source, keep_untrusted)
        if fmt == "json":
            return JsonArray(target, with_source)
        if fmt == "xml":
            return XmlDocument(target, with_source)
        if fmt == "yaml":
            return YamlStream(target, with_source)
    if fmt == "json" and with_source:
        return _SingleJsonWithSource(target, with_source)
    return Rendered(target, with_source, joined=fmt in ("annotated", "hexview"), mermaid=fmt == "mermaid")


class _SingleJsonWithSource(Sink):
    needs_text = False

    def _text(self, telegram: Telegram, document: dict[str, Any], text: str | None) -> str:
        return json.dumps(_with_source(document, telegram), indent=2, ensure_ascii=False) + "\n"


# Formats whose one-file form is built here; the help and the docs list them.
COLLECTION_FORMATS = ("csv", "json", "xml", "yaml")
SOURCE_FORMATS = ("jsonl", "json", "csv")
