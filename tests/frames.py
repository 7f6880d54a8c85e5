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
        block = rest[i:i + 16]
        out += block + crc_bytes(block)
    return bytes(out)


def format_b_single(payload, **fields):
    """Single-block format B: L counts the trailing CRC over everything before it."""
    body = wireless_header(payload, **fields)
    head = bytes([len(body) + 2]) + body
    return head + crc_bytes(head)
