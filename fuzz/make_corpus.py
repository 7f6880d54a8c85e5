#!/usr/bin/env python3
"""Write seed corpora for the fuzz targets: one folder per target under OUT.

  decode/   selector byte, optional 16-byte key, frame (see fuzz_decode.cpp)
  hex/      hexadecimal texts in every accepted spelling, and a few bad ones
  records/  bare runs of data records
  render/   as decode/, with a view byte (format and table width) after the selector
  table/    batches of telegrams (see fuzz_table.cpp)
  compact/  a length byte, records of a full frame, then data fields of compact frames
  payloads/ a format row byte, a CI/key byte, then a manufacturer payload (see fuzz_payloads.cpp)
  security/ telegrams in order through one Decoder, one attack of each kind (see fuzz_security.cpp)

Every telegram is built here from its fields; encrypted ones are encrypted
with AES-128-CBC (python `cryptography`, else the openssl command).

Usage: fuzz/make_corpus.py OUT
"""

import hashlib
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from frames import format_a, format_b_single, h, wired_long, wired_short, wireless, wireless_header  # noqa: E402

KEY = bytes(range(16))
ACCESS = 0x2A
IDENT = h("78 56 34 12")  # 12345678, low pair first
MANUFACTURER = h("2D 2C")
VERSION, DEVICE = 0x01, 0x07

# Selector byte of fuzz_decode: bit 0 a key follows, bit 1 enrichment on, bits 2-4
# let the target build the link frame (and its checksum or CRCs) around the input.
WITH_KEY, ENRICH = 0x01, 0x02
AS_WIRED, AS_WIRELESS, AS_FORMAT_A, AS_FORMAT_B = 1 << 2, 2 << 2, 3 << 2, 4 << 2
# The target seals these itself under the key: an AFL with its MAC, an ELL with its payload CRC.
SEALED_AFL, SEALED_ELL = 5 << 2, 6 << 2

# Published vectors: mode 7 behind an AFL (OMS example), ELL II counter mode, a compact frame.
VECTORS = [
    (
        bytes(range(16)),
        h(
            "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007109058475F4BC91D"
            "F878B80A1B0F98B629024AAC727942BFC549233C0140829B93"
        ),
    ),
    (
        h("28F64A24988064A079AA2C807D6102AE"),
        h("2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24"),
    ),
    (
        h("28F64A24988064A079AA2C807D6102AE"),
        h("23442D2C998734761B168D20983081B2227A6FA1F10E1B79B5EB4B17E81F930E937EE06C"),
    ),
]

