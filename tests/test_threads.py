"""Concurrent calls from several threads give exactly the sequential results."""

import sys
import sysconfig
import threading

import pytest

import vovudiza
from frames import format_a, h, wired_long, wireless

LONG_HEADER = "72 78 56 34 12 2D 2C 01 07 2A 00 00 00"
RECORDS = "04 13 E8 03 00 00 02 5A D2 00 0C 06 78 56 34 12 42 6C 21 12 05 2B 00 00 C8 41 0D FD 11 03 41 42 43"

CALLS = [
    (vovudiza.parse, ("E5",), {}),
    (vovudiza.parse, (wired_long(h(LONG_HEADER + RECORDS)),), {}),
    (vovudiza.parse, (wireless(h(LONG_HEADER + RECORDS)),), {"include_enrichment": False}),
    (vovudiza.parse, (format_a(wireless(h("7A 01 00 00 00" + RECORDS))),), {}),
    (vovudiza.parse, (wireless(h("7A 01 00 20 05" + "11" * 32)),), {"key": bytes(range(16))}),
    (vovudiza.parse, (wireless(h("7A 01 00 20 07" + "22" * 40)),), {"key": "ff" * 16}),
    (vovudiza.parse_records, (RECORDS,), {}),
    (vovudiza.parse_application_layer, (RECORDS,), {}),
    (vovudiza.parse, ("69 00 00",), {}),
    (vovudiza.parse, (123,), {}),
    (vovudiza.parse_records, ("04 13 E8",), {}),
]


def outcome(call):
    function, args, kwargs = call
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:  # the error itself is the result to compare
        return (type(error).__name__, str(error))


def test_eight_threads_match_sequential_results():
    expected = [outcome(call) for call in CALLS]
    failures = []
    start = threading.Barrier(8)

    def worker(offset):
        start.wait()
        for round_ in range(200):
            i = (offset + round_) % len(CALLS)
            got = outcome(CALLS[i])
            if got != expected[i]:
                failures.append((i, got))
                return

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


FORMATS = ["table", "json", "yaml", "csv", "mermaid", "xml", "annotated", "hexview", "annotated-text"]
KEY = bytes(range(16))
# Shared input objects of every accepted kind; no call may change them.
WIRED = wired_long(h(LONG_HEADER + RECORDS))
WIRELESS = format_a(wireless(h(LONG_HEADER + RECORDS)))
ENCRYPTED = wireless(h("7A 01 00 20 05" + "11" * 32))
SHARED_INPUTS = [WIRED, bytearray(WIRED), memoryview(WIRELESS), list(WIRELESS), WIRED.hex(" ").upper(), ENCRYPTED]


def every_entry_calls():
    calls = []
    for data in SHARED_INPUTS:
        calls.append((vovudiza.parse, (data,), {}))
        calls.append((vovudiza.parse, (data,), {"key": KEY, "include_enrichment": False}))
        for fmt in FORMATS:
            calls.append((vovudiza.render, (data, fmt), {}))
            calls.append((vovudiza.render, (data, fmt), {"key": KEY.hex(), "width": 60}))
    for fmt in FORMATS:
        calls.append((vovudiza.kelvra_parse, (WIRED.hex(), fmt), {}))
        calls.append((vovudiza.kelvra_parse, (ENCRYPTED.hex(), fmt, KEY.hex()), {}))
    calls += [
        (vovudiza.parse_records, (RECORDS,), {}),
        (vovudiza.parse_records, (bytearray(h(RECORDS)),), {}),
        (vovudiza.parse_application_layer, (RECORDS,), {}),
        # Error paths: each raises KelvraError with its code.
        (vovudiza.parse, (b"",), {}),
        (vovudiza.parse, ("68 04 04 68",), {}),
        (vovudiza.parse, (WIRED,), {"key": b"short"}),
        (vovudiza.render, (WIRED, "no-such-format"), {}),
        (vovudiza.render, (WIRED, "table"), {"width": -1}),
        (vovudiza.kelvra_parse, ("zz", "json"), {}),
        (vovudiza.parse_records, ("04 13 E8",), {}),
        (vovudiza.parse_application_layer, ("0F",), {}),
    ]
    return calls


def run_in_threads(worker, count):
    threads = [threading.Thread(target=worker, args=(t,)) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def test_sixteen_threads_calling_every_entry_on_shared_inputs():
    calls = every_entry_calls()
    expected = [outcome(call) for call in calls]
    assert any(kind == "KelvraError" for kind, _ in expected)
    snapshots = [bytes(data) if not isinstance(data, str) else data for data in SHARED_INPUTS]
    failures = []
    start = threading.Barrier(16)

    def worker(offset):
        start.wait()
        for round_ in range(3 * len(calls)):
            i = (offset * 7 + round_) % len(calls)
            got = outcome(calls[i])
            if got != expected[i]:
                failures.append((i, got))
                return

    run_in_threads(worker, 16)
    assert failures == []
    assert [bytes(data) if not isinstance(data, str) else data for data in SHARED_INPUTS] == snapshots


@pytest.mark.skipif(
    bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and sys.version_info < (3, 14),
    reason="before 3.14 a free-threaded bytearray's own resize takes no lock to wait for",
)
@pytest.mark.parametrize("function", [vovudiza.parse, vovudiza.parse_records])
def test_a_bytearray_resized_by_another_thread_reads_as_one_of_its_states(function):
    # Without a GIL the resize may land while the bytes are copied; each call must see
    # either whole state, never a mix or freed memory.
    short, long = (WIRED, WIRED + bytes(200)) if function is vovudiza.parse else (h(RECORDS), h(RECORDS) * 8)
    allowed = {repr(outcome((function, (bytes(state),), {}))) for state in (short, long)}
    shared = bytearray(short)
    stop = threading.Event()
    seen = []

    def resize():
        while not stop.is_set():
            shared[:] = long
            shared[:] = short

    def read(_):
        for _ in range(300):
            seen.append(repr(outcome((function, (shared,), {}))))

    resizer = threading.Thread(target=resize)
    resizer.start()
    try:
        run_in_threads(read, 4)
    finally:
        stop.set()
        resizer.join()
    assert set(seen) <= allowed, set(seen) - allowed


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="an interpreter with a GIL")
def test_the_module_leaves_a_free_threaded_interpreter_without_the_gil():
    import vovudiza_decoder  # noqa: F401  (the sibling module declares the same)

    assert not sys._is_gil_enabled()
