"""The batch record table of vovudiza_decoder: every column against parse, threads, keys, inputs."""

import math
import threading

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
import vovudiza_decoder
from frames import encrypted_wireless, format_a, format_b_single, h, wired_long, wired_short, wireless
from vovudiza_decoder import decode_table

try:
    import pyarrow as pa
except ImportError:  # the Arrow checks skip; the rest runs on to_pylist
    pa = None
needs_arrow = pytest.mark.skipif(pa is None, reason="pyarrow is not installed")

COLUMNS = (
    "telegram",
    "meter_id",
    "manufacturer",
    "device_type",
    "device_type_code",
    "decode_state",
    "error_code",
    "error",
    "record_index",
    "function",
    "storage_number",
    "tariff",
    "subunit",
    "quantity",
    "value_kind",
    "value",
    "value_number",
    "unit",
    "reading",
    "decryption_state",
    "warnings",
)
UNTRUSTED = ("security.key_mismatch", "security.authentication_failed", "security.downgraded", "security.replayed")
KEY = bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C")
OTHER_KEY = bytes(range(16))
LONG_HEADER = h("72 78 56 34 12 2D 2C 01 07 01 00 00 00")

# One of each kind of record: integers, BCD, reals (also not-a-number), dates, texts,
# plain-text units, several VIFEs, DIFEs for storage, tariff and subunit, special functions.
RECORDS = [
    "04 13 E8 03 00 00",
    "02 5A D2 00",
    "0C 13 78 56 34 12",
    "0E 03 21 43 65 87 09 00",
    "01 FD 1B 05",
    "03 FD 17 01 02 03",
    "05 2B 00 00 80 3F",
    "05 2B 00 00 C0 7F",
    "05 2B 00 00 80 7F",
    "05 2B 00 00 80 FF",
    "06 6D 1E 0E 2C 13 00 00",
    "04 6D 1E 0E 2C 13",
    "02 6C 2C 13",
    "02 6C FF FF",
    "04 6D FF FF FF FF",
    "07 FB 0D 01 02 03 04 05 06 07 08",
    "84 10 13 E8 03 00 00",
    "C4 80 40 13 E8 03 00 00",
    "44 13 E8 03 00 00",
    "14 13 E8 03 00 00",
    "04 93 3C E8 03 00 00",
    "04 FF 01 E8 03 00 00",
    "0D FD 11 05 41 42 43 44 45",
    "0D 7C 03 56 4F 4C 04 41 42 43 44",
    "02 FC 03 48 52 25 74 22 15",
    "0D 13 E1 01 02",
    "09 FD 3A 12",
    "0A 5B 12 34",
    "0C 13 78 56 34 F2",
    "04 E3 7E 01 00 00 00",
    "02 FF 20 01 00",
    "0F 01 02 03",
    "1F",
    "2F 2F 04 13 01 00 00 00",
    "00 13",
    "07 03 FF FF FF FF FF FF FF 7F",
    "3C 2B BD EB DD DD",
    "0D 13 C2 1A 00",
    "01 7C 00 07",
    "04 13 E8 03",
]

# Telegrams as meters and the docs give them.
REAL = [
    "68 19 19 68 08 05 72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00 02 5A D2 00 25 16",
    "23442D2C785634121B167A2A000000041340E20100441310D70100426C1F3302FD170000",
    "2E442D2C214365871B167A5C0020052164DE2FDF5A4027854AE1A235D913ED4B578E6F5A45A9478A3605E90AAAFE91",
    "E5",
    "10 5B 01 5C 16",
    "68 04 04 68 08 05 72 00 00 16",
    "not a telegram",
    "",
    b"",
    "0x",
    "E5 E5",
]


def generated_corpus():
    out = list(REAL)
    for i, record in enumerate(RECORDS):
        body = h(record)
        out.append(wired_long(LONG_HEADER + body))
        out.append(wireless(h("7A 01 00 00 00") + body).hex(" ") if i % 2 else wireless(h("7A 01 00 00 00") + body))
        out.append(format_a(wireless(h("7A 01 00 00 00") + body)))
        out.append(format_b_single(h("7A 01 00 00 00") + body))
    out.append(wired_long(LONG_HEADER + b"".join(h(r) for r in RECORDS[:20])))
    out.append(wired_short(0x5B, 0x01))
    out.append(encrypted_wireless(h("04 13 E8 03 00 00 02 5A D2 00"), KEY, ident=11223344))
    out.append(wireless(h("78 0C 13 78 56 34 12"), ident=h("9C 58 24 21")))  # a hexadecimal id
    out.append(wired_long(h("72 9C 58 24 21 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00")))
    out.append(wireless(h("78") + h("01 13 07") * 73))  # L field 0xE5
    return out