RECORDS = [
    h("04 13 E8 03 00 00"),  # 32-bit integer volume
    h("02 5A D2 00"),  # 16-bit flow temperature
    h("0C 13 78 56 34 12"),  # 8-digit BCD
    h("0E 03 21 43 65 87 09 00"),  # 12-digit BCD energy
    h("01 FD 1B 05"),  # extension table FD
    h("03 FD 17 01 02 03"),  # error flags
    h("05 2B 00 00 80 3F"),  # 32-bit real power
    h("06 6D 1E 0E 2C 13 00 00"),  # date and time, 48-bit
    h("04 6D 1E 0E 2C 13"),  # date and time, 32-bit
    h("02 6C 2C 13"),  # date
    h("07 FB 0D 01 02 03 04 05 06 07 08"),  # extension table FB, 64-bit
    h("84 10 13 E8 03 00 00"),  # DIFE: tariff
    h("C4 80 40 13 E8 03 00 00"),  # storage bit and two DIFEs
    h("44 13 E8 03 00 00"),  # storage number 1
    h("14 13 E8 03 00 00"),  # maximum value
    h("04 93 3C E8 03 00 00"),  # combinable VIFE
    h("04 93 FF 01 E8 03 00 00"),  # manufacturer-specific VIFE chain
    h("04 FF 01 E8 03 00 00"),  # manufacturer-specific VIF
    h("0D FD 11 05 41 42 43 44 45"),  # variable-length text
    h("0D 7C 03 56 4F 4C 04 41 42 43 44"),  # plain-text unit
    h("02 FC 03 48 52 25 74 22 15"),  # plain-text unit, then its VIFE
    h("04 F1 74 05 00 00 00"),  # averaging duration in minutes, with a VIFE
    h("0D 13 E1 01 02"),  # variable length: positive BCD number
    h("09 FD 3A 12"),  # 2-digit BCD
    h("0B FD 0E 56 34 12"),  # 6-digit BCD firmware
    h("0A 5B 12 34"),  # 4-digit BCD
    h("03 22 01 00 00"),  # 24-bit on-time
    h("06 03 00 00 00 00 00 10"),  # 48-bit energy
    h("04 EF 01 E8 03 00 00"),  # table EF
    h("0F 01 02 03 04"),  # manufacturer-specific data to the end
    h("1F 01 02"),  # more records follow
    h("2F 2F 2F"),  # idle fillers
    h("7F"),  # global readout request
    h("00 13"),  # no data
    h("82 04 6C 7F 2A 8D 04 EE 1F 06 72 FE 01 00 16 00"),  # date, then a compact profile of months
    h("83 04 6E 05 00 00 8D 04 EE 13 04 71 07 01 02"),  # base value, inverse profile of weeks
    h("8D 04 EE 1E 05 01 02 05 FF 07"),  # profile with register numbers, absolute
    h("08 13 00"),  # selection for readout
]

HEX_TEXTS = [
    "68 0A 0A 68",
    "680A0A68",
    "0x68 0X0a 0x0A",
    "68:0A:0A:68",
    "68-0a-0a-68",
    "\t68\n0A\r\n0A  68 \f",
    "\u00a068 0A\u3000",
    "\u2028E5\u2029",
    "E5",
    "e5",
    "6",
    "68 0",
    "68 0G",
    "68 \u00e9",
    '68 "\\ 00',
    "\u200b68",
    "0x",
    "--::--",
    "",
]


def aes_cbc_encrypt(key, iv, plain):
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        return subprocess.run(
            ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
            input=plain,
            capture_output=True,
            check=True,
        ).stdout
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(plain) + encryptor.finalize()


def long_tpl(config, body, ci=0x72):
    ident = IDENT[::-1] if ci == 0x76 else IDENT
    return bytes([ci]) + ident + MANUFACTURER + bytes([VERSION, DEVICE, ACCESS, 0x00]) + config + bytes(body)


def short_tpl(config, body):
    return bytes([0x7A, ACCESS, 0x00]) + config + bytes(body)


def pad_block(plain):
    """Idle fillers up to whole AES blocks; decrypted data starts with 2F 2F."""
    plain = h("2F 2F") + plain
    return plain + b"\x2f" * (-len(plain) % 16)


def mode5_iv():
    return MANUFACTURER + IDENT + bytes([VERSION, DEVICE]) + bytes([ACCESS]) * 8


def record_runs():
    runs = list(RECORDS)
    runs.append(b"".join(RECORDS[:8]))
    runs.append(b"".join(RECORDS[8:20]))
    runs.append(b"".join(RECORDS[20:]))
    return runs


def plain_user_data():
    body = RECORDS[0] + RECORDS[1] + RECORDS[6]
    return [
        long_tpl(h("00 00"), body),
        long_tpl(h("00 00"), h("0C 13 12 34 56 78"), ci=0x76),
        short_tpl(h("00 00"), body),
        bytes([0xA0, 0x00]) + short_tpl(h("00 00"), body)[1:],  # the short CI with an extra byte
        bytes([0x78]) + body,
        h("73") + IDENT + bytes([ACCESS, 0x00]) + h("00 13") + h("01 00 00 00 02 00 00 00"),
        h("50 01"),
        h("8C 20") + bytes([ACCESS]) + short_tpl(h("00 00"), body),
        h("8C 20") + bytes([ACCESS]) + bytes([0x78]) + body,
        h("8D 20") + bytes([ACCESS]) + h("01 02 03 04 55 66") + body,
        h("8E 20") + bytes([ACCESS]) + MANUFACTURER + h("11 22 33 44 55 66") + h("01 02 03 04 55 66") + body,
        h("51") + body,
        h("90 00"),
    ]


