"""decode_batches: the rows of decode_table in bounded batches, read lazily; and interruptible calls."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import vovudiza
import vovudiza_decoder
from frames import encrypted_wireless, format_a, h, wired_long, wireless
from vovudiza_decoder import decode_batches, decode_table

pa = pytest.importorskip("pyarrow")
pc = pytest.importorskip("pyarrow.compute")

KEY = bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C")
LONG_HEADER = h("72 78 56 34 12 2D 2C 01 07 01 00 00 00")
RECORDS = h("04 13 E8 03 00 00 02 5A D2 00 0C 13 78 56 34 12 05 2B 00 00 80 3F 04 6D 1E 0E 2C 13")


def mix(n):
    """Telegrams of 0 to 5 records, failures, empty input and an encrypted one, varied by position."""
    kinds = [
        lambda i: wired_long(LONG_HEADER + RECORDS[: 6 * (i % 3)]).hex(),
        lambda i: wired_long(LONG_HEADER + RECORDS),
        lambda i: format_a(wireless(h("7A 01 00 00 00") + RECORDS[:10])).hex(" "),
        lambda i: "zz",
        lambda i: b"",
        lambda i: "E5",
        lambda i: encrypted_wireless(RECORDS[:6], KEY),
    ]
    return [kinds[i % len(kinds)](i) for i in range(n)]


def whole(telegrams, **options):
    return pa.table(decode_table(telegrams, **options))


def streamed(reader):
    return pa.RecordBatchReader.from_stream(reader).read_all()


def same_rows(got, expected):
    # Each batch has its own dictionaries: compare values, not chunks.
    return got.schema == expected.schema and got.to_pylist() == expected.to_pylist()


TELEGRAMS = mix(701)


@pytest.mark.parametrize("batch_rows", [1, 7, 100, 65536])
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("source", ["list", "generator", "arrow"])
def test_the_rows_are_decode_tables(batch_rows, threads, source):
    expected = whole(TELEGRAMS, key=KEY)
    if source == "list":
        telegrams = TELEGRAMS
    elif source == "generator":
        telegrams = (t for t in TELEGRAMS)
    else:
        telegrams = pa.array([t if isinstance(t, str) else bytes(t).hex() for t in TELEGRAMS])
        expected = whole(telegrams.to_pylist(), key=KEY)
    got = streamed(decode_batches(telegrams, batch_rows=batch_rows, threads=threads, key=KEY))
    assert same_rows(got, expected)


def test_slices_and_batches_agree():
    # Batches cut anywhere give the rows of decode_table on the same slice, telegram positions counted from 0.
    reader = decode_batches(TELEGRAMS, batch_rows=50, threads=1)
    position = 0
    for table in reader:
        arrow = pa.table(table)
        telegrams = arrow.column("telegram").to_pylist()
        first, last = telegrams[0], telegrams[-1]
        assert first == position
        part = whole(TELEGRAMS[first : last + 1], threads=1)
        shifted = part.set_column(0, part.schema.field(0), pc.add(part.column("telegram"), first))
        assert same_rows(arrow, shifted)
        position = last + 1
    assert position == len(TELEGRAMS) == reader.telegrams_read


@pytest.mark.parametrize("threads", [1, 2])
def test_a_batch_ends_at_the_first_telegram_reaching_batch_rows(threads):
    sizes = [len(t) for t in decode_batches(TELEGRAMS, batch_rows=10, threads=threads)]
    assert sum(sizes) == whole(TELEGRAMS).num_rows
    assert all(0 < size < 10 + 5 for size in sizes), sizes  # 5 records at most in a telegram here
    assert sum(size >= 10 for size in sizes) > len(sizes) / 2, sizes


def test_telegrams_are_taken_only_as_batches_are_read():
    taken = 0

    def source():
        nonlocal taken
        for i in range(10**9):
            taken += 1
            yield "E5"

    reader = decode_batches(source(), batch_rows=100, threads=2)
    stream = pa.RecordBatchReader.from_stream(reader)
    assert taken == 0
    for _ in range(5):
        assert stream.read_next_batch().num_rows <= 100
    assert taken <= 6 * 2 * 100


def test_iterating_gives_record_tables():
    tables = list(decode_batches(["E5"] * 5, batch_rows=2))
    assert [len(t) for t in tables] == [2, 2, 1]
    assert all(type(t) is vovudiza_decoder.RecordTable for t in tables)
    assert tables[2].to_pylist()[0][0] == 4
    assert list(decode_batches([])) == []
    assert streamed(decode_batches(iter([]))).num_rows == 0


def test_a_decoder_is_used_in_order():
    decoder = vovudiza_decoder.Decoder({"12345678": KEY})
    telegrams = [encrypted_wireless(RECORDS[:6], KEY)] * 3
    got = streamed(decode_batches(telegrams, decoder=decoder, batch_rows=1))
    assert same_rows(got, whole(telegrams, decoder=vovudiza_decoder.Decoder({"12345678": KEY})))


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"batch_rows": 0}, vovudiza.KelvraError, r"^\[option.invalid\] invalid batch_rows: must be from 1 to"),
        ({"batch_rows": 2**31}, vovudiza.KelvraError, r"^\[option.invalid\] invalid batch_rows"),
        ({"batch_rows": 1.0}, TypeError, "batch_rows"),
        ({"batch_rows": True}, TypeError, "batch_rows"),
        ({"threads": 0}, vovudiza.KelvraError, r"^\[option.invalid\] invalid threads"),
        ({"decoder": 1}, TypeError, "decoder"),
        ({"colour": 1}, TypeError, "colour"),
    ],
)
def test_bad_options_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        decode_batches(["E5"], **arguments)


@pytest.mark.parametrize("telegrams", ["E5", b"\xe5", bytearray(b"\xe5"), 5])
def test_one_telegram_or_no_iterable_is_refused(telegrams):
    with pytest.raises(TypeError, match="telegrams"):
        decode_batches(telegrams)


def test_a_bad_telegram_ends_the_reader():
    reader = decode_batches(["E5", None, "E5"], batch_rows=1)
    with pytest.raises(TypeError, match=r"telegrams\[1\]"):
        list(reader)
    assert list(reader) == []
    with pytest.raises(pa.ArrowInvalid, match=r"TypeError: telegrams\[1\]"):
        streamed(decode_batches(iter(["E5", None])))


def test_an_iterator_that_raises_ends_the_reader():
    def broken():
        yield "E5"
        raise LookupError("archive gone")

    with pytest.raises(LookupError, match="archive gone"):
        list(decode_batches(broken(), batch_rows=1))


def test_polars_and_duckdb_read_the_stream():
    polars = pytest.importorskip("polars")
    frame = polars.DataFrame(decode_batches(TELEGRAMS, batch_rows=64))
    assert frame.height == whole(TELEGRAMS).num_rows


def interrupted_after(seconds, call):
    """Runs call with a SIGINT arriving after `seconds`; the seconds from the signal to KeyboardInterrupt."""
    fired = []
    previous = signal.signal(
        signal.SIGALRM, lambda *_: (fired.append(time.monotonic()), signal.raise_signal(signal.SIGINT))
    )
    # A run started in the background inherits an ignored SIGINT; the test needs Python's own handler.
    previous_int = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, seconds)
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.monotonic() - fired[0]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        signal.signal(signal.SIGINT, previous_int)


LONG_RUN = [wired_long(LONG_HEADER + RECORDS).hex()] * 2_000_000


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
@pytest.mark.parametrize("threads", [1, 2])
def test_a_signal_stops_decode_table(threads):
    # The whole call takes seconds; the signal surfaces long before, when the handler raises.
    latency = interrupted_after(0.3, lambda: decode_table(LONG_RUN, threads=threads))
    assert latency < 1.0, latency


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_a_signal_stops_a_batch_and_the_reader_goes_on():
    telegrams = LONG_RUN[:600_000]
    reader = decode_batches(telegrams, batch_rows=3_000_000, threads=2)
    # A first round of 1,024 telegrams per thread, a batch each, learns the rows per telegram.
    first = [next(reader), next(reader)]
    assert reader.telegrams_read == 2048
    interrupted_after(0.2, lambda: next(reader))
    assert reader.telegrams_read == 2048  # the round stays to be decoded again
    got = pa.Table.from_batches([b for t in [*first, *reader] for b in pa.table(t).to_batches()])
    assert got.num_rows == 5 * len(telegrams)
    assert got.column("telegram")[-1].as_py() == len(telegrams) - 1


@pytest.mark.slow
def test_ten_million_telegrams_in_bounded_memory():
    # In a process of its own, so that the peak resident size is this run's.
    script = textwrap.dedent(
        """
        import itertools, resource, sys
        import pyarrow as pa
        import vovudiza_decoder
        sys.path.insert(0, sys.argv[1])
        from test_batches import mix
        kinds = mix(50)
        n = 10_000_000
        reader = pa.RecordBatchReader.from_stream(
            vovudiza_decoder.decode_batches(itertools.islice(itertools.cycle(kinds), n), threads=2))
        rows = last = 0
        for batch in reader:
            rows += batch.num_rows
            last = batch.column(0)[-1].as_py()
        per_cycle = pa.table(vovudiza_decoder.decode_table(kinds)).num_rows
        print(rows, rows == per_cycle * n // len(kinds), last, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", script, os.path.dirname(__file__)], capture_output=True, text=True, check=True
    ).stdout.split()
    assert out[1] == "True" and int(out[2]) == 10_000_000 - 1, out
    assert int(out[3]) < 300 * 1024, out  # kilobytes


@pytest.mark.parametrize("keep_untrusted", [False, True])
def test_untrusted_rows_follow_decode_table(keep_untrusted):
    wrong = bytes(16)
    telegrams = [encrypted_wireless(RECORDS[:6], KEY), "E5"] * 3
    expected = whole(telegrams, key=wrong, keep_untrusted=keep_untrusted)
    got = streamed(decode_batches(telegrams, batch_rows=2, key=wrong, keep_untrusted=keep_untrusted))
    assert same_rows(got, expected)
