"""Repeated calls on valid and invalid input must not grow references or memory."""

import gc
import os
import sys
import sysconfig
import tracemalloc

import pytest

import vovudiza
import vovudiza_decoder
from frames import format_a, h, wired_long, wireless

# tools/test-sanitized sends every allocation through the sanitizer's allocator.
SANITIZED = os.environ.get("PYTHONMALLOC") == "malloc"

LONG_HEADER = "72 78 56 34 12 2D 2C 01 07 2A 00 00 00"
RECORDS = "04 13 E8 03 00 00 02 5A D2 00 0C 06 78 56 34 12 0D FD 11 03 41 42 43 05 2B 00 00 C0 7F"


class BrokenSequence:
    def __len__(self):
        raise RuntimeError("no size")

    def __getitem__(self, i):
        if i < 3:
            return 0x10
        raise RuntimeError("broken")


# A Decoder that keeps learning the same few meters: its state is bounded, so repeated
# calls must not grow either.
DECODER = vovudiza_decoder.Decoder({"12345678": bytes(16)}, max_meters=2)
FULL = "21442D2C998734761B167802FF207100041308190000441308190000615B7F616713"
COMPACT = "1A442D2C998734761B1679EDA8E475710009190000091900007F16"
FORMAT = {
    "meter_id": "76348799",
    "manufacturer": "KAM",
    "version": 27,
    "device_type_code": 22,
    "signature": "A8ED",
    "headers": "02FF2004134413615B6167",
}

CALLS = [
    # valid input
    lambda: vovudiza.parse("E5"),
    lambda: vovudiza.parse(wired_long(h(LONG_HEADER + RECORDS))),
    lambda: vovudiza.parse(format_a(wireless(h("7A 01 00 00 00" + RECORDS)))),
    lambda: vovudiza.parse(wireless(h("7A 01 00 20 05" + "11" * 32)), key=bytes(range(16))),
    lambda: vovudiza.parse(list(b"\xe5"), include_enrichment=False),
    lambda: vovudiza.parse(memoryview(b"\x10\x5b\xfe\x59\x16")),
    lambda: vovudiza.parse_records(RECORDS),
    lambda: vovudiza.parse_application_layer(RECORDS),
    # every kind of failure
    lambda: vovudiza.parse(""),
    lambda: vovudiza.parse("0x680A"),
    lambda: vovudiza.parse("69 00 00"),
    lambda: vovudiza.parse(123),
    lambda: vovudiza.parse([1, 256]),
    lambda: vovudiza.parse(BrokenSequence()),
    lambda: vovudiza.parse("\ud800"),
    lambda: vovudiza.parse("E5", key="00"),
    lambda: vovudiza.parse("E5", key="00 11 zz"),
    lambda: vovudiza.parse("E5", key=1.5),
    lambda: vovudiza.parse("E5", include_enrichment=1),
    lambda: vovudiza.parse("E5", b"", b""),
    lambda: vovudiza.parse(),
    lambda: vovudiza.parse("E5", bogus=1),
    lambda: vovudiza.parse("E5", data="E5"),
    lambda: vovudiza.parse(wireless(h("7A 01 00 20 05")), key=bytes(16)),
    lambda: vovudiza.parse(wireless(h("8D 20 AB 11 22 33 44 55 66 00")), key=bytes(16)),
    lambda: vovudiza.parse_records(b""),
    lambda: vovudiza.parse_records("04 13 E8"),
    lambda: vovudiza.parse_application_layer(b"04"),
    lambda: vovudiza.parse_application_layer("zz"),
    # the batch table, read through Arrow and as tuples, and its failures
    lambda: vovudiza_decoder.decode_table(["E5", wired_long(h(LONG_HEADER + RECORDS)), "zz", b""]).to_pylist(),
    lambda: vovudiza_decoder.decode_table([wired_long(h(LONG_HEADER + RECORDS))] * 200, threads=2).to_pylist(),
    lambda: vovudiza_decoder.decode_table(["E5"]).__arrow_c_stream__(),
    lambda: vovudiza_decoder.decode_table([]).__arrow_c_schema__(),
    lambda: vovudiza_decoder.decode_table(["E5"], keys={"12345678": bytes(16), ("12345678", "KAM"): "00" * 16}),
    lambda: vovudiza_decoder.decode_table(["E5"], keys={"12345678": bytes(15)}),
    lambda: vovudiza_decoder.decode_table(["E5", None]),
    lambda: vovudiza_decoder.decode_table("E5"),
    lambda: vovudiza_decoder.decode_table(["E5"], threads=0),
    lambda: [t.to_pylist() for t in vovudiza_decoder.decode_batches(iter(["E5", "zz", b""] * 40), batch_rows=7)],
    lambda: vovudiza_decoder.decode_batches(["E5"] * 300, threads=2, batch_rows=50).__arrow_c_stream__(),
    lambda: list(vovudiza_decoder.decode_batches(["E5", None])),
    lambda: vovudiza_decoder.decode_batches(["E5"], batch_rows=0),
    # the Decoder, valid and failing
    lambda: DECODER.parse(FULL),
    lambda: DECODER.parse(COMPACT),
    lambda: DECODER.parse(wireless(h("7A 01 00 20 05" + "11" * 32), ident=b"\x78\x56\x34\x12")),
    lambda: DECODER.render(COMPACT, "table"),
    lambda: DECODER.decode_table([FULL, COMPACT, "zz"]).to_pylist(),
    lambda: DECODER.parse("zz"),
    lambda: DECODER.set_key(("12345678", "KAM"), bytes(16)),
    lambda: DECODER.remove_key(("12345678", "KAM")),
    lambda: vovudiza_decoder.Decoder({"12345678": "00" * 16}, formats=[FORMAT]).formats(),
    lambda: vovudiza_decoder.Decoder(formats=[FORMAT, {**FORMAT, "signature": "0000"}]),
    lambda: vovudiza_decoder.Decoder({"1234": bytes(16)}),
    lambda: vovudiza_decoder.Decoder({"12345678": b"short"}),
]