def encrypted_user_data():
    """(user data, needs the link header for its IV) for modes 5 and 7."""
    plain = pad_block(RECORDS[2] + RECORDS[0])
    out = []
    # Mode 5 with a long header: the IV comes from the header itself.
    out.append((long_tpl(h("20 05"), aes_cbc_encrypt(KEY, mode5_iv(), plain)), False))
    # Mode 7: zero IV.
    out.append((long_tpl(h("20 07"), aes_cbc_encrypt(KEY, bytes(16), plain)), False))
    # Short headers on wireless frames take the IV from the link header.
    out.append((short_tpl(h("20 05"), aes_cbc_encrypt(KEY, mode5_iv(), plain)), True))
    out.append((short_tpl(h("20 07"), aes_cbc_encrypt(KEY, bytes(16), plain)), True))
    # A trailing partial block stays as received.
    out.append((short_tpl(h("20 05"), aes_cbc_encrypt(KEY, mode5_iv(), plain) + h("2F 2F 2F")), True))
    return out


def wireless_forms(user_data):
    raw = wireless(user_data)
    return [raw, format_a(raw), format_b_single(user_data)]


def framings(user_data, wired=True):
    """(wrap bits, input) pairs: whole frames, and bodies for the target to frame."""
    out = [(0, frame) for frame in wireless_forms(user_data)]
    out += [(wrap, wireless_header(user_data)) for wrap in (AS_WIRELESS, AS_FORMAT_A, AS_FORMAT_B)]
    if wired:
        out += [(0, wired_long(user_data)), (AS_WIRED, bytes([0x08, 0x05]) + user_data)]
    return out


def decode_seeds():
    seeds = []
    for frame in (h("E5"), wired_short(0x5B, 0x01), wired_short(0x40, 0xFE), wired_long(h("51"), c=0x53, a=0xFE)):
        seeds += [bytes([ENRICH]) + frame, bytes([0]) + frame]
    for user_data in plain_user_data():
        for wrap, data in framings(user_data):
            seeds += [bytes([wrap | ENRICH]) + data, bytes([wrap]) + data]
    for user_data, needs_link in encrypted_user_data():
        for wrap, data in framings(user_data, wired=not needs_link):
            seeds.append(bytes([wrap | WITH_KEY | ENRICH]) + KEY + data)
            seeds.append(bytes([wrap | ENRICH]) + data)  # key missing
            seeds.append(bytes([wrap | WITH_KEY]) + bytes(range(1, 17)) + data)  # wrong key
    for key, frame in VECTORS:
        seeds += [bytes([WITH_KEY]) + key + frame, bytes([0]) + frame]
    plain = pad_block(RECORDS[2] + RECORDS[0])
    counter = h("01 00 00 00")
    for select in (0x05, 0x13, 0x67, 0x80, 0x08, 0x0F):  # authentication types, ELL I, KI, ML, fragments
        for transport in (
            short_tpl(h("20 07") + h("10"), plain),
            long_tpl(h("20 07") + h("10"), plain),
            short_tpl(h("00 00"), RECORDS[0]),
            bytes([0x78]) + RECORDS[0],
        ):
            seeds.append(bytes([SEALED_AFL | WITH_KEY]) + KEY + bytes([select]) + counter + transport)
    session = h("01 02 03 04")
    for select in (0x02, 0x03, 0x00, 0x01, 0x04, 0x0E):  # counter mode, cleartext, reserved; ELL II and III
        receiver = MANUFACTURER + h("11 22 33 44 55 66") if select & 1 else b""
        for inner in (bytes([0x78]) + RECORDS[0], short_tpl(h("00 00"), RECORDS[1]), h("79 ED A8 E4 75 01 02")):
            seeds.append(bytes([SEALED_ELL | WITH_KEY]) + KEY + bytes([select, 0x20]) + session + receiver + inner)
            seeds.append(bytes([SEALED_ELL]) + bytes([select, 0x20]) + session + receiver + inner)
    return seeds


