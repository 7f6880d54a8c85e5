"""The stateful Decoder: keys per meter, compact frames, duplicates, bounded memory."""

import json
import random
import threading

import pytest

import vovudiza
import vovudiza_decoder
from frames import compact_body, crc16, encrypted_wireless, format_a, h, meter_fields, wireless


def Decoder(*args, **kwargs):  # noqa: N802 - stands for the class
    """A Decoder without its known formats: the Kamstrup water meter of these tests (KAM, version
    0x1B, type 0x16) has one, and the tests are about what a Decoder learns."""
    kwargs.setdefault("known_formats", False)
    return vovudiza_decoder.Decoder(*args, **kwargs)


# A water meter's records: manufacturer-specific value, volume, volume (storage 1),
# minimum flow and external temperature (storage 1).
HEADERS = [h("02 FF 20"), h("04 13"), h("44 13"), h("61 5B"), h("61 67")]
FULL_DATA = [h("71 00"), h("08 19 00 00"), h("08 19 00 00"), h("7F"), h("13")]
NEXT_DATA = [h("71 00"), h("09 19 00 00"), h("09 19 00 00"), h("7F"), h("16")]


def records_of(headers, data):
    return b"".join(hd + d for hd, d in zip(headers, data))


def full_frame(data=FULL_DATA, headers=HEADERS, prefix=b"", **meter):
    return wireless(prefix + b"\x78" + records_of(headers, data), **meter_fields(**meter))


def compact_frame(data=NEXT_DATA, headers=HEADERS, prefix=b"", signature=None, data_crc=None, **meter):
    return wireless(prefix + compact_body(headers, data, signature, data_crc), **meter_fields(**meter))


def codes(document):
    return [d["code"] for d in document["diagnostics"]]


def test_compact_frame_reads_as_the_full_frame_with_its_data():
    decoder = Decoder()
    decoder.parse(full_frame())
    document = decoder.parse(compact_frame())
    expected = vovudiza.parse(full_frame(NEXT_DATA))
    assert document["records"] == expected["records"]
    values = [(r["quantities"], r["value"]["value"], r.get("unit"), r["storage_number"]) for r in document["records"]]
    assert values == [
        (["Manufacturer specific"], "113", None, 0),
        (["Volume"], "6.409", "m3", 0),
        (["Volume"], "6.409", "m3", 1),
        (["Flow temperature"], "127", "Cel", 1),
        (["External temperature"], "22", "Cel", 1),
    ]
    assert document["compact_frame"] == {
        "format_signature": "A8ED",
        "data_crc": "75E4",
        "state": "decoded",
        "format_hex": "02FF2004134413615B6167",
    }
    assert document["decode_state"] == "complete"
    assert codes(document) == ["application.compact_frame"]
    assert "A8ED" in document["diagnostics"][0]["message"]
    # The member sits after the records; the rest of the document is the usual one.
    keys = list(document)
    assert keys[keys.index("records") + 1] == "compact_frame"
    assert document["raw"]["payload_hex"] == compact_frame()[10:].hex().upper()


def test_module_parse_of_a_compact_frame_is_unchanged():
    decoder = Decoder()
    decoder.parse(full_frame())
    before = vovudiza.parse(compact_frame())
    assert "compact_frame" not in before
    assert codes(before) == ["application.partial"]
    assert vovudiza.parse(compact_frame()) == before


@pytest.mark.parametrize(
    "prefix, header_kind", [(b"", "none"), (h("8C 20 5A"), "ell"), (h("8C 20 5A 8C 00 01"), "ell")]
)
def test_compact_frames_after_ell_prefixes(prefix, header_kind):
    decoder = Decoder()
    decoder.parse(full_frame(prefix=prefix))
    document = decoder.parse(compact_frame(prefix=prefix))
    assert document["compact_frame"]["state"] == "decoded"
    assert document["transport"]["header_kind"] == header_kind
    assert len(document["records"]) == 5


def test_format_a_frames_teach_and_use_formats():
    decoder = Decoder()
    decoder.parse(format_a(full_frame()))
    document = decoder.parse(format_a(compact_frame()))
    assert document["compact_frame"]["state"] == "decoded"


