#!/usr/bin/env python3
"""Writes docs/formats.md: one telegram shown in every output format, as the code renders it.

Run it after changing a renderer: `python3 tools/gen_format_docs.py` (with vovudiza installed).
`--check` only compares and exits 1 when the file is out of date; tests/test_docs.py does the same.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import vovudiza
import vovudiza_decoder

OUTPUT = Path(__file__).resolve().parent.parent / "docs" / "formats.md"

# A cold water meter sending over wireless M-Bus, short transport header, cleartext:
# volume now, volume at the last due date, that date, and the error flags.
TELEGRAM = "23442D2C785634121B167A2A000000041340E20100441310D70100426C1F3302FD170000"
TABLE_WIDTH = 80

# (format, what it is for); "hexview" is another name of "annotated" and is not repeated.
FORMATS = [
    (
        "table",
        f"For people at a terminal: the default of the command line there. Shown at width {TABLE_WIDTH}; "
        "the layout adapts to the width (one table per record below 72 columns, four columns from 72, "
        "six from 100).",
    ),
    ("json", "The decoded document (see document.md) as indented JSON, the same content `parse` returns."),
    (
        "jsonl",
        "Command line only: the same document as compact JSON on one line per telegram, the default when "
        'the output is not a terminal. Made with `json.dumps(parse(telegram), separators=(",", ":"), '
        "ensure_ascii=False)`.",
    ),
    (
        "readings",
        "Command line only: one flat JSON object of named readings per telegram and line, with "
        "`timestamp` first when the input line starts with the receiver's time-stamp (docs/readings.md). "
        'Made with `json.dumps(vovudiza_decoder.readings(parse(telegram)), separators=(",", ":"), '
        "ensure_ascii=False)`.",
    ),
    ("yaml", "The same document as YAML."),
    (
        "csv",
        "One row under a header row, for spreadsheets: fixed columns, then eleven columns per record. "
        "The command line prints the header once for a run of telegrams with the same columns.",
    ),
    ("mermaid", "A flowchart of the telegram for Mermaid diagrams."),
    ("xml", "The legacy XML form, for programs that read it."),
    ("annotated", "Every byte range of the frame with what it means, as JSON (`hexview` is another name)."),
    ("annotated-text", "The same annotation as plain text, one line per byte range."),
]

NOT_BUILT = "not built yet"


def render(fmt: str) -> str | None:
    """The text of one format, or None while its renderer has not landed."""
    if fmt == "jsonl":
        return json.dumps(vovudiza.parse(TELEGRAM), separators=(",", ":"), ensure_ascii=False)
    if fmt == "readings":
        readings = vovudiza_decoder.readings(vovudiza.parse(TELEGRAM))
        return json.dumps(readings, separators=(",", ":"), ensure_ascii=False)
    try:
        text = vovudiza.render(TELEGRAM, fmt, width=TABLE_WIDTH if fmt == "table" else None)
    except vovudiza.KelvraError as error:
        if NOT_BUILT in str(error):
            return None
        raise
    return text or None


def missing_formats() -> list[str]:
    return [fmt for fmt, _ in FORMATS if render(fmt) is None]


def _fence(fmt: str) -> str:
    return {
        "json": "json",
        "jsonl": "json",
        "readings": "json",
        "annotated": "json",
        "yaml": "yaml",
        "xml": "xml",
        "mermaid": "mermaid",
        "csv": "csv",
    }.get(fmt, "text")


def generate() -> str:
    parts = [
        "# Output formats",
        "",
        "<!-- Written by tools/gen_format_docs.py from the code; do not edit by hand. -->",
        "",
        "One telegram in every output format: a wireless cold water meter (manufacturer KAM, meter",
        "12345678) reporting its volume, the volume at the last due date, that date and its error flags.",
        "",
        "```sh",
        f"vovudiza --format FORMAT {TELEGRAM}",
        "```",
        "",
        'In Python: `vovudiza.render(telegram, "FORMAT")` (and `vovudiza.parse(telegram)` for the',
        "document as dicts).",
    ]
    for fmt, purpose in FORMATS:
        text = render(fmt)
        if text is None:
            continue
        fence = "````" if "```" in text else "```"
        parts += ["", f"## {fmt}", "", purpose, "", fence + _fence(fmt), text.rstrip("\n"), fence]
    return "\n".join(parts) + "\n"


def main(argv: list[str]) -> int:
    text = generate()
    if "--check" in argv:
        if not OUTPUT.exists() or OUTPUT.read_text(encoding="utf-8") != text:
            print(f"{OUTPUT} is out of date; run tools/gen_format_docs.py", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    missing = missing_formats()
    if missing:
        print(f"left out, renderer not built yet: {', '.join(missing)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