def hex_seeds():
    seeds = [text.encode() for text in HEX_TEXTS]
    for frame in (wired_long(plain_user_data()[0]), wireless(plain_user_data()[2])):
        seeds.append(frame.hex().encode())
        seeds.append(frame.hex(" ").upper().encode())
        seeds.append(" ".join("0x%02X" % b for b in frame).encode())
    seeds.append(b"68 \xff\xfe 0A")  # not UTF-8: the parser must still be memory safe
    seeds.append(b"\xe3\x80")  # truncated sequence
    return seeds


def render_seeds():
    """Decode seeds with a view byte after the selector: every format, a few widths."""
    seeds = []
    for i, seed in enumerate(decode_seeds()):
        for view in range(8):
            width = (2, 12, 19, 31)[(i + view) % 4]  # 32, 72, 100 and 148 columns
            seeds.append(seed[:1] + bytes([view | width << 3]) + seed[1:])
    return seeds


def table_seeds():
    """Batches for fuzz_table: a flags byte, then per telegram a framing byte, a length and the bytes."""
    how_of = {0: 0, AS_WIRED: 1, AS_WIRELESS: 2, AS_FORMAT_A: 3, AS_FORMAT_B: 4}
    telegrams = [(0, h("E5")), (0, wired_short(0x5B, 0x01))]
    for user_data in plain_user_data():
        telegrams += [(how_of[wrap], data) for wrap, data in framings(user_data)]
    for user_data, needs_link in encrypted_user_data():
        telegrams += [(how_of[wrap], data) for wrap, data in framings(user_data, wired=not needs_link)]
    telegrams = [(how, data) for how, data in telegrams if len(data) < 256]

    def batch(flags, items, as_text=False):
        return bytes([flags]) + b"".join(bytes([how | (8 if as_text else 0), len(d)]) + d for how, d in items)

    seeds = []
    for flags in range(8):
        seeds.append(batch(flags, telegrams[flags::4]))
    seeds.append(batch(0x02, telegrams, as_text=True))
    seeds.append(batch(0x00, [(0, b"")] * 40 + [(0, b"zz")]))
    return seeds