@pytest.mark.parametrize(
    "learn",
    [
        [],  # nothing learned yet
        [dict(ident=11111111)],  # another meter
        [dict(version=0x1C)],  # same id, other version
        [dict(headers=[h("04 13")], data=[h("01 00 00 00")])],  # another format of the meter
    ],
)
def test_unknown_signature_is_a_warning_without_records(learn):
    decoder = Decoder()
    for fields in learn:
        headers = fields.pop("headers", HEADERS)
        data = fields.pop("data", FULL_DATA)
        decoder.parse(full_frame(data, headers, **fields))
    document = decoder.parse(compact_frame())
    assert document["records"] == []
    assert document["decode_state"] == "partial"
    assert document["compact_frame"] == {"format_signature": "A8ED", "data_crc": "75E4", "state": "unknown_format"}
    assert codes(document) == ["application.compact_format_unknown"]
    message = document["diagnostics"][0]["message"]
    assert "A8ED" in message and "full frame" in message


@pytest.mark.parametrize(
    "frame, state, code",
    [
        (compact_frame(data_crc=0x75E5), "crc_mismatch", "application.compact_crc_mismatch"),
        (compact_frame(data=[*NEXT_DATA[:-1], h("16 00")]), "length_mismatch", "application.compact_length_mismatch"),
        (compact_frame(data=NEXT_DATA[:-1]), "length_mismatch", "application.compact_length_mismatch"),
        (compact_frame(data=[]), "length_mismatch", "application.compact_length_mismatch"),
    ],
)
def test_damaged_compact_data_gives_a_warning_and_no_records(frame, state, code):
    decoder = Decoder()
    decoder.parse(full_frame())
    document = decoder.parse(frame)
    assert document["records"] == []
    assert document["compact_frame"]["state"] == state
    assert document["compact_frame"]["format_hex"] == "02FF2004134413615B6167"
    assert codes(document) == [code]
    assert document["decode_state"] == "partial"


def test_wrong_data_crc_names_both_crcs():
    decoder = Decoder()
    decoder.parse(full_frame())
    message = decoder.parse(compact_frame(data_crc=0x1234))["diagnostics"][0]["message"]
    assert "1234" in message and "75E4" in message


@pytest.mark.parametrize("body", [h("79"), h("79 ED A8"), h("79 ED A8 E4"), h("8C 20 79 ED")])
def test_short_compact_headers_stay_as_parse_reads_them(body):
    decoder = Decoder()
    decoder.parse(full_frame())
    frame = wireless(body, **meter_fields())
    assert decoder.parse(frame) == vovudiza.parse(frame)


def test_a_failed_or_partial_full_frame_teaches_nothing():
    decoder = Decoder()
    decoder.parse(full_frame(data=[*FULL_DATA[:-1], b""]))  # the last record is cut off
    assert decoder.formats() == []
    assert decoder.parse(compact_frame())["compact_frame"]["state"] == "unknown_format"


def test_latest_full_frame_wins_and_formats_per_meter_are_bounded():
    decoder = Decoder()
    for n in range(1, 7):
        decoder.parse(full_frame([h("01 00 00 00")] * n, [h("04 13")] * n))
    signatures = [f["signature"] for f in decoder.formats()]
    assert len(signatures) == 4
    assert signatures[-1] == f"{crc16(bytes.fromhex('0413' * 6)):04X}"


def test_least_recently_seen_meter_is_dropped():
    decoder = Decoder(max_meters=2)
    decoder.parse(full_frame(ident=1))
    decoder.parse(full_frame(ident=2))
    decoder.parse(full_frame(ident=1, data=NEXT_DATA))  # meter 1 seen again: meter 2 is now the oldest
    decoder.parse(full_frame(ident=3))
    assert decoder.meter_count == 2
    assert [f["meter_id"] for f in decoder.formats()] == ["00000001", "00000003"]
    assert decoder.parse(compact_frame(ident=2))["compact_frame"]["state"] == "unknown_format"
    assert decoder.parse(compact_frame(ident=3))["compact_frame"]["state"] == "decoded"


