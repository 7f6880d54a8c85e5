"""Decoding of one telegram with the right key: the one place the command line calls the module."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Any

import vovudiza

from .keys import KeyRing

# Diagnostics that make a decoded document a failure: the records are noise or unproven.
FAILING_CODES = ("security.key_mismatch", "security.authentication_failed")

# decryption_state values and the words the summary counts them under.
DECRYPTION_OUTCOMES = {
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
    """Decodes one telegram into its document and, when asked, the text of a render format."""

    def __init__(self, keys: KeyRing, include_enrichment: bool, render_format: str | None, width: int | None) -> None:
        self.keys = keys
        self.include_enrichment = include_enrichment
        self.render_format = render_format
        self.width = width

    def _key_and_probe(self, text: str) -> tuple[bytes | None, dict[str, Any] | None]:
        """The key for this telegram, and the keyless document when it is already the answer."""
        if not self.keys.needs_identity:
            return self.keys.default, None
        # A keyless parse is cheap and still shows who sent an encrypted telegram.
        probe = vovudiza.parse(text, include_enrichment=self.include_enrichment)
        if probe["security"]["payload_protection"] != "encrypted":
            return None, probe
        meter = probe["meter"]
        candidates = [meter["identity"]] if "identity" in meter else []
        candidates += meter.get("alternate_identities", [])
        key = self.keys.for_identities([(i.get("id"), i.get("manufacturer_code")) for i in candidates])
        return key, (probe if key is None else None)

    def decode(self, text: str, render: bool) -> Decoded:
        """Raises vovudiza.KelvraError for a telegram that cannot be decoded."""
        key, document = self._key_and_probe(text)
        if document is None:
            document = dict(vovudiza.parse(text, key=key, include_enrichment=self.include_enrichment))
        rendered = None
        if render and self.render_format is not None:
            rendered = vovudiza.render(text, self.render_format, key=key, width=self.width,
                                       include_enrichment=self.include_enrichment)
        return Decoded(document, rendered)


def failing_diagnostics(document: dict[str, Any]) -> list[dict[str, Any]]:
    return [d for d in document.get("diagnostics", ()) if d.get("code") in FAILING_CODES]


@dataclass
class Tally:
    """Counts of a run: by outcome, by diagnostic or error code, and of decryption outcomes."""

    telegrams: int = 0
    failed: int = 0  # what the exit status counts: errors, wrong keys, failed authentication
    outcomes: Counter[str] = field(default_factory=Counter)
    codes: Counter[str] = field(default_factory=Counter)
    decryption: Counter[str] = field(default_factory=Counter)

    def error(self, code: str) -> None:
        self.telegrams += 1
        self.failed += 1
        self.outcomes["failed"] += 1
        self.codes[code] += 1

    def document(self, document: dict[str, Any]) -> bool:
        """Counts a decoded document; True when it is a failure all the same."""
        self.telegrams += 1
        codes = {d.get("code", "") for d in document.get("diagnostics", ())}
        self.codes.update(codes)
        state = document.get("security", {}).get("decryption_state", "")
        if state in DECRYPTION_OUTCOMES:
            self.decryption[DECRYPTION_OUTCOMES[state]] += 1
        elif state and state != "not_applicable":
            self.decryption[state] += 1
        if "security.key_mismatch" in codes:
            outcome = "wrong key"
        elif "security.authentication_failed" in codes:
            outcome = "failed authentication"
        elif "security.key_missing" in codes:
            outcome = "key missing"
        else:
            outcome = str(document.get("decode_state", "complete"))
        self.outcomes[outcome] += 1
        failing = outcome in ("wrong key", "failed authentication")
        self.failed += failing
        return failing