CORPUS = generated_corpus()


def value_columns(value):
    """value_kind, value text and value_number of a record element's value, as the table gives them."""
    kind = value["kind"]
    raw = value.get("value")
    if raw is None:
        return kind, None, None
    if isinstance(raw, dict):
        return kind, ", ".join(f"{name}={part}" for name, part in raw.items()), None
    if kind == "decimal":
        return kind, raw, float(raw)
    if kind == "float":
        words = {"nan": math.nan, "positive_infinity": math.inf, "negative_infinity": -math.inf}
        return kind, raw if isinstance(raw, str) else float(raw), words[raw] if isinstance(raw, str) else raw
    return kind, raw, None


def expected_rows(telegram, position, key=None, keep_untrusted=False):
    """The table rows of one telegram, built from parse."""
    try:
        document = vovudiza.parse(telegram, key=key)
    except vovudiza.KelvraError as error:
        prefix = f"[{error.code}] "
        assert str(error).startswith(prefix)
        identity = {}
        if key is not None:  # who sent it, from a decoding without the key
            try:
                identity = vovudiza.parse(telegram)["meter"].get("identity", {})
            except vovudiza.KelvraError:
                pass
        who = tuple(identity.get(n) for n in ("id", "manufacturer_code", "device_type", "device_type_code"))
        return [(position, *who, "failed", error.code, str(error)[len(prefix) :]) + (None,) * 13]
    identity = document["meter"].get("identity", {})
    untrusted = next((d for d in document["diagnostics"] if d["code"] in UNTRUSTED), None)
    warnings = " ".join(d["code"] for d in document["diagnostics"] if d["severity"] == "warning") or None
    telegram_columns = (
        position,
        identity.get("id"),
        identity.get("manufacturer_code"),
        identity.get("device_type"),
        identity.get("device_type_code"),
        document["decode_state"],
        untrusted["code"] if untrusted else None,
        untrusted["message"] if untrusted else None,
    )
    trust_columns = (document["security"]["decryption_state"], warnings)
    if not document["records"] or (untrusted and not keep_untrusted):
        return [telegram_columns + (None,) * 11 + trust_columns]
    rows = []
    names = vovudiza_decoder.record_reading_names(document)
    for record, reading in zip(document["records"], names):
        kind, text, number = value_columns(record["value"])
        rows.append(
            telegram_columns
            + (
                record["index"],
                record["function"],
                record["storage_number"],
                record["tariff"],
                record["subunit"],
                " / ".join(record["quantities"]) or None,
                kind,
                text,
                number,
                record.get("unit"),
                reading,
            )
            + trust_columns
        )
    return rows


def same_cell(got, want, column):
    if column == "value" and isinstance(want, float):
        return got is not None and float(got) == want
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    return got == want and type(got) is type(want)


def assert_same_rows(got_rows, want_rows):
    assert len(got_rows) == len(want_rows)
    for got, want in zip(got_rows, want_rows):
        assert len(got) == len(COLUMNS)
        for name, g, w in zip(COLUMNS, got, want):
            assert same_cell(g, w, name), (name, got, want)


def comparable(rows):
    """Rows with not-a-number made equal to itself."""
    return [tuple("NaN" if isinstance(c, float) and math.isnan(c) else c for c in row) for row in rows]


def expected_table(telegrams, key=None):
    return [row for i, t in enumerate(telegrams) for row in expected_rows(t, i, key)]


def test_type_stubs_name_the_columns_in_table_order():
    import re
    from pathlib import Path

    stubs = Path(__file__).resolve().parent.parent / "python" / "vovudiza_decoder-stubs" / "__init__.pyi"
    listed = re.search(r"^_ColumnName = Literal\[(.*?)^\]", stubs.read_text(encoding="utf-8"), re.M | re.S)
    assert listed, "the stubs no longer list the column names"
    assert tuple(re.findall(r'"([a-z_]+)"', listed[1])) == vovudiza_decoder.COLUMN_NAMES


