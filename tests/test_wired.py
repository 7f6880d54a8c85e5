"""Wired link-layer frames: single character, short, long and control."""

import pytest

import vovudiza
from vovudiza import KelvraError

WIRELESS_VERDICT = "WirelessFrameError"


@pytest.mark.parametrize(
    "text, kind, function, address",
    [
        ("E5", "single_character", None, None),
        ("E5 00 11 22", "single_character", None, None),
        ("10 5B FE 59 16", "short", "REQ_UD2 (FCB: false)", "Broadcast (Reply Required: true)"),
        ("10 7B 05 80 16", "short", "REQ_UD2 (FCB: true)", "Primary (5)"),
        ("10 40 00 40 16", "short", "SND_NKE (PRM: false)", "Uninitalized"),
        ("10 5A FD 57 16", "short", "REQ_UD1 (FCB: false)", "Secondary"),
        ("10 7A FF 79 16", "short", "REQ_UD1 (FCB: true)", "Broadcast (Reply Required: false)"),
        ("10 44 FC 40 16", "short", "SND_NR", "Primary (252)"),
        ("10 08 01 09 16", "short", "RSP_UD (ACD: false, DFC: false)", "Primary (1)"),
        ("10 18 01 19 16", "short", "RSP_UD (ACD: false, DFC: true)", "Primary (1)"),
        ("10 28 01 29 16", "short", "RSP_UD (ACD: true, DFC: false)", "Primary (1)"),
        ("10 38 01 39 16", "short", "RSP_UD (ACD: true, DFC: true)", "Primary (1)"),
        ("10 73 01 74 16", "short", "SND_UD (FCB: true)", "Primary (1)"),
        ("68 03 03 68 53 FE 50 A1 16", "control", "SND_UD (FCB: false)", "Broadcast (Reply Required: true)"),
        ("68 03 03 68 73 FE 50 C1 16", "long", "SND_UD (FCB: true)", "Broadcast (Reply Required: true)"),
        ("68 03 03 00 53 FE 50 A1 16", "control", "SND_UD (FCB: false)", "Broadcast (Reply Required: true)"),
        ("68 02 02 68 08 05 0D 16", "long", "RSP_UD (ACD: false, DFC: false)", "Primary (5)"),
    ],
)
def test_accepted_frames(text, kind, function, address):
    doc = vovudiza.parse(text)
    expected = {"kind": kind}
    if function:
        expected["function"] = function
    if address:
        expected["address"] = address
    assert doc["protocol"] == "wired"
    assert doc["frame"] == expected


@pytest.mark.parametrize(
    "text, wired",
    [
        ("10 5B FE 58 16", "Wrong checksum, expected: 88, actual: 89"),
        ("10 5B FE 59 17", "Length mismatch"),
        ("10 5B FE 59 16 00", "Wrong checksum, expected: 22, actual: 178"),
        ("10 5C FE 5A 16", "Invalid function: 92"),
        ("68 03 04 68 53 FE 50 A1 16", "Wrong length indication"),
        ("68 03 03 68 53 FE 50 A1 17", "Invalid stop byte"),
        ("68 01 01 68 08 08 16", "Length mismatch"),
        ("68 01 01 68 09 09 16", "Invalid function: 9"),
        ("68 01 01 68 53 53 16", "Length mismatch"),
        ("69 00 00", "Invalid start byte"),
        ("00", "Length mismatch"),
        ("10", "Length mismatch"),
        ("68 00", "Length mismatch"),
        ("68 00 00", "Length mismatch"),
        ("68 00 00 68", "Length mismatch"),
        ("68 00 00 68 00", "Length mismatch"),
        ("68 05 05 68 08 05 00 0D 16", "Wrong length indication"),
    ],
)
def test_rejected_frames_report_both_grammars(text, wired):
    with pytest.raises(KelvraError) as info:
        vovudiza.parse(text)
    message = str(info.value)
    prefix = f"[frame.invalid] data is not a valid wired or wireless M-Bus frame (wired: {wired}; wireless: "
    assert message.startswith(prefix)
    assert message[len(prefix) :].startswith(WIRELESS_VERDICT + "(")
    assert message.endswith(")")


def test_short_and_single_frames_have_no_payload():
    for text in ("E5", "10 5B FE 59 16"):
        assert "payload_hex" not in vovudiza.parse(text)["raw"]


def test_control_frame_payload_gets_no_header_parse():
    doc = vovudiza.parse("68 03 03 68 53 FE 50 A1 16")
    assert doc["raw"]["payload_hex"] == "50"
    assert doc["transport"] == {}
    assert doc["diagnostics"] == []


def test_long_frame_with_empty_payload():
    doc = vovudiza.parse("68 02 02 68 08 05 0D 16")
    assert doc["raw"]["payload_hex"] == ""
    assert doc["diagnostics"][0]["code"] == "application.partial"
    assert doc["diagnostics"][0]["message"] == "Missing control information"
