"""Fragmented messages (AFL): a Decoder joins a meter's fragments and decodes the message as one."""

import random

import pytest

import vovudiza
from frames import h, id_field, oms_mode7, wireless
from vovudiza_decoder import Decoder

KEY = bytes(range(16))
COUNTER = 0x0102


def volume_records(count):
    return b"".join(h("0C 13") + bytes.fromhex(f"{n:08d}")[::-1] for n in range(1, count + 1))


def fragments(records=volume_records(12), parts=3, counter=COUNTER, first_id=1, ident=id_field(12345678)):
    """A mode-7 message with its MAC over the whole message, cut into `parts` fragments.

    Every fragment's AFL carries the fragment id and the message counter; the last one also
    the message control and the MAC; all but the last announce more fragments.
    """
    whole_afl, message = oms_mode7(KEY, records, counter=counter, link_ident=ident)
    mac = whole_afl[-8:]
    size = -(-len(message) // parts)
    pieces = [message[i : i + size] for i in range(0, len(message), size)]
    frames = []
    for n, piece in enumerate(pieces):
        last = n == len(pieces) - 1
        fid = first_id + n
        fcl = 0x0800 | fid | (0x2000 | 0x0400 if last else 0x4000)
        fields = fcl.to_bytes(2, "little") + (b"\x25" if last else b"") + counter.to_bytes(4, "little")
        fields += mac if last else b""
        frames.append(wireless(bytes([0x90, len(fields)]) + fields + piece, ident=ident))
    return frames


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


def message_of(doc, code):
    return next(d["message"] for d in doc["diagnostics"] if d["code"] == code)


def data_hex(doc):
    return [r["data_hex"] for r in doc["records"]]


EXPECTED = [" ".join(f"{b:02X}" for b in bytes.fromhex(f"{n:08d}")[::-1]) for n in range(1, 13)]


@pytest.mark.parametrize("first_id", [0, 1])
def test_three_fragments_decode_as_one_message(first_id):
    decoder = Decoder()
    *held, last = fragments(first_id=first_id)
    for frame in held:
        doc = decoder.parse(frame, key=KEY)
        assert doc["records"] == [] and "application.fragmented" in codes(doc)
        assert "application.fragments_joined" not in codes(doc)
    doc = decoder.parse(last, key=KEY)
    assert doc["security"]["decryption_state"] == "decrypted_authenticated"
    assert data_hex(doc) == EXPECTED
    ids = ", ".join(str(first_id + n) for n in range(3))
    assert message_of(doc, "application.fragments_joined") == f"message joined from fragments {ids} of this meter"
    assert doc["decode_state"] == "complete"
    assert doc["raw"]["payload_hex"] == last[10:].hex().upper()


def test_a_missing_fragment_drops_the_message():
    decoder = Decoder()
    first, _, last = fragments()
    decoder.parse(first, key=KEY)
    doc = decoder.parse(last, key=KEY)
    assert doc["records"] == []
    assert message_of(doc, "application.fragments_dropped") == (
        "fragment 2 of the message is missing (fragments 1, 3 arrived); the message is dropped, no records"
    )


def test_a_lone_last_fragment_is_not_a_message():
    # A whole message in one telegram has fragment id 0.
    doc = Decoder().parse(fragments(parts=1)[0], key=KEY)
    assert doc["records"] == []
    assert "fragment 0 of the message is missing" in message_of(doc, "application.fragments_dropped")


def test_a_repeated_fragment_drops_the_message():
    decoder = Decoder()
    first, second, last = fragments()
    for frame in (first, second, second):
        doc = decoder.parse(frame, key=KEY)
    assert "fragment 2 arrived twice" in message_of(doc, "application.fragments_dropped")
    doc = decoder.parse(last, key=KEY)
    assert doc["records"] == [] and "application.fragments_dropped" in codes(doc)


def test_an_altered_fragment_fails_the_mac():
    decoder = Decoder()
    first, second, last = fragments()
    altered = bytearray(second)
    altered[-1] ^= 0x01
    for frame in (first, bytes(altered)):
        decoder.parse(frame, key=KEY)
    doc = decoder.parse(last, key=KEY)
    assert doc["security"]["decryption_state"] == "authentication_failed"
    assert doc["records"] == []


def test_a_newer_counter_drops_an_incomplete_message():
    decoder = Decoder()
    old = fragments(counter=5)
    new = fragments(counter=6)
    decoder.parse(old[0], key=KEY)
    for frame in new:
        doc = decoder.parse(frame, key=KEY)
    assert data_hex(doc) == EXPECTED
    # The old message's later fragments find nothing to join.
    decoder.parse(old[1], key=KEY)
    doc = decoder.parse(old[2], key=KEY)
    assert "fragment 1 of the message is missing" in message_of(doc, "application.fragments_dropped")


def test_fragments_of_other_meters_do_not_mix():
    decoder = Decoder()
    mine = fragments()
    other = fragments(ident=id_field(87654321))
    for a, b in zip(mine, other):
        decoder.parse(b, key=KEY)
        doc = decoder.parse(a, key=KEY)
    assert data_hex(doc) == EXPECTED


def test_parse_reports_a_fragment_without_using_the_key():
    doc = vovudiza.parse(fragments()[0], key=KEY)
    assert "application.fragmented" in codes(doc)
    assert "security.key_unused" not in codes(doc)
    assert "application.fragments_joined" not in codes(doc)


def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


@pytest.mark.slow
def test_a_million_random_fragments_keep_memory_flat():
    rng = random.Random(29)
    decoder = Decoder(max_meters=10_000)
    meters = [id_field(n) for n in range(10_000_000, 10_010_000)]

    def fragment():
        fid = rng.randrange(0, 20)
        more = rng.random() < 0.7
        counter = rng.randrange(0, 4)
        fcl = 0x0800 | fid | (0x4000 if more else 0)
        fields = fcl.to_bytes(2, "little") + counter.to_bytes(4, "little")
        payload = rng.randbytes(rng.randrange(1, 120))
        return wireless(bytes([0x90, len(fields)]) + fields + payload, ident=rng.choice(meters))

    def run(count):
        for _ in range(count):
            decoder.parse(fragment())

    run(200_000)
    before = rss_kib()
    run(800_000)
    assert decoder.meter_count <= 10_000
    assert rss_kib() - before < 16 * 1024
