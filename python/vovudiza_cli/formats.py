"""The output format names: the one list the command line, its help and its checks read."""

from __future__ import annotations

# The names `vovudiza.render` accepts, in the order the help lists them.
RENDER_FORMATS: tuple[str, ...] = (
    "table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text",
)
# Formats only the command line writes: one compact JSON document per line.
STREAM_FORMATS: tuple[str, ...] = ("jsonl",)
FORMATS: tuple[str, ...] = (*RENDER_FORMATS, *STREAM_FORMATS)