def test_module_sits_beside_vovudiza():
    assert "decode_table" not in vars(vovudiza)
    assert vovudiza_decoder.COLUMN_NAMES == COLUMNS
    assert decode_table.__module__ == "vovudiza_decoder"
    assert decode_table.__text_signature__ == (
        "(telegrams, *, key=None, keys=None, include_enrichment=True, threads=None, decoder=None, keep_untrusted=False)"
    )


@needs_arrow
@pytest.mark.parametrize("threads", [1, 2])
def test_every_column_matches_parse_over_the_corpus(threads):
    table = decode_table(CORPUS, threads=threads)
    arrow = pa.table(table)
    want = expected_table(CORPUS)
    assert arrow.column_names == list(COLUMNS) == list(table.column_names)
    assert arrow.num_rows == len(table) == table.num_rows == len(want)
    for i, name in enumerate(COLUMNS):
        got = arrow.column(name).to_pylist()
        for row, (g, w) in enumerate(zip(got, (r[i] for r in want))):
            assert same_cell(g, w, name), (name, row, g, w)
    assert_same_rows(table.to_pylist(), want)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.tuples(st.binary(max_size=60), st.integers(0, 3)), max_size=6))
def test_arbitrary_records_match_parse(parts):
    wraps = [
        lambda b: wired_long(LONG_HEADER + b),
        lambda b: wireless(h("7A 01 00 00 00") + b),
        lambda b: format_a(wireless(h("7A 01 00 00 00") + b)),
        lambda b: b,
    ]
    telegrams = [wraps[w](body) for body, w in parts]
    assert_same_rows(decode_table(telegrams, threads=1).to_pylist(), expected_table(telegrams))


@needs_arrow
def test_schema_types_and_dictionaries():
    table = decode_table(CORPUS[:3])
    schema = pa.schema(table)
    assert schema == pa.table(table).schema
    dictionary = pa.dictionary(pa.int32(), pa.string())
    types = {
        "telegram": pa.int64(),
        "meter_id": pa.string(),
        "device_type_code": pa.int16(),
        "record_index": pa.int32(),
        "storage_number": pa.int64(),
        "tariff": pa.int32(),
        "subunit": pa.int32(),
        "value": pa.string(),
        "error": pa.string(),
        "value_number": pa.float64(),
    }
    for field in schema:
        assert field.type == types.get(field.name, dictionary), field.name
        assert field.nullable == (field.name != "telegram")


def test_threads_give_the_same_rows_in_the_same_order():
    telegrams = CORPUS * 12
    one = comparable(decode_table(telegrams, threads=1).to_pylist())
    for threads in (2, 3, 7):
        assert comparable(decode_table(telegrams, threads=threads).to_pylist()) == one
    positions = [row[0] for row in one]
    assert positions == sorted(positions) and set(positions) == set(range(len(telegrams)))
    # Each thread's share is its own batch; readers see one table.
    if pa is not None:
        arrow = pa.table(decode_table(telegrams, threads=3))
        assert comparable(tuple(r.values()) for r in arrow.to_pylist()) == one


@pytest.mark.parametrize("threads", [1, 2])
def test_long_runs_whose_telegrams_change_size(threads):
    # Room for a run is foreseen from its first few hundred telegrams; telegrams that
    # then grow or shrink, in every input form, must still give exactly their own rows.
    big = wired_long(LONG_HEADER + b"".join(h(r) for r in RECORDS[:20]))
    small = REAL[0]
    telegrams = [b"\xe5"] * 300 + [big, bytearray(big), big.hex()] * 200 + [small] * 300 + [memoryview(big)] * 50
    table = decode_table(telegrams, threads=threads).to_pylist()
    want = [(i,) + row[1:] for i, t in enumerate(telegrams) for row in comparable(decode_table([t]).to_pylist())]
    assert comparable(table) == want


@needs_arrow
def test_empty_batch_has_the_schema_and_no_rows():
    table = decode_table([])
    assert len(table) == 0 and table.to_pylist() == []
    assert pa.table(table).schema == pa.schema(table)


