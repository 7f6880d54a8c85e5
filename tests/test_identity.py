"""Meter identity fields as the document shows them: id, manufacturer, version, device type, status."""

import pytest

import vovudiza
from frames import h, wired_long, wireless


def long_header(ident="78563412", manufacturer="2D2C", version=1, device=7, access=0x55, status=0, config="0000"):
    return h(f"72 {ident} {manufacturer} {version:02X} {device:02X} {access:02X} {status:02X} {config}")


def parse_long(**fields):
    return vovudiza.parse(wired_long(long_header(**fields)))


def partial_messages(doc):
    return [d["message"] for d in doc["diagnostics"] if d["code"] == "application.partial"]


def test_long_header_identity_in_full():
    doc = parse_long()
    assert doc["meter"] == {
        "identity": {
            "source": "tpl.long",
            "id": "12345678",
            "manufacturer_code": "KAM",
            "version": 1,
            "device_type": "Water Meter",
            "device_type_code": 7,
        }
    }


@pytest.mark.parametrize(
    "wire, text",
    [
        ("00000000", "00000000"),
        ("78563412", "12345678"),
        ("42000000", "00000042"),
        ("99999999", "99999999"),
        ("01000000", "00000001"),
    ],
)
def test_identification_number_is_eight_zero_padded_digits(wire, text):
    assert parse_long(ident=wire)["meter"]["identity"]["id"] == text


# Some makers print hexadecimal ids: a long header's id with a digit A-F is its eight
# hexadecimal digits, most significant first; the header and its records are decoded.
@pytest.mark.parametrize(
    "wire, text",
    [
        ("785A3412", "12345A78"),
        ("000000F0", "F0000000"),
        ("0A000000", "0000000A"),
        ("A0000000", "000000A0"),
        ("7856341F", "1F345678"),
        ("FFFFFFFF", "FFFFFFFF"),
    ],
)
def test_hexadecimal_identification_number(wire, text):
    doc = vovudiza.parse(wired_long(long_header(ident=wire) + h("04 13 E8 03 00 00")))
    assert doc["meter"]["identity"]["id"] == text
    assert doc["diagnostics"] == [
        {
            "severity": "warning",
            "code": "application.id_not_bcd",
            "layer": "application",
            "message": f"identification number {text} is not BCD; shown as hexadecimal digits",
        }
    ]
    assert doc["decode_state"] == "complete"
    assert doc["records"][0]["value"]["value"] == "1"


def test_hexadecimal_id_in_reversed_long_header():
    # CI 0x76 sends the id most significant byte first: it reads as printed.
    doc = vovudiza.parse(wired_long(h("76 21 24 58 9C 2D 2C 01 07 55 00 00 00")))
    assert doc["meter"]["identity"]["id"] == "2124589C"
    assert "<Id>2124589C</Id>" in vovudiza.render(wired_long(h("76 21 24 58 9C 2D 2C 01 07 55 00 00 00")), "xml")


@pytest.mark.parametrize(
    "raw, code",
    [
        (0x2C2D, "KAM"),
        (0x0421, "AAA"),
        (0x8421, "AAA"),  # bit 15 is ignored
        (0x6B5A, "ZZZ"),
        (0x1A3A, "FQZ"),
    ],
)
def test_manufacturer_letters(raw, code):
    identity = parse_long(manufacturer=raw.to_bytes(2, "little").hex())["meter"]["identity"]
    assert identity["manufacturer_code"] == code


@pytest.mark.parametrize("raw", [0x0000, 0x7FFF, 0x0420, 0x0401, 0x6C21, 0x0761, 0x043B])
def test_undecodable_manufacturer_is_left_out(raw):
    doc = parse_long(manufacturer=raw.to_bytes(2, "little").hex())
    identity = doc["meter"]["identity"]
    assert "manufacturer_code" not in identity
    assert identity["id"] == "12345678"
    assert doc["diagnostics"] == []
    assert "enrichment" not in doc


@pytest.mark.parametrize("version", [0, 1, 0x7F, 0xFF])
def test_version_is_the_byte_as_a_number(version):
    assert parse_long(version=version)["meter"]["identity"]["version"] == version


