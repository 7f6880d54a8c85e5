"""The output format names: the one list the command line, its help and its checks read."""

from __future__ import annotations

from typing import Literal, get_args

# The names `vovudiza.render` accepts, in the order the help lists them (the stubs' Format).
RenderFormat = Literal["table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text"]
RENDER_FORMATS: tuple[RenderFormat, ...] = get_args(RenderFormat)
# Formats only the command line writes: one compact JSON document per line, or one flat
# object of named readings per line (vovudiza_decoder.readings).
STREAM_FORMATS: tuple[str, ...] = ("jsonl", "readings")
# Binary table files, written with -o FILE only.
FILE_FORMATS: tuple[str, ...] = ("parquet",)
FORMATS: tuple[str, ...] = (*RENDER_FORMATS, *STREAM_FORMATS, *FILE_FORMATS)


def render_format(name: str) -> RenderFormat | None:
    """The name as a render format, or None for a format render does not write."""
    for known in RENDER_FORMATS:
        if known == name:
            return known
    return None