@pytest.mark.parametrize(
    "make",
    [
        list,
        tuple,
        lambda ts: np.array(ts, dtype=object),
        lambda ts: (t for t in ts),
        # Telegrams that only the call itself holds: read in place, they must outlive the decode.
        lambda ts: (bytes.fromhex(t) for t in ts),
        lambda ts: ("".join(t) for t in ts),
        pytest.param(lambda ts: pa.array(ts), marks=needs_arrow, id="pyarrow-array"),
        pytest.param(lambda ts: pa.chunked_array([ts[:1], ts[1:]]), marks=needs_arrow, id="pyarrow-chunked"),
        lambda ts: [bytes.fromhex(t) for t in ts],
        lambda ts: [bytearray.fromhex(t) for t in ts],
        lambda ts: [memoryview(bytes.fromhex(t)) for t in ts],
        lambda ts: [list(bytes.fromhex(t)) for t in ts],
    ],
)
def test_input_forms(make):
    texts = [REAL[0], "E5"]
    table = decode_table(make(texts))
    assert comparable(table.to_pylist()) == comparable(decode_table(texts).to_pylist())
    assert [row[0] for row in table.to_pylist()] == [0, 0, 1]


@pytest.mark.parametrize(
    "telegrams, error",
    [
        ("E5", TypeError),
        (b"\xe5", TypeError),
        (None, TypeError),
        (5, TypeError),
        (["E5", None], TypeError),
        (["E5", 3.5], TypeError),
        ([[256]], TypeError),
    ],
)
def test_bad_arguments_are_clear_errors(telegrams, error):
    with pytest.raises(error):
        decode_table(telegrams)


@pytest.mark.parametrize("kwargs", [{"threads": 0}, {"threads": -1}, {"threads": 10**30}, {"threads": 257}])
def test_threads_out_of_range(kwargs):
    with pytest.raises(vovudiza.KelvraError, match=r"^\[option.invalid\] invalid threads"):
        decode_table(["E5"], **kwargs)


@pytest.mark.parametrize("kwargs", [{"threads": True}, {"threads": "2"}, {"include_enrichment": None}])
def test_option_types(kwargs):
    with pytest.raises(TypeError):
        decode_table(["E5"], **kwargs)


def test_inputs_are_copied_before_decoding():
    # Buffers changed by another thread during the call: each telegram decodes as it was
    # either before or after a change, never as a mix read mid-decode.
    original = h(REAL[0].replace(" ", ""))
    flipped = bytearray(original)
    flipped[20] ^= 0xFF
    outcomes = {tuple(comparable(decode_table([bytes(v)]).to_pylist())) for v in (original, flipped)}
    frames = [bytearray(original) for _ in range(3000)]
    stop = threading.Event()

    def scribble():
        while not stop.is_set():
            for f in frames:
                f[20] ^= 0xFF

    worker = threading.Thread(target=scribble)
    try:
        worker.start()
        table = decode_table(frames, threads=2)
    finally:
        stop.set()
        worker.join()
    by_telegram = {}
    for row in comparable(table.to_pylist()):
        by_telegram.setdefault(row[0], []).append((0,) + row[1:])
    assert sorted(by_telegram) == list(range(len(frames)))
    assert all(tuple(rows) in outcomes for rows in by_telegram.values())


# --- keys -------------------------------------------------------------------------

ENCRYPTED_A = encrypted_wireless(h("04 13 E8 03 00 00 02 5A D2 00"), KEY, ident=11223344, manufacturer="KAM")
ENCRYPTED_B = encrypted_wireless(h("04 13 01 00 00 00"), OTHER_KEY, ident=55667788, manufacturer="ABB")
PLAIN = h(REAL[0].replace(" ", ""))


@pytest.mark.parametrize(
    "keys, key_a, key_b",
    [
        ({"11223344": KEY, "55667788": OTHER_KEY}, KEY, OTHER_KEY),
        ({("11223344", "KAM"): KEY, "55667788": OTHER_KEY.hex().upper()}, KEY, OTHER_KEY),
        # A (meter, manufacturer) entry wins over the meter alone, and only for that manufacturer.
        ({"11223344": OTHER_KEY, ("11223344", "kam"): KEY, ("55667788", "KAM"): KEY}, KEY, None),
        ({}, None, None),
    ],
)
def test_keys_per_meter(keys, key_a, key_b):
    telegrams = [ENCRYPTED_A, PLAIN, ENCRYPTED_B]
    want = expected_rows(ENCRYPTED_A, 0, key_a) + expected_rows(PLAIN, 1) + expected_rows(ENCRYPTED_B, 2, key_b)
    assert_same_rows(decode_table(telegrams, keys=keys).to_pylist(), want)


