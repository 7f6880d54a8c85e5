"""Compact profiles: a Decoder turns a record whose VIFE marks a series into one record
per value; vovudiza.parse keeps the single record."""

import json
from pathlib import Path

from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
import vovudiza_decoder
from frames import h, wireless

VECTORS = json.loads((Path(__file__).parent / "data" / "vectors.json").read_text())
FHKV = VECTORS["fhkvdataiv"][0]
PROFILE_HEADER = "8D 04 EE 1F"


def decoder_doc(telegram, key=None):
    return vovudiza_decoder.Decoder().parse(telegram, key=key)


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


def series(doc, quantity):
    return [(r["storage_number"], r["value"]["value"]) for r in doc["records"] if quantity in r["quantities"]]


def test_heat_cost_allocator_history_gives_one_record_per_month():
    doc = decoder_doc(FHKV["telegram"], key=bytes.fromhex(FHKV["key"]))
    expected = FHKV["expected"]
    hca = [(s, v) for s, v in series(doc, "Dimensionless HCA") if s >= 9]
    dates = [(s, v) for s, v in series(doc, "Time point (date)") if s >= 9]
    assert hca == [(8 + n, str(expected[f"consumption_at_set_date_{n}_hca"])) for n in range(1, 15)]
    assert dates == [(8 + n, expected[f"consumption_at_set_date_{n}"]) for n in range(1, 15)]
    # The profile record itself is gone; each value is a record of its own.
    assert all(PROFILE_HEADER not in r["header_hex"] for r in doc["records"])
    assert all("CompactProfile" not in r["quantities"] for r in doc["records"])
    assert "application.compact_profile_invalid" not in codes(doc)
    # The readings carry the series too.
    readings = vovudiza_decoder.readings(doc)
    assert (readings["consumption_at_set_date_9_hca"], readings["target_9_date"]) == (22, "2019-11-30")
    assert (readings["consumption_at_set_date_22_hca"], readings["target_22_date"]) == (0, "2020-12-31")


def test_parse_keeps_the_profile_as_one_record():
    doc = vovudiza.parse(FHKV["telegram"], key=bytes.fromhex(FHKV["key"]))
    [profile] = [r for r in doc["records"] if r["header_hex"] == PROFILE_HEADER]
    assert profile["storage_number"] == 8


def profile_frame(profile, before=b"", marker=0x1F):
    """A cleartext frame (CI 0x78) with a date (storage 8), any record given and the profile."""
    header = h("82 04 6C 7F 2A") + bytes(before) + h("8D 04 EE") + bytes([marker])
    records = header + bytes([len(profile)]) + bytes(profile)
    return wireless(b"\x78" + records)


def test_annotated_views_show_the_profile_bytes_once():
    frame = profile_frame(h("72 FE 01 00 02 00"))
    decoder = vovudiza_decoder.Decoder()
    assert len(series(decoder.parse(frame), "Dimensionless HCA")) == 2
    # The views of the telegram's bytes are parse's: one profile record, its bytes once.
    for view in ("annotated", "annotated-text"):
        assert decoder.render(frame, view) == vovudiza.render(frame, view)
    assert vovudiza.render(frame, "annotated-text").count("06 72 FE 01 00 02 00") == 1


def test_slot_order_signs_and_day_spacing():
    # Absolute, signed, seconds spacing (no dates); an all-FF slot is skipped, not counted.
    doc = decoder_doc(profile_frame(h("01 02 05 FE 07")))
    assert series(doc, "Dimensionless HCA") == [(9, "7"), (10, "-2"), (11, "5")]
    doc = decoder_doc(profile_frame(h("01 02 05 FF 07")))
    assert series(doc, "Dimensionless HCA") == [(9, "7"), (11, "5")]
    doc = decoder_doc(profile_frame(h("71 07 05 06")))  # increments of 8 bits, every 7 days
    assert series(doc, "Dimensionless HCA") == [(9, "6"), (10, "5")]
    assert series(doc, "Time point (date)")[1:] == [(9, "2019-11-07"), (10, "2019-11-14")]


@given(st.binary(max_size=60), st.sampled_from([0x13, 0x1E, 0x1F]), st.booleans())
@settings(max_examples=400, deadline=None)
def test_random_profile_bytes_never_crash(profile, marker, with_base):
    base = h("83 04 6E 05 00 00") if with_base else b""
    doc = decoder_doc(profile_frame(profile, base, marker))
    assert isinstance(doc["records"], list)


def test_inverse_profile_adds_increments_to_the_base_value():
    # 0x13, increments of 8 bits, one month: 5 + 1, + 2 from storage 9 on, first slot first.
    doc = decoder_doc(profile_frame(h("71 FE 01 02"), h("83 04 6E 05 00 00"), marker=0x13))
    assert series(doc, "Dimensionless HCA") == [(8, "5"), (9, "6"), (10, "8")]
    assert series(doc, "Time point (date)")[1:] == [(9, "2019-11-30"), (10, "2019-12-31")]
    # Without the base value the profile stays one record, with the warning.
    doc = decoder_doc(profile_frame(h("71 FE 01 02"), marker=0x13))
    assert "application.compact_profile_invalid" in codes(doc)


def test_unreadable_profiles_keep_the_record_and_warn():
    cases = {
        "00": "the compact profile has no spacing control and spacing value",
        "72 FE 01": "the compact profile's values do not fill whole slots of its value width",
        "75 FE 01 02 03 04": "the compact profile's spacing control names a value coding other than a binary integer",
        "72 FE FF FF": "the compact profile holds no value",
    }
    for profile, message in cases.items():
        frame = profile_frame(h(profile))
        plain = vovudiza.parse(frame)
        doc = decoder_doc(frame)
        assert doc["records"] == plain["records"], profile
        [warning] = [d for d in doc["diagnostics"] if d["code"] == "application.compact_profile_invalid"]
        assert (warning["severity"], warning["message"]) == ("warning", message)