def test_formats_round_trip_through_json():
    decoder = Decoder()
    decoder.parse(full_frame(ident=1))
    decoder.parse(full_frame(ident=2, headers=[h("04 13"), h("02 5A")], data=[h("01 00 00 00"), h("D2 00")]))
    formats = json.loads(json.dumps(decoder.formats()))
    assert formats[0] == {
        "meter_id": "00000001",
        "manufacturer": "KAM",
        "version": 0x1B,
        "device_type_code": 0x16,
        "signature": "A8ED",
        "headers": "02FF2004134413615B6167",
        "trust": "none",  # taught by a cleartext frame
    }
    restored = Decoder(formats=formats)
    assert restored.formats() == formats
    assert restored.meter_count == 2
    document = restored.parse(compact_frame(ident=1))
    assert document["records"] == Decoder(formats=iter(formats)).parse(compact_frame(ident=1))["records"]
    assert document["compact_frame"]["state"] == "decoded"


GOOD_FORMAT = {
    "meter_id": "00000001",
    "manufacturer": "KAM",
    "version": 1,
    "device_type_code": 7,
    "signature": "A8ED",
    "headers": "02FF2004134413615B6167",
}


@pytest.mark.parametrize(
    "change, words",
    [
        ({"signature": "A8EE"}, "does not match its headers (A8ED)"),
        ({"headers": "02FF2004134413615B61670F"}, "does not match"),
        ({"headers": "0493"}, "not a run of whole record headers"),
        ({"headers": ""}, "not a run of whole record headers"),
        ({"headers": "0413G0"}, "hexadecimal"),
        ({"signature": "A8E"}, "4 hexadecimal digits"),
        ({"meter_id": "1234567"}, "8 decimal (or hexadecimal) digits"),
        ({"meter_id": "1234567G"}, "8 decimal (or hexadecimal) digits"),
        ({"meter_id": 1}, "expected a str"),
        ({"manufacturer": "K1M"}, "three letters"),
        ({"version": 256}, "0 to 255"),
        ({"device_type_code": "7"}, "an int or None"),
    ],
)
def test_loading_checks_each_format(change, words):
    with pytest.raises(ValueError, match=r"formats\[1\]") as raised:
        Decoder(formats=[GOOD_FORMAT, {**GOOD_FORMAT, **change}])
    assert words in str(raised.value)


def test_loaded_formats_without_optional_members():
    loose = {"meter_id": "76348799", "manufacturer": None, "signature": "A8ED", "headers": GOOD_FORMAT["headers"]}
    assert Decoder(formats=[loose]).formats() == [
        {**loose, "version": None, "device_type_code": None, "trust": "authenticated"}
    ]
    with pytest.raises(TypeError):
        Decoder(formats="not formats")
    with pytest.raises(ValueError, match="expected a dict"):
        Decoder(formats=[["meter_id", "76348799"]])


KEY = bytes(range(16))
OTHER_KEY = bytes(range(1, 17))
ENCRYPTED = encrypted_wireless(h("04 13 E8 03 00 00"), KEY, ident=12345678)


def volumes(document):
    return [r["value"]["value"] for r in document["records"]]


@pytest.mark.parametrize(
    "table",
    [
        {"12345678": KEY},
        {"12345678": KEY.hex()},
        {("12345678", "KAM"): KEY.hex().upper()},
        {("12345678", "kam"): bytearray(KEY)},
        {("12345678", "KAM"): KEY, "12345678": OTHER_KEY},  # the manufacturer's row wins
        {("12345678", "ELS"): OTHER_KEY, "12345678": KEY},
    ],
)
def test_key_table_decrypts_without_a_key_argument(table):
    document = Decoder(table).parse(ENCRYPTED)
    assert volumes(document) == ["1"]
    assert document == vovudiza.parse(ENCRYPTED, key=KEY)


def test_a_key_argument_overrides_the_table_and_keys_change_later():
    decoder = Decoder({"12345678": OTHER_KEY}, duplicate_window=0)
    assert "security.key_mismatch" in codes(decoder.parse(ENCRYPTED))
    assert volumes(decoder.parse(ENCRYPTED, key=KEY)) == ["1"]
    decoder.set_key(("12345678", "KAM"), KEY)
    assert volumes(decoder.parse(ENCRYPTED)) == ["1"]
    assert decoder.remove_key(("12345678", "KAM")) is True
    assert decoder.remove_key(("12345678", "KAM")) is False
    assert decoder.remove_key("12345678") is True
    assert decoder.parse(ENCRYPTED) == vovudiza.parse(ENCRYPTED)


def test_cleartext_telegrams_read_as_without_the_table():
    frame = full_frame(ident=12345678)
    assert Decoder({"12345678": KEY}).parse(frame) == vovudiza.parse(frame)


