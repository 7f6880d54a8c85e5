"""Command line of vovudiza: decode M-Bus telegrams from arguments, files or standard input."""

from .cli import main

__all__ = ["main"]