def test_large_key_tables_in_any_order():
    # An archive's table of many meters, in no order: each telegram finds its own key among
    # decoys, the Decoder and decode_table alike.
    import random

    keys = {f"{i:08d}": OTHER_KEY for i in range(0, 20_000, 3)}
    keys.update({(f"{i:08d}", "KAM"): OTHER_KEY for i in range(1, 20_000, 7)})
    keys["11223344"] = KEY
    keys[("55667788", "ABB")] = OTHER_KEY
    keys[("55667788", "KAM")] = KEY
    items = list(keys.items())
    random.Random(7).shuffle(items)
    table = dict(items)
    telegrams = [ENCRYPTED_A, PLAIN, ENCRYPTED_B]
    want = expected_rows(ENCRYPTED_A, 0, KEY) + expected_rows(PLAIN, 1) + expected_rows(ENCRYPTED_B, 2, OTHER_KEY)
    assert_same_rows(decode_table(telegrams, keys=table).to_pylist(), want)
    assert_same_rows(decode_table(telegrams, decoder=vovudiza_decoder.Decoder(table)).to_pylist(), want)


def test_a_key_for_the_call_overrides_the_table():
    telegrams = [ENCRYPTED_A, PLAIN]
    want = expected_table(telegrams, key=OTHER_KEY)
    assert_same_rows(decode_table(telegrams, key=OTHER_KEY, keys={"11223344": KEY}).to_pylist(), want)


@pytest.mark.parametrize(
    "keys",
    [
        {KEY.hex(): KEY},
        {"112233A": KEY},  # fewer than 8 digits are a decimal id only
        {("11223344", "K4M"): KEY},
        {("11223344",): KEY},
        {11223344: KEY},
        {"11223344": KEY[:15]},
        {"11223344": "2B7E151628AED2A6ABF7158809CF4FZZ"},
        {"11223344": None},
        {"1122334A": KEY, "1122334a": OTHER_KEY},
        {("11223344", "KAM"): KEY, ("11223344", "kam"): KEY},
    ],
)
def test_bad_key_tables_never_show_key_text(keys):
    with pytest.raises((vovudiza.KelvraError, TypeError)) as info:
        decode_table([ENCRYPTED_A], keys=keys)
    shown = str(info.value) + " ".join(getattr(info.value, "__notes__", []))
    for secret in (KEY.hex(), KEY.hex().upper(), "2B7E1516", "2b7e1516", OTHER_KEY.hex()[:8]):
        assert secret not in shown


def test_no_key_text_in_the_table():
    table = decode_table([ENCRYPTED_A, ENCRYPTED_B], keys={"11223344": OTHER_KEY, "55667788": KEY})
    text = repr(table.to_pylist())
    for secret in (KEY.hex(), KEY.hex().upper(), OTHER_KEY.hex(), OTHER_KEY.hex().upper()):
        assert secret not in text


# --- other readers ----------------------------------------------------------------


@needs_arrow
def test_stream_is_read_more_than_once_and_outlives_the_table():
    table = decode_table(CORPUS)
    capsule = table.__arrow_c_stream__()
    first = pa.table(table)
    del table
    reader = pa.RecordBatchReader._import_from_c_capsule(capsule)
    assert comparable(tuple(r.values()) for r in reader.read_all().to_pylist()) == comparable(
        tuple(r.values()) for r in first.to_pylist()
    )


@needs_arrow
def test_polars_reads_the_table():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame(decode_table(CORPUS))
    assert frame.columns == list(COLUMNS)
    assert frame.height == len(expected_table(CORPUS))
    assert frame["meter_id"].to_list() == pa.table(decode_table(CORPUS))["meter_id"].to_pylist()


@needs_arrow
def test_duckdb_reads_the_table():
    duckdb = pytest.importorskip("duckdb")
    records = decode_table(CORPUS)  # noqa: F841 (read by name from the query)
    rows = duckdb.sql(
        "SELECT telegram, quantity, value FROM records WHERE value_kind = 'decimal' ORDER BY telegram, record_index"
    ).fetchall()
    want = [(r[0], r[13], r[15]) for r in expected_table(CORPUS) if r[14] == "decimal"]
    assert rows == want
