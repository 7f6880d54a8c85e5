"""Properties that hold for any input bytes."""

import json

from hypothesis import assume, given, settings
from hypothesis import strategies as st

import vovudiza
from frames import crc16, wired_long, wireless

any_bytes = st.binary(min_size=1, max_size=300)


def outcome(function, *args, **kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except vovudiza.KelvraError as error:
        return ("error", str(error))


@settings(max_examples=150, deadline=None)
@given(any_bytes)
def test_parse_gives_a_document_or_a_coded_error(data):
    kind, result = outcome(vovudiza.parse, data)
    if kind == "ok":
        assert result["schema_version"] == 3
        warned = any(
            d["code"] in ("application.partial", "application.record_partial", "security.key_missing")
            for d in result["diagnostics"]
        )
        assert result["decode_state"] == ("partial" if warned else "complete")
    else:
        assert result.startswith("[frame.invalid] ")


@settings(max_examples=150, deadline=None)
@given(any_bytes)
def test_hex_text_and_bytes_decode_alike(data):
    assert outcome(vovudiza.parse, data) == outcome(vovudiza.parse, data.hex(" "))
    assert outcome(vovudiza.parse_records, data) == outcome(vovudiza.parse_records, data.hex().upper())


@settings(max_examples=150, deadline=None)
@given(any_bytes)
def test_record_functions_agree(data):
    kind, native = outcome(vovudiza.parse_records, data)
    text_kind, text = outcome(vovudiza.parse_application_layer, data.hex())
    assert kind == text_kind
    assert native == (json.loads(text) if kind == "ok" else text)


@settings(max_examples=100, deadline=None)
@given(
    st.binary(min_size=0, max_size=240),
    st.sampled_from(["78", "7A 01 00 00 00", "72 78 56 34 12 2D 2C 01 07 01 00 00 00"]),
)
def test_framed_records_match_bare_records(records, header):
    # Records inside a cleartext frame decode exactly as the bare run does,
    # up to the point where the bare run fails.
    payload = bytes.fromhex(header) + records
    for frame in (wired_long(payload), wireless(payload)):
        if frame[0] != 0x68 and crc16(frame[:-2]) == int.from_bytes(frame[-2:], "big"):
            continue  # the last two bytes happen to be a CRC: the frame reads as format B
        doc = vovudiza.parse(frame)
        kind, bare = outcome(vovudiza.parse_records, records) if records else ("ok", [])
        if kind == "ok":
            assert doc["records"] == bare
            assert not any(d["code"] == "application.record_partial" for d in doc["diagnostics"])
        else:
            partial = [d for d in doc["diagnostics"] if d["code"] == "application.record_partial"]
            assert len(partial) == 1
            assert f"offset {partial[0]['offset_start']}: {partial[0]['message']}" in bare


@settings(max_examples=100, deadline=None)
@given(any_bytes, st.binary(min_size=16, max_size=16))
def test_any_key_never_breaks_decoding(data, key):
    assume(key not in data)  # a frame may of course carry the key's bytes itself
    kind, result = outcome(vovudiza.parse, data, key=key)
    if kind == "ok":
        assert result["security"]["key_supplied"] is True
        assert key.hex().upper() not in json.dumps(result)
    else:
        assert key.hex().upper() not in result and key.hex() not in result