FIXED_DEVICE_TYPES = [
    (0x00, "Other"),
    (0x01, "Oil Meter"),
    (0x02, "Electricity Meter"),
    (0x03, "Gas Meter"),
    (0x04, "Heat Meter (Return)"),
    (0x05, "Steam Meter"),
    (0x06, "Warm Water Meter (30-90°C)"),
    (0x07, "Water Meter"),
    (0x08, "Heat Cost Allocator"),
    (0x09, "Compressed Air"),
    (0x0A, "Cooling Meter (Return)"),
    (0x0B, "Cooling Meter (Flow)"),
    (0x0C, "Heat Meter (Flow)"),
    (0x0D, "Combined Heat/Cooling Meter"),
    (0x0E, "Bus/System Component"),
    (0x0F, "Unknown Device"),
    (0x10, "Irrigation Water Meter"),
    (0x11, "Water Data Logger"),
    (0x12, "Gas Data Logger"),
    (0x13, "Gas Converter"),
    (0x14, "Calorific Value"),
    (0x15, "Hot Water Meter (≥90°C)"),
    (0x16, "Cold Water Meter"),
    (0x17, "Dual Register Water Meter"),
    (0x18, "Pressure Meter"),
    (0x19, "A/D Converter"),
    (0x1A, "Smoke Detector"),
    (0x1B, "Room Sensor"),
    (0x1C, "Gas Detector"),
    (0x20, "Breaker (Electricity)"),
    (0x21, "Valve (Gas/Water)"),
    (0x25, "Customer Unit (Display)"),
    (0x28, "Waste Water Meter"),
    (0x29, "Garbage"),
    (0x2A, "Reserved (CO₂)"),
    (0x30, "Service Tool"),
    (0x31, "Communication Controller (Gateway)"),
    (0x32, "Unidirectional Repeater"),
    (0x33, "Bidirectional Repeater"),
    (0x36, "Radio Converter (System Side)"),
    (0x37, "Radio Converter (Meter Side)"),
    (0x38, "Bus Converter (Meter Side)"),
    (0xFF, "Wildcard"),
]

RANGE_DEVICE_TYPES = [
    (range(0x1D, 0x20), "Reserved Sensor"),
    (range(0x22, 0x25), "Reserved Switch"),
    (range(0x26, 0x28), "Reserved Customer Unit"),
    (range(0x2B, 0x30), "Reserved Environmental"),
    ([0x34, 0x35, *range(0x39, 0x40)], "Reserved System"),
    (range(0x40, 0xFF), "Reserved"),
]


def expected_device_type(byte):
    for fixed, text in FIXED_DEVICE_TYPES:
        if fixed == byte:
            return text
    for members, name in RANGE_DEVICE_TYPES:
        if byte in members:
            return f"{name} (0x{byte:02X})"
    raise AssertionError(f"byte {byte:#04x} is in no row")


def test_device_type_rows_cover_every_byte_once():
    fixed = [b for b, _ in FIXED_DEVICE_TYPES]
    ranged = [b for members, _ in RANGE_DEVICE_TYPES for b in members]
    assert sorted(fixed + ranged) == list(range(256))
    assert len(FIXED_DEVICE_TYPES) + len(RANGE_DEVICE_TYPES) == 49


@pytest.mark.parametrize("byte", range(256))
def test_device_type_text_and_code_round_trip(byte):
    identity = parse_long(device=byte)["meter"]["identity"]
    assert identity["device_type"] == expected_device_type(byte)
    assert identity["device_type_code"] == byte


@pytest.mark.parametrize(
    "byte, text",
    [
        (0x2A, "Reserved (CO₂)"),
        (0x2B, "Reserved Environmental (0x2B)"),
        (0x36, "Radio Converter (System Side)"),
        (0x3A, "Reserved System (0x3A)"),
        (0x40, "Reserved (0x40)"),
        (0xFE, "Reserved (0xFE)"),
        (0xFF, "Wildcard"),
    ],
)
def test_wireless_link_identity_uses_same_device_texts(byte, text):
    identity = vovudiza.parse(wireless(h("78"), device=byte))["meter"]["identity"]
    assert identity["source"] == "link.wireless"
    assert (identity["device_type"], identity["device_type_code"]) == (text, byte)


@pytest.mark.parametrize(
    "status, display",
    [
        (0x00, "No Error(s)"),
        (0x01, "Counter binary signed"),
        (0x05, "Counter binary signed, Power low"),
        (0x18, "Permanent error, Temporary error"),
        (0x80, "Manufacturer specific 3"),
        (0x62, "Counter fixed date, Manufacturer specific 1, Manufacturer specific 2"),
        (
            0xFF,
            "Counter binary signed, Counter fixed date, Power low, Permanent error, Temporary error, "
            "Manufacturer specific 1, Manufacturer specific 2, Manufacturer specific 3",
        ),
    ],
)
def test_status_flag_text(status, display):
    statuses = parse_long(status=status)["transport"]["statuses"]
    assert statuses == [{"source": "tpl.long", "raw": f"{status:02X}", "display": display}]