def compact_seeds():
    """A length byte, record headers with data (the full frame), then compact data fields."""
    seeds = []
    for run in record_runs():
        seeds.append(bytes([len(run)]) + run + run[len(run) // 2 :])
    full = h("02 FF 20 71 00 04 13 08 19 00 00 44 13 08 19 00 00 61 5B 7F 61 67 13")
    seeds.append(bytes([len(full)]) + full + h("71 00 09 19 00 00 09 19 00 00 7F 16"))
    seeds.append(bytes([len(full)]) + full + h("71 00 09 19 00 00"))
    return seeds


def payload_seeds():
    """The manufacturer payloads of the test vectors (after their CI), under rows 0, 1, 2, ..."""
    import json

    vectors = json.loads(
        (pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "vectors.json").read_text()
    )
    seeds = []
    for group in vectors.values():
        for vector in group:
            text = vector["telegram"]
            frame = bytes.fromhex(text[: len(text) // 2 * 2])
            if len(frame) > 11 and 0xA0 <= frame[10] <= 0xB7:
                seeds.append(bytes([len(seeds) % 64, 0]) + frame[11:])
    return seeds


# The security vectors and an attack of each kind on them, built from them as tests/test_trust.py does.
SECURITY_V1 = (
    "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007109058475F4BC91DF878B80A1B0F98"
    "B629024AAC727942BFC549233C0140829B93"
)
SECURITY_V3 = "2A442D2C998734761B168D2091D37CAC21E1D68CDAFFCD3DC452BD802913FF7B1706CA9E355D6C2701CC24"
SECURITY_V5 = "23442D2C998734761B168D20983081B2227A6FA1F10E1B79B5EB4B17E81F930E937EE06C"
ATTACKS = {
    # V1's ciphertext replaced by plaintext starting 2F 2F: the MAC fails.
    "forged_already_decrypted": [
        "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017A75002007102F2F0C14999999992F2F2F2F2F2F"
        "2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F2F"
    ],
    # V1 with its transport CI 7A flipped to 78: a table key must still check the MAC.
    "cleartext_ci": [
        "434493157856341233038C2075900F002C25B30A000021924D4F2FB66E017875002007109058475F4BC91DF878B80A1B0F98"
        "B629024AAC727942BFC549233C0140829B93"
    ],
    # A cleartext full frame under V3's identity whose headers give V3's signature and V5's data CRC.
    "format_poisoning": [
        SECURITY_V3,
        "21442D2C998734761B167872FF1A7100041509190000641209190000015E7F716716",
        SECURITY_V5,
    ],
    # V3's volume changed without the key, its payload CRC fixed.
    "malleated_ell": [
        SECURITY_V3,
        "2A442D2C998734761B168D2091D37CAC21FFBF8CDAFFCD3DC452BD871713FF7B1706CA9E355D6C2701CC24",
    ],
    # V1 with the AFL MAC stripped.
    "mac_stripped": [
        SECURITY_V1,
        "3B4493157856341233038C20759007002825B30A00007A75002007109058475F4BC91DF878B80A1B0F98B629024AAC727942BFC549233C0140829B93",
    ],
    # Authenticated telegrams of V1's meter with message counters 2748, then 5.
    "replayed_counter": [
        "30449315785634123303900F002C25BC0A0000E310658EC65EBB657A2A001007104E1FEF7527D34DD99553FCC9EF7FEEEF",
        "30449315785634123303900F002C25050000001F5883DDC80AD7F97A2A001007102A098DCA393E50BB9D820A7ED0C765F9",
    ],
}


def security_seeds():
    """A flags byte, then (length, wrap, bytes) per telegram: each attack as a receiver gets it."""
    seeds = []
    for telegrams in ATTACKS.values():
        body = b"".join(bytes([len(f), 0]) + f for f in map(bytes.fromhex, telegrams))
        seeds += [bytes([1]) + body, bytes([0]) + body]
    # Sealed frames under the table's key: an AFL (counters 2748, then 5) and ELL counter mode.
    afl = [bytes([0x05]) + n.to_bytes(4, "little") + short_tpl(h("00 00"), RECORDS[0]) for n in (2748, 5)]
    seeds.append(bytes([1]) + b"".join(bytes([len(b), 5]) + b for b in afl))
    ell = h("02 20 01 02 03 04") + bytes([0x78]) + RECORDS[0]
    seeds.append(bytes([1]) + bytes([len(ell), 6]) + ell + bytes([len(ell), 6]) + ell)
    return seeds


def write(folder, seeds):
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
    return len(seeds)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip())
    out = pathlib.Path(argv[1])
    counts = {
        "decode": write(out / "decode", decode_seeds()),
        "hex": write(out / "hex", hex_seeds()),
        "records": write(out / "records", record_runs()),
        "render": write(out / "render", render_seeds()),
        "table": write(out / "table", table_seeds()),
        "compact": write(out / "compact", compact_seeds()),
        "payloads": write(out / "payloads", payload_seeds()),
        "security": write(out / "security", security_seeds()),
    }
    print("corpus: " + ", ".join("%s %d" % item for item in counts.items()), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
