"""Command line of vovudiza: decode M-Bus telegrams from arguments, files or standard input.

Its readers are public, for scripts that want the same input as the command line:
`read_lines` yields the telegrams of a receiver's log with their metadata, and
`read_key_table` reads a key table as `--keys` does.
"""

from .cli import main
from .inputs import Telegram, read_lines
from .keys import KeySourceError, KeyTable, KeyTableProblem, read_key_table

__all__ = ["KeySourceError", "KeyTable", "KeyTableProblem", "Telegram", "main", "read_key_table", "read_lines"]