def run_all(rounds):
    for _ in range(rounds):
        for call in CALLS:
            try:
                call()
            except (Exception,):
                pass


def measure(rounds):
    gc.collect()
    if hasattr(sys, "gettotalrefcount"):
        before = sys.gettotalrefcount()
        run_all(rounds)
        gc.collect()
        return sys.gettotalrefcount() - before
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        run_all(rounds)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


@pytest.mark.skipif(
    bool(sysconfig.get_config_var("Py_GIL_DISABLED")),
    reason="a free-threaded runtime frees some memory late, which reads as growth; the runs with a GIL check leaks",
)
def test_no_growth_over_repeated_calls():
    run_all(20)  # warm caches (interned names, imported json)
    if SANITIZED:
        # Through the system allocator the interpreter's caches hold up to about 60 kB
        # whatever the number of calls; five times the calls tell a leak from that.
        first = measure(600)
        second = measure(3000)
        assert second <= max(first, 0) * 2 + 64 * 1024, (first, second)
        return
    first = measure(60)
    second = measure(600)
    # A leak grows with the number of calls; noise does not.
    assert second < 64 * 1024, (first, second)
    assert second <= max(first, 0) * 4 + 16 * 1024, (first, second)


@pytest.mark.slow
def test_no_rss_growth_over_many_calls():
    import resource

    run_all(2000)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    run_all(20000)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert after - before < 8 * 1024, (before, after)  # kilobytes


@pytest.mark.slow
def test_batches_keep_rss_flat():
    # A million telegrams in batches of 100,000: after the first batch, memory is reused.
    import resource

    batch = [wired_long(h(LONG_HEADER + RECORDS))] * 100_000

    def decode_batch():
        vovudiza_decoder.decode_table(batch).__arrow_c_stream__()

    decode_batch()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(9):
        decode_batch()
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert after - before < 16 * 1024, (before, after)  # kilobytes
