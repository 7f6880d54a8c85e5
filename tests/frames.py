"""Builders for test telegrams, so that tests state the fields, not checksums."""


def h(text):
    """Bytes from hexadecimal text with any spacing."""
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))


def wired_long(payload, c=0x08, a=0x05):
    """A wired long frame around a payload that starts with the CI field."""
    body = bytes([c, a]) + bytes(payload)
    length = len(body)
    return bytes([0x68, length, length, 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


def wired_short(c, a):
    return bytes([0x10, c, a, (c + a) & 0xFF, 0x16])


def crc16(data):
    """CRC-16 of wireless M-Bus: poly 0x3D65, init 0, not reflected, inverted."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x3D65) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc ^ 0xFFFF


def crc_bytes(data):
    return crc16(data).to_bytes(2, "big")


def wireless_header(payload, c=0x44, manufacturer=b"\x2d\x2c", ident=b"\x78\x56\x34\x12", version=1, device=7):
    """Link header (without L) followed by the payload (CI field first)."""
    return bytes([c]) + bytes(manufacturer) + bytes(ident) + bytes([version, device]) + bytes(payload)


def wireless(payload, **fields):
    """A wireless frame without CRCs (L counts the bytes after it)."""
    body = wireless_header(payload, **fields)
    return bytes([len(body)]) + body


def format_a(frame):
    """Insert format-A block CRCs: after the first 10 bytes, then every 16 bytes."""
    out = bytearray(frame[:10]) + crc_bytes(frame[:10])
    rest = frame[10:]
    for i in range(0, len(rest), 16):
        block = rest[i : i + 16]
        out += block + crc_bytes(block)
    return bytes(out)


def format_b_single(payload, **fields):
    """Single-block format B: L counts the trailing CRC over everything before it."""
    body = wireless_header(payload, **fields)
    head = bytes([len(body) + 2]) + body
    return head + crc_bytes(head)


def manufacturer_field(code):
    """The two wire bytes of a three-letter manufacturer code."""
    value = sum((ord(letter) - 64) << shift for letter, shift in zip(code, (10, 5, 0)))
    return value.to_bytes(2, "little")


def id_field(number):
    """The four wire bytes (BCD, least significant pair first) of an identification number."""
    digits = f"{number:08d}"
    return bytes(int(digits[i : i + 2], 16) for i in (6, 4, 2, 0))


def aes_cbc(key, iv, data, decrypt=False):
    """AES-128-CBC without padding, as the meters use it; skips the test where the
    cryptography package is not installed (interpreters it has no build for)."""
    import pytest

    ciphers = pytest.importorskip("cryptography.hazmat.primitives.ciphers")
    cipher = ciphers.Cipher(ciphers.algorithms.AES(bytes(key)), ciphers.modes.CBC(bytes(iv)))
    ctx = cipher.decryptor() if decrypt else cipher.encryptor()
    return ctx.update(bytes(data)) + ctx.finalize()


def encrypted_wireless(records, key, ident=12345678, manufacturer="KAM", version=0x1B, device=0x16, access=0x5C):
    """A wireless frame with a short header in security mode 5 (AES-128-CBC, IV from the header).

    The plaintext is 2F 2F, the records, then 2F filler up to whole blocks, as meters send it.
    """
    plain = b"\x2f\x2f" + bytes(records)
    plain += b"\x2f" * (-len(plain) % 16)
    m, i = manufacturer_field(manufacturer), id_field(ident)
    iv = m + i + bytes([version, device]) + bytes([access]) * 8
    cipher = aes_cbc(key, iv, plain)
    config = bytes([(len(plain) // 16) << 4, 0x05])
    header = bytes([0x7A, access, 0x00]) + config
    return wireless(header + cipher, manufacturer=m, ident=i, version=version, device=device)


def meter_fields(ident=76348799, manufacturer="KAM", version=0x1B, device=0x16):
    """Link-header keyword arguments of wireless() for a meter."""
    return {
        "manufacturer": manufacturer_field(manufacturer),
        "ident": id_field(ident),
        "version": version,
        "device": device,
    }


def format_signature(headers):
    """The CRC-16 of record headers (DIF, DIFEs, VIF, VIFEs run together)."""
    return crc16(bytes(headers))


def compact_body(headers, data, signature=None, data_crc=None):
    """CI 0x79 and what follows it: signature and data CRC (both little-endian), then the data fields.

    `headers` and `data` are lists of each record's header and data bytes; the data CRC
    is computed over the records they make together unless given.
    """
    records = b"".join(bytes(hd) + bytes(d) for hd, d in zip(headers, data))
    signature = format_signature(b"".join(bytes(hd) for hd in headers)) if signature is None else signature
    data_crc = crc16(records) if data_crc is None else data_crc
    return b"\x79" + signature.to_bytes(2, "little") + data_crc.to_bytes(2, "little") + b"".join(map(bytes, data))


def short_tpl(config, body=b"", access=0x2A, status=0x00):
    """CI 0x7A short transport header with configuration `config` (hex text), then `body`."""
    return bytes([0x7A, access, status]) + h(config) + bytes(body)


def long_tpl(config, body=b"", ci=0x72, ident=h("78 56 34 12"), manufacturer=h("2D 2C"), access=0x2A, status=0x00):
    """Long transport header (meter 12345678, KAM, version 1, water) with configuration `config`, then `body`."""
    return bytes([ci]) + ident + manufacturer + bytes([0x01, 0x07, access, status]) + h(config) + bytes(body)


def format_b_multi(payload, **fields):
    """Format B over 128 bytes: a CRC over bytes 0-125 at 126-127, a second over the rest at the end; L counts both."""
    body = wireless_header(payload, **fields)
    length = len(body) + 4
    assert 130 < length + 1 <= 256, "format B with two CRCs spans 131 to 256 bytes"
    frame = bytes([length]) + body
    first, rest = frame[:126], frame[126:]
    return first + crc_bytes(first) + rest + crc_bytes(rest)


def cmac(key, data):
    """AES-CMAC (RFC 4493); skips the test where the cryptography package is not installed."""
    import pytest

    cmac_module = pytest.importorskip("cryptography.hazmat.primitives.cmac")
    ciphers = pytest.importorskip("cryptography.hazmat.primitives.ciphers")
    mac = cmac_module.CMAC(ciphers.algorithms.AES(bytes(key)))
    mac.update(bytes(data))
    return mac.finalize()


def oms_mode7(
    key,
    records,
    header_ci=0x7A,
    counter=0x1234,
    link_ident=id_field(12345678),
    long_ident=None,
    long_manufacturer="KAM",
    access=0x5C,
    fragment=None,
    tail=b"",
):
    """(afl, transport): an AFL with an 8-byte CMAC and the transport header in OMS mode 7 behind it.

    The plaintext is 2F 2F then `records`, padded with 2F to whole blocks; `tail` follows the
    encrypted blocks in clear. The derivation id is the long header's when `header_ci` is 0x72.
    `fragment` = (fcl extra bits) is OR-ed into the FCL (fragment id, more fragments).
    """
    plain = b"\x2f\x2f" + bytes(records)
    plain += b"\x2f" * (-len(plain) % 16)
    configuration = bytes([(len(plain) // 16) << 4, 0x07, 0x10])
    if header_ci == 0x72:
        long_ident = link_ident if long_ident is None else long_ident
        header = bytes([0x72]) + long_ident + manufacturer_field(long_manufacturer) + bytes([0x01, 0x07, access, 0x00])
        derivation_id = long_ident
    else:
        header = bytes([0x7A, access, 0x00])
        derivation_id = link_ident
    counter_bytes = counter.to_bytes(4, "little")
    enc_key, mac_key = (cmac(key, bytes([d]) + counter_bytes + derivation_id + b"\x07" * 7) for d in (0, 1))
    transport = header + configuration + aes_cbc(enc_key, bytes(16), plain) + bytes(tail)
    control = bytes([0x25])
    mac = cmac(mac_key, control + counter_bytes + transport)[:8]
    fcl = 0x2000 | 0x0800 | 0x0400 | (fragment or 0)
    fields = fcl.to_bytes(2, "little") + control + counter_bytes + mac
    return bytes([0x90, len(fields)]) + fields, transport
