"""Decoding of one telegram with the right key: the one place the command line calls the module."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Any, cast

import vovudiza_decoder

from .formats import RenderFormat
from .keys import KeyRing

# Diagnostics that make a decoded document a failure: the records are noise or unproven.
FAILING_CODES = ("security.key_mismatch", "security.authentication_failed", "security.downgraded", "security.replayed")

# decryption_state values and the words the summary counts them under.
# "authenticated": an AFL MAC proved the message; "verified": a check value confirmed the key only.
DECRYPTION_OUTCOMES = {
    "decrypted_authenticated": "authenticated",
    "authenticated": "authenticated",
    "decrypted_verified": "verified",
    "authentication_failed": "failed",
    "decrypted_unverified": "unverified",
    "already_decrypted": "already decrypted",
    "key_missing": "key missing",
}


@dataclass
class Decoded:
    document: dict[str, Any]
    text: str | None  # the rendered text, when the format needs one


class TelegramDecoder:
    """Decodes one telegram into its document and, when asked, the text of a render format.

    Every telegram of a run goes through one vovudiza_decoder.Decoder, so that compact
    frames decode after their meter's full frame, across files and standard input.
    """

    def __init__(
        self,
        keys: KeyRing,
        include_enrichment: bool,
        render_format: RenderFormat | None,
        width: int | None,
        formats: list[Any] | None = None,
    ) -> None:
        self.include_enrichment = include_enrichment
        self.has_keys = keys.table is not None or keys.default is not None
        self.render_format = render_format
        self.width = width
        # One key path: with a key table the Decoder picks each meter's key, the default key
        # for meters the table does not name; without one the default key is every
        # telegram's key argument.
        table = keys.table.as_mapping() if keys.table is not None else None
        self.key = keys.default if table is None else None
        # A telegram may be decoded twice (its document, then its text): no duplicate marks.
        self.state = vovudiza_decoder.Decoder(
            table,
            include_enrichment=include_enrichment,
            duplicate_window=0,
            formats=formats,
            default_key=keys.default if table is not None else None,
        )

    def formats(self) -> list[Any]:
        """What the run learned, for --formats."""
        return list(self.state.formats())

    def table(self, texts: list[str], keep_untrusted: bool) -> Any:
        """The record table of a batch, decoded natively through the run's Decoder, in order."""
        return self.state.decode_table(texts, key=self.key, keep_untrusted=keep_untrusted)

    def decode(self, text: str, render: bool) -> Decoded:
        """Raises vovudiza.KelvraError for a telegram that cannot be decoded."""
        document = cast(dict[str, Any], self.state.parse(text, key=self.key))
        rendered = None
        if render and self.render_format is not None:
            rendered = self.state.render(text, self.render_format, key=self.key, width=self.width)
        return Decoded(document, rendered)


def failing_diagnostics(document: dict[str, Any]) -> list[dict[str, Any]]:
    return [d for d in document.get("diagnostics", ()) if d.get("code") in FAILING_CODES]


# What --fail-on names: the ways a telegram can fail, and the default.
FAIL_CATEGORIES = ("wrong-key", "authentication", "untrusted", "undecodable", "junk", "key-missing", "partial")
DEFAULT_FAIL_ON = ("wrong-key", "authentication", "untrusted", "undecodable")


def error_category(code: str) -> str:
    """junk: a line that is not a hexadecimal telegram at all; undecodable: a telegram that fails."""
    return "junk" if code.startswith("input.") else "undecodable"


def _meter_name(document: dict[str, Any]) -> str:
    identity = document.get("meter", {}).get("identity", {})
    name = identity.get("id") or "unknown id"
    maker = identity.get("manufacturer_code")
    return f"{name} {maker}" if maker else name


@dataclass
class Tally:
    """Counts of a run: by outcome, by diagnostic or error code, and of decryption outcomes."""

    telegrams: int = 0
    failed: int = 0  # errors, wrong keys and failed authentication, as the summary counts them
    outcomes: Counter[str] = field(default_factory=Counter)
    codes: Counter[str] = field(default_factory=Counter)
    decryption: Counter[str] = field(default_factory=Counter)
    # Telegrams by --fail-on category, and the meters ("12345678 KAM") with a wrong key or failed MAC.
    categories: Counter[str] = field(default_factory=Counter)
    wrong_key_meters: Counter[str] = field(default_factory=Counter)
    authentication_failed_meters: Counter[str] = field(default_factory=Counter)
    unreadable: int = 0  # sources that could not be read: always a failure of the run

    def error(self, code: str) -> None:
        self.telegrams += 1
        self.failed += 1
        self.outcomes["failed"] += 1
        self.codes[code] += 1
        self.categories[error_category(code)] += 1

    def fails(self, fail_on: tuple[str, ...]) -> bool:
        """Whether a telegram failed in a way --fail-on names."""
        return bool(self.unreadable) or any(self.categories[category] for category in fail_on)

    def document(self, document: dict[str, Any]) -> bool:
        """Counts a decoded document; True when it is a failure all the same."""
        codes = {d.get("code", "") for d in document.get("diagnostics", ())}
        state = document.get("security", {}).get("decryption_state", "")
        return self._count(codes, state, str(document.get("decode_state", "complete")), _meter_name(document))

    def row(self, row: dict[str, Any]) -> bool:
        """Counts a decoded telegram from its first record-table row (its warning codes only)."""
        codes = set((row.get("warnings") or "").split())
        meter = row.get("meter_id") or "unknown id"
        if row.get("manufacturer"):
            meter += f" {row['manufacturer']}"
        state = row.get("decryption_state") or ""
        if state == "key_missing":
            codes.add("security.key_missing")
        return self._count(codes, state, str(row.get("decode_state") or "complete"), meter)

    def _count(self, codes: set[str], state: str, decode_state: str, meter: str) -> bool:
        self.telegrams += 1
        self.codes.update(codes)
        if state in DECRYPTION_OUTCOMES:
            self.decryption[DECRYPTION_OUTCOMES[state]] += 1
        elif state and state != "not_applicable":
            self.decryption[state] += 1
        if "security.key_mismatch" in codes:
            outcome = "wrong key"
        elif "security.authentication_failed" in codes:
            outcome = "failed authentication"
        elif "security.downgraded" in codes or "security.replayed" in codes:
            outcome = "untrusted"
        elif "security.key_missing" in codes:
            outcome = "key missing"
        else:
            outcome = decode_state
        self.outcomes[outcome] += 1
        category = {
            "wrong key": "wrong-key",
            "failed authentication": "authentication",
            "untrusted": "untrusted",
            "key missing": "key-missing",
            "partial": "partial",
        }.get(outcome)
        if category is not None:
            self.categories[category] += 1
        if outcome == "wrong key":
            self.wrong_key_meters[meter] += 1
        elif outcome == "failed authentication":
            self.authentication_failed_meters[meter] += 1
        failing = outcome in ("wrong key", "failed authentication", "untrusted")
        self.failed += failing
        return failing
