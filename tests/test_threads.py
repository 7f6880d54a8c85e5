"""Concurrent calls from several threads give exactly the sequential results."""

import threading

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