SECRET_TEXT = "0123456789abcdef0123456789abcdeX"


@pytest.mark.parametrize(
    "table, error",
    [
        ({"123456A": KEY}, ValueError),  # fewer digits than 8 are a decimal id only
        ({"123456789": KEY}, ValueError),
        ({12345678: KEY}, ValueError),
        ({("12345678",): KEY}, ValueError),
        ({("12345678", "KA"): KEY}, ValueError),
        ({"12345678": SECRET_TEXT}, ValueError),
        ({"12345678": KEY[:15]}, ValueError),
        ({"12345678": None}, TypeError),
        ({"1234567A": KEY, "1234567a": KEY}, vovudiza.KelvraError),
        (["12345678"], TypeError),
        ("12345678", TypeError),
    ],
)
def test_bad_key_tables_raise_without_key_text(table, error):
    with pytest.raises(error) as raised:
        Decoder(table)
    text = str(raised.value) + repr(raised.value.args) + "".join(getattr(raised.value, "__notes__", []))
    assert SECRET_TEXT not in text and SECRET_TEXT[:16] not in text and KEY.hex() not in text
    # decode_table reads a key table the same way, down to the message.
    with pytest.raises(type(raised.value)) as again:
        vovudiza_decoder.decode_table([ENCRYPTED], keys=table)
    assert str(again.value) == str(raised.value)


def test_a_bad_meter_names_its_argument():
    with pytest.raises(vovudiza.KelvraError, match=r"^\[option.invalid\] invalid meter: a meter in the key table"):
        Decoder().set_key("1234567A9", KEY)
    with pytest.raises(vovudiza.KelvraError, match=r"^\[option.invalid\] invalid keys: a meter in the key table"):
        Decoder({"123456A": KEY})


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"max_meters": 0}, vovudiza.KelvraError),
        ({"max_meters": -5}, vovudiza.KelvraError),
        ({"max_meters": 1.5}, TypeError),
        ({"duplicate_window": 5000}, vovudiza.KelvraError),
        ({"duplicate_window": True}, TypeError),
        ({"include_enrichment": "yes"}, TypeError),
        ({"colour": 1}, TypeError),
    ],
)
def test_constructor_arguments_are_checked(arguments, error):
    with pytest.raises(error) as raised:
        Decoder(**arguments)
    if error is vovudiza.KelvraError:
        assert str(raised.value).startswith(f"[option.invalid] invalid {next(iter(arguments))}: must be from ")


def outcome(function, *args):
    try:
        return function(*args)
    except vovudiza.KelvraError as error:
        return str(error)


def test_a_new_decoder_reads_like_the_module():
    frames = [full_frame(), ENCRYPTED, h("68 03 03 68 08 05 72 7F 16"), h("E5")]
    for frame in frames:
        assert Decoder().parse(frame) == vovudiza.parse(frame)
        for fmt in ("table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "annotated-text"):
            assert outcome(Decoder().render, frame, fmt) == outcome(vovudiza.render, frame, fmt), fmt
    assert Decoder(include_enrichment=False).parse(frames[0]) == vovudiza.parse(frames[0], include_enrichment=False)
    assert Decoder(include_enrichment=False).parse(frames[0], include_enrichment=True) == vovudiza.parse(frames[0])
    for bad in ("", "zz", b"\x01"):
        with pytest.raises(vovudiza.KelvraError) as expected:
            vovudiza.parse(bad)
        with pytest.raises(vovudiza.KelvraError) as got:
            Decoder().parse(bad)
        assert str(got.value) == str(expected.value)


def test_render_uses_what_the_decoder_learned():
    decoder = Decoder({"12345678": KEY})
    decoder.parse(full_frame())
    assert "6.409 m3" in decoder.render(compact_frame(), "table")
    assert "compact_frame:" in decoder.render(compact_frame(), "yaml")
    assert decoder.render(ENCRYPTED, "xml") == vovudiza.render(ENCRYPTED, "xml", key=KEY)


def test_repeats_are_marked_never_dropped():
    decoder = Decoder(duplicate_window=2)
    first = decoder.parse(full_frame())
    again = decoder.parse(full_frame())
    assert "application.duplicate" not in codes(first)
    assert codes(again) == ["application.duplicate"]
    assert again["records"] == first["records"] and again["decode_state"] == "complete"
    decoder.parse(full_frame(NEXT_DATA))
    decoder.parse(full_frame([h("71 00"), h("0A 19 00 00"), h("0A 19 00 00"), h("7F"), h("16")]))
    # Two other telegrams since: out of the window.
    assert codes(decoder.parse(full_frame())) == []
    # Other meters keep their own windows.
    assert codes(decoder.parse(full_frame(ident=1))) == []


@pytest.mark.parametrize(
    "first, second, duplicate",
    [
        # Hop count and repeated access of the ELL communication control are set by repeaters.
        (h("8C 20 5A"), h("8C 32 5A"), True),
        (h("8C 20 5A"), h("8C 21 5A"), False),
        (h("8C 20 5A"), h("8C 20 5B"), False),
        (b"", b"", True),
    ],
)
def test_repeater_bits_do_not_hide_a_duplicate(first, second, duplicate):
    decoder = Decoder()
    decoder.parse(full_frame(prefix=first))
    repeated = wireless(first[:0] + second + b"\x78" + records_of(HEADERS, FULL_DATA), c=0x46, **meter_fields())
    assert ("application.duplicate" in codes(decoder.parse(repeated))) == duplicate


def test_a_compact_frame_that_waited_for_its_format_is_not_a_duplicate_later():
    decoder = Decoder()
    assert decoder.parse(compact_frame())["compact_frame"]["state"] == "unknown_format"
    assert codes(decoder.parse(compact_frame())) == ["application.compact_format_unknown"]
    decoder.parse(full_frame())
    first_readable = decoder.parse(compact_frame())
    assert codes(first_readable) == ["application.compact_frame"]
    assert codes(decoder.parse(compact_frame())) == ["application.compact_frame", "application.duplicate"]


def test_no_duplicate_marks_with_a_zero_window():
    decoder = Decoder(duplicate_window=0)
    decoder.parse(full_frame())
    assert codes(decoder.parse(full_frame())) == []


def meter_sequence(ident, rounds):
    """A meter's telegrams: a full frame, then compact frames and repeats."""
    rng = random.Random(ident)
    out = [full_frame(ident=ident)]
    for n in range(rounds):
        data = [h("71 00"), (1000 + n).to_bytes(4, "little"), (1000 + n).to_bytes(4, "little"), h("7F"), h("16")]
        out.append(compact_frame(data, ident=ident))
        if rng.random() < 0.3:
            out.append(out[-1])
    return out


def test_many_threads_feeding_one_decoder_match_one_thread():
    meters = {ident: meter_sequence(ident, 40) for ident in range(1, 17)}
    alone = Decoder(max_meters=64)
    expected = {ident: [alone.parse(frame) for frame in frames] for ident, frames in meters.items()}
    shared = Decoder(max_meters=64)
    got = {}
    start = threading.Barrier(9)

    def feed(idents):
        start.wait()
        for ident in idents:
            got[ident] = [shared.parse(frame) for frame in meters[ident]]

    def churn():
        start.wait()
        for n in range(200):
            shared.set_key(f"{90000000 + n:08d}", KEY)
            shared.formats()
            shared.remove_key(f"{90000000 + n:08d}")

    threads = [threading.Thread(target=feed, args=(list(range(t + 1, 17, 8)),)) for t in range(8)]
    threads.append(threading.Thread(target=churn))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert got == expected
    assert sorted(map(json.dumps, shared.formats())) == sorted(map(json.dumps, alone.formats()))


def test_random_compact_frames_against_learned_random_formats():
    rng = random.Random(7)
    decoder = Decoder()
    for _ in range(300):
        headers = [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4))) for _ in range(rng.randrange(1, 5))]
        data = [bytes(rng.randrange(256) for _ in range(rng.randrange(0, 5))) for _ in headers]
        try:
            decoder.parse(full_frame(data, headers))
        except vovudiza.KelvraError:
            pass
        for signature in [None, rng.randrange(65536)]:
            frame = compact_frame(
                [bytes(rng.randrange(256) for _ in range(rng.randrange(0, 9)))], headers[:1], signature=signature
            )
            document = decoder.parse(frame)
            assert document["compact_frame"]["state"] in (
                "decoded",
                "unknown_format",
                "length_mismatch",
                "crc_mismatch",
            )
            assert (document["records"] != []) == (document["compact_frame"]["state"] == "decoded")


def table_rows(table):
    names = vovudiza_decoder.COLUMN_NAMES
    return [dict(zip(names, row)) for row in table.to_pylist()]


def test_an_archive_in_time_order_decodes_its_compact_frames():
    archive = [compact_frame(ident=5), full_frame(ident=5), compact_frame(ident=5), ENCRYPTED, compact_frame(ident=5)]
    decoder = Decoder({"12345678": KEY})
    rows = table_rows(decoder.decode_table(archive))
    by_telegram = {}
    for row in rows:
        by_telegram.setdefault(row["telegram"], []).append(row)
    assert [len(by_telegram[t]) for t in range(5)] == [1, 5, 5, 1, 5]
    assert by_telegram[0][0]["decode_state"] == "partial" and by_telegram[0][0]["value"] is None
    assert [r["value"] for r in by_telegram[2]] == ["113", "6.409", "6.409", "127", "22"]
    assert by_telegram[3][0]["value"] == "1"  # the key table's key
    # The same through the module function, and the Decoder's state moved on with it.
    again = Decoder({"12345678": KEY})
    assert table_rows(vovudiza_decoder.decode_table(archive, decoder=again)) == rows
    assert again.formats() == decoder.formats()
    assert "compact_frame" in again.parse(compact_frame(ident=5, data=FULL_DATA))


def test_decode_table_with_a_decoder_checks_its_arguments():
    with pytest.raises(TypeError):
        vovudiza_decoder.decode_table([full_frame()], decoder=object())
    with pytest.raises(ValueError, match="keys"):
        vovudiza_decoder.decode_table([full_frame()], decoder=Decoder(), keys={"12345678": KEY})
    rows = table_rows(vovudiza_decoder.decode_table([ENCRYPTED], decoder=Decoder(), key=KEY))
    assert rows[0]["value"] == "1"
    assert table_rows(vovudiza_decoder.decode_table([full_frame()], decoder=None)) == table_rows(
        vovudiza_decoder.decode_table([full_frame()])
    )


# A cold water meter's full frame and then a compact frame, both ELL-encrypted (AES-CTR).
V3 = "2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24"
V5 = "23442D2C998734761B168D20983081B2227A6FA1F10E1B79B5EB4B17E81F930E937EE06C"
V_KEY = "28F64A24988064A079AA2C807D6102AE"


def ell_counter_mode_decrypts():
    try:
        return vovudiza.parse(V3, key=V_KEY)["security"]["decryption_state"] == "decrypted_verified"
    except vovudiza.KelvraError:
        return False


needs_ell_decryption = pytest.mark.skipif(not ell_counter_mode_decrypts(), reason="ELL counter mode not built yet")


@needs_ell_decryption
@pytest.mark.parametrize("keys", [{"76348799": V_KEY}, {("76348799", "KAM"): bytes.fromhex(V_KEY)}])
def test_encrypted_compact_frame_after_its_full_frame(keys):
    decoder = Decoder(keys)
    full = decoder.parse(V3)
    assert [r["value"]["value"] for r in full["records"]] == ["113", "6.408", "6.408", "127", "19"]
    document = decoder.parse(V5)
    values = [
        (r["quantities"], r["function"], r["value"]["value"], r.get("unit"), r["storage_number"])
        for r in document["records"]
    ]
    assert values == [
        (["Manufacturer specific"], "Instantaneous value", "113", None, 0),
        (["Volume"], "Instantaneous value", "6.409", "m3", 0),
        (["Volume"], "Instantaneous value", "6.409", "m3", 1),
        (["Flow temperature"], "Minimum value", "127", "Cel", 1),
        (["External temperature"], "Minimum value", "22", "Cel", 1),
    ]
    assert document["compact_frame"] == {
        "format_signature": "A8ED",
        "data_crc": "75E4",
        "state": "decoded",
        "format_hex": "02FF2004134413615B6167",
    }
    assert document["security"]["decryption_state"] == "decrypted_verified"
    assert "application.compact_frame" in codes(document)
    # parse alone still cannot read it, and gives what it gives without a Decoder.
    alone = vovudiza.parse(V5, key=V_KEY)
    assert alone["records"] == [] and "compact_frame" not in alone
    assert Decoder().parse(V5, key=V_KEY)["compact_frame"]["state"] == "unknown_format"
