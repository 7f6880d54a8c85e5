"""The legacy MBusData XML form: layout, slave information, record values, vocabularies,
decryption, escaping and the xml.unsupported failures."""

import re
import xml.etree.ElementTree as ET

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
from frames import aes_cbc, format_a, h, wired_long, wired_short, wireless

KEY = bytes(range(16))
# Long header: id 12345678, KAM, version 0x33, water, access 42, status 0, configuration 0.
LONG_HEADER = h("72 78 56 34 12 2D 2C 33 07 2A 00 00 00")
VOLUME = h("0C 13 78 56 34 12")


def xml(frame, key=None, **options):
    return vovudiza.render(frame, "xml", key=key, **options)


def unsupported(frame, key=None):
    with pytest.raises(vovudiza.KelvraError) as info:
        xml(frame, key)
    match = re.fullmatch(r"\[xml\.unsupported\] (.*)", str(info.value), re.S)
    assert match, str(info.value)
    return match.group(1)


def long_frame(records, header=LONG_HEADER):
    return wired_long(header + h(records) if isinstance(records, str) else header + records)


def slave_information(text):
    block = re.search(r"    <SlaveInformation>\n(.*?)    </SlaveInformation>\n\n", text, re.S).group(1)
    return re.findall(r"        <(\w+)>(.*)</\1>\n", block)


def record_blocks(text):
    """Each DataRecord block as its (element, text) pairs, checking ids count from 0."""
    blocks = re.findall(r'    <DataRecord id="(\d+)">\n(.*?)    </DataRecord>\n\n', text, re.S)
    assert [int(i) for i, _ in blocks] == list(range(len(blocks)))
    return [re.findall(r"        <(\w+)>(.*)</\1>\n", body) for _, body in blocks]


def values(text):
    return [dict(block).get("Value") for block in record_blocks(text)]


WIRED_DOCUMENT = """\
<?xml version="1.0" encoding="ISO-8859-1"?>
<MBusData>

    <SlaveInformation>
        <Id>12345678</Id>
        <Manufacturer>KAM</Manufacturer>
        <Version>51</Version>
        <ProductName></ProductName>
        <Medium>Water</Medium>
        <AccessNumber>42</AccessNumber>
        <Status>00</Status>
        <Signature>0000</Signature>
    </SlaveInformation>

    <DataRecord id="0">
        <Function>Instantaneous value</Function>
        <StorageNumber>0</StorageNumber>
        <Unit>m^3</Unit>
        <Quantity>Volume</Quantity>
        <Value>12345.678000</Value>
    </DataRecord>

</MBusData>
"""

FIXED_DOCUMENT = """\
<?xml version="1.0" encoding="ISO-8859-1"?>
<MBusData>

    <SlaveInformation>
        <Id>12345678</Id>
        <Medium>Other</Medium>
        <AccessNumber>7</AccessNumber>
        <Status>00</Status>
    </SlaveInformation>

    <DataRecord id="0">
        <Function>Actual value</Function>
        <Unit>10 kJ</Unit>
        <Value>1234</Value>
    </DataRecord>

    <DataRecord id="1">
        <Function>Actual value</Function>
        <Unit>10 W</Unit>
        <Value>42</Value>
    </DataRecord>

</MBusData>
"""


def fixed_structure(status=0x00, medium_unit="0C 15"):
    """Fixed data structure: id 12345678, access 7, the status, medium/unit, counters 1234 and 42."""
    return h("73 78 56 34 12 07") + bytes([status]) + h(medium_unit) + h("34 12 00 00 42 00 00 00")


def test_whole_documents_byte_for_byte():
    assert xml(long_frame(VOLUME)) == WIRED_DOCUMENT
    assert xml(wired_long(fixed_structure())) == FIXED_DOCUMENT
    # A fixed structure in a wireless frame renders the same way.
    assert xml(wireless(fixed_structure())) == FIXED_DOCUMENT


def test_wireless_frame_takes_identity_from_the_link_layer_and_formats_agree():
    frame = wireless(h("7A 01 00 20 05") + VOLUME)  # short header, mode 5, no key
    text = xml(frame)
    assert slave_information(text) == [
        ("Id", "12345678"),
        ("Manufacturer", "KAM"),
        ("Version", "1"),
        ("ProductName", "Kamstrup 382 (6850-005)"),
        ("Medium", "Water"),
        ("AccessNumber", "1"),
        ("Status", "00"),
        ("Signature", "0520"),
    ]
    assert record_blocks(text) == []  # protected and no key
    assert xml(format_a(frame)) == text
    clear = wireless(h("7A 01 00 00 00") + VOLUME)
    assert values(xml(clear)) == ["12345.678000"]


ELL_I = "8C 20 AB"
ELL_II = "8D 20 AB 01 02 03 24 55 66"  # session number: AES-CTR


@pytest.mark.parametrize(
    "transport, tail, has_records",
    [
        ("7A 05 80 00 00", [("AccessNumber", "5"), ("Status", "80"), ("Signature", "0000")], True),
        ("A0 FF 05 00 00 00", [("AccessNumber", "5"), ("Status", "00"), ("Signature", "0000")], True),
        (ELL_I + " 7A 05 00 00 00", [("AccessNumber", "5"), ("Status", "00"), ("Signature", "0000")], True),
        (ELL_I + " 78", [("AccessNumber", "171")], True),
        (ELL_II, [("AccessNumber", "171")], False),
        ("78", [], True),
        ("50 13", [], False),  # application reset
        ("8C 20", [], False),  # header parse fails
        ("51", [], False),  # unimplemented CI
    ],
)
def test_wireless_slave_information_depends_on_the_transport_header(transport, tail, has_records):
    # Behind CI 0xA0-0xAF the device type is the high nibble of its byte.
    device = 0x70 if transport.startswith("A0") else 0x07
    text = xml(wireless(h(transport) + VOLUME, device=device))
    head = [
        ("Id", "12345678"),
        ("Manufacturer", "KAM"),
        ("Version", "1"),
        ("ProductName", "Kamstrup 382 (6850-005)"),
        ("Medium", "Water"),
    ]
    assert slave_information(text) == head + tail
    assert values(text) == (["12345.678000"] if has_records else [])


def test_long_header_number_formats_and_undecodable_manufacturer():
    header = h("72 78 56 34 12 FF FF 00 15 FF 9A 20 05")  # bad manufacturer, mode 5
    assert slave_information(xml(wired_long(header))) == [
        ("Id", "12345678"),
        ("Manufacturer", ""),
        ("Version", "0"),
        ("ProductName", ""),
        ("Medium", "Hot water (&gt;90°C)"),
        ("AccessNumber", "255"),
        ("Status", "9A"),
        ("Signature", "0520"),
    ]
    # Leading zeros of the identification number are not written.
    assert slave_information(xml(long_frame("", h("72 42 00 00 00 2D 2C 01 07 00 00 00 00"))))[0] == ("Id", "42")


@pytest.mark.parametrize(
    "records, expected",
    [
        # DIFE: storage number, tariff and device only with a DIFE.
        (
            "84 01 13 01 00 00 00",
            [
                ("Function", "Instantaneous value"),
                ("StorageNumber", "2"),
                ("Tariff", "0"),
                ("Device", "0"),
                ("Unit", "m^3"),
                ("Quantity", "Volume"),
                ("Value", "0.001000"),
            ],
        ),
        (
            "C4 8F 41 13 01 00 00 00",
            [
                ("Function", "Instantaneous value"),
                ("StorageNumber", "63"),
                ("Tariff", "0"),
                ("Device", "2"),
                ("Unit", "m^3"),
                ("Quantity", "Volume"),
                ("Value", "0.001000"),
            ],
        ),
        (
            "94 10 13 01 00 00 00",
            [
                ("Function", "Maximum value"),
                ("StorageNumber", "0"),
                ("Tariff", "1"),
                ("Device", "0"),
                ("Unit", "m^3"),
                ("Quantity", "Volume"),
                ("Value", "0.001000"),
            ],
        ),
        (
            "71 2B 05",
            [
                ("Function", "Value during error state"),
                ("StorageNumber", "1"),
                ("Unit", "W"),
                ("Quantity", "Power"),
                ("Value", "5.000000"),
            ],
        ),
        (
            "0F 01 AB",
            [
                ("Function", "Manufacturer specific"),
                ("StorageNumber", "0"),
                ("Unit", ""),
                ("Quantity", ""),
                ("Value", "01 AB"),
            ],
        ),
        (
            "1F",
            [
                ("Function", "More records follow"),
                ("StorageNumber", "0"),
                ("Unit", ""),
                ("Quantity", ""),
                ("Value", ""),
            ],
        ),
        (
            "04 6D 3B 17 EC 0C",
            [
                ("Function", "Instantaneous value"),
                ("StorageNumber", "0"),
                ("Unit", "-"),
                ("Quantity", "Time point (date &amp; time)"),
                ("Value", "2007-12-12T23:59:00Z"),
            ],
        ),
    ],
)
def test_record_block_elements(records, expected):
    assert record_blocks(xml(long_frame(records))) == [expected]


@pytest.mark.parametrize(
    "records, value",
    [
        ("00 13", ""),  # no data
        ("01 13 FF", "-0.001000"),
        ("02 13 00 80", "-32.768000"),
        ("03 13 FF FF FF", "-0.001000"),
        ("04 13 2A 00 00 00", "0.042000"),
        ("06 13 01 00 00 00 00 00", "0.001000"),
        ("07 13 00 00 00 00 00 00 00 80", "-9223372036854776.000000"),
        ("05 13 00 00 80 3F", "0.001000"),
        ("05 13 00 00 C0 7F", "NaN"),
        ("05 13 00 00 80 FF", "-inf"),
        ("09 13 F5", "-0.005000"),
        ("0A 13 12 F4", "-0.412000"),
        ("0B 13 56 34 12", "123.456000"),
        ("0E 13 12 00 00 00 00 01", "10000000.012000"),
        ("0A 13 00 F0", "0.000000"),  # negative zero is written without a sign
        # Multipliers from the unit table.
        ("01 03 07", "7.000000"),
        ("01 07 07", "70000.000000"),
        ("01 0F 02", "20000000.000000"),
        ("01 22 02", "7200.000000"),
        ("01 FD 29 01", "31556926.000000"),
        ("01 FD 5F 01", "1000.000000"),
        ("01 FB 01 02", "2000000.000000"),
        ("01 FB 22 0A", "1.000000"),
        ("01 FB 21 0A", "1.000000"),
        # The first VIFE after a true VIF.
        ("04 93 75 2A 00 00 00", "0.004200"),
        ("04 93 7A 2A 00 00 00", "0.142000"),
        ("04 93 7D 2A 00 00 00", "42.000000"),
        ("04 93 3C 2A 00 00 00", "0.042000"),  # other VIFEs leave it alone
        ("01 FD 9C 7D 05", "5.000000"),  # not after 0xFD
        # Dates and times.
        ("02 6C 6F CC", "2099-12-15"),
        ("02 6C 21 12", "2009-02-01"),
        ("02 EC 7D 21 12", "2009-02-01"),  # the first VIFE leaves dates alone
        ("04 6D 80 00 00 00", "1900-01-00T00:00:00Z"),
        ("04 6D 3F 1F FF FF", "2127-15-31T31:63:00Z"),  # fields printed as they are
        ("06 6D 3B 3B 17 EC 0C 00", "2007-12-12T23:59:59Z"),
        ("06 6D 3B BB 17 EC 0C 00", "1900-01-00T00:00:00Z"),
        ("04 FD 30 3B 17 EC 0C", "2007-12-12T23:59:00Z"),
        ("04 FD F0 00 3B 17 EC 0C", "2007-12-12T23:59:00Z"),
        ("02 6D 21 12", "4641.000000"),  # not a date: 16-bit
        # Variable length.
        ("0D 13 C3 01 02 03", "01 02 03"),
        ("0D 13 E2 FF FF", "FF FF"),
        ("0D 13 03 43 42 41", "ABC"),
        ("0D 13 00", ""),
        ("0D 13 02 A9 C3", "é"),
    ],
)
def test_record_values(records, value):
    assert values(xml(long_frame(records))) == [value]


def test_records_without_a_value_are_empty_blocks_and_keep_their_place():
    text = xml(long_frame("08 13 04 7B 01 00 00 00 7F 04 13 01 00 00 00"))
    assert record_blocks(text) == [[], [], [], record_blocks(xml(long_frame("04 13 01 00 00 00")))[0]]
    assert '    <DataRecord id="0">\n    </DataRecord>\n\n    <DataRecord id="1">' in text


def test_a_record_that_cannot_be_read_ends_the_list_quietly():
    for tail in ["04 13 01", "04", "0D 13 CA", "0D 13 F7 00", "84 " + "81 " * 12 + "01 13 00 00 00 00"]:
        text = xml(long_frame(VOLUME + h("2F 2F " + tail)))
        assert values(text) == ["12345.678000"], tail
        assert text.endswith("    </DataRecord>\n\n</MBusData>\n")


def test_fixed_structure_function_medium_and_units():
    stored = xml(wired_long(fixed_structure(status=0x40)))
    assert [dict(b)["Function"] for b in record_blocks(stored)] == ["Stored value", "Stored value"]
    assert dict(slave_information(stored))["Status"] == "40"
    # Medium from the top two bits of each byte; units from the low six bits.
    text = xml(wired_long(fixed_structure(medium_unit="7F C0")))
    assert dict(slave_information(text))["Medium"] == "Water Mode 2"
    assert [dict(b)["Unit"] for b in record_blocks(text)] == ["without units", "h,m,s"]
    text = xml(wired_long(fixed_structure(medium_unit="B8 3E")))
    assert dict(slave_information(text))["Medium"] == "Electricity"
    assert [dict(b)["Unit"] for b in record_blocks(text)] == ["1e-3 °C", "reserved but historic"]


@pytest.mark.parametrize(
    "device, medium",
    [
        (0x00, "Other"),
        (0x04, "Heat: Outlet"),
        (0x06, "Warm water (30-90°C)"),
        (0x15, "Hot water (&gt;90°C)"),
        (0x1C, "Gas Detector"),
        (0x1D, "Unknown medium (0x1d)"),
        (0x22, "Reserved"),
        (0x25, "Customer Unit: Display Device"),
        (0x35, "Unknown medium (0x35)"),
        (0x37, "Radio Converter: Meter"),
        (0x3F, "Reserved"),
        (0x40, "Unknown medium (0x40)"),
        (0xFF, "Unknown medium (0xff)"),
    ],
)
def test_medium_by_device_type(device, medium):
    header = h("72 78 56 34 12 2D 2C 33") + bytes([device]) + h("2A 00 00 00")
    assert dict(slave_information(xml(wired_long(header))))["Medium"] == medium


@pytest.mark.parametrize(
    "manufacturer, version, device, ident, name",
    [
        ("2D 2C", 0x08, 0x07, "78 56 34 12", "Kamstrup Multical 601"),  # KAM
        ("C5 14", 0x00, 0x06, "78 56 34 12", "Engelmann WaterStar"),  # EFE
        ("C5 14", 0x00, 0x07, "78 56 34 12", "Engelmann / Elster SensoStar 2"),
        ("B4 05", 0x9F, 0x07, "78 56 34 12", "Aquametro CALEC MB"),  # AMT
        ("36 1C", 0x2E, 0x02, "78 56 34 12", "Carlo Gavazzi EM24"),  # GAV
        ("36 1C", 0x2E, 0x03, "78 56 34 12", ""),  # wrong device type
        ("A7 32", 0x02, 0x04, "78 56 34 12", "Landis &amp; Gyr Ultraheat 2WR5"),  # LUG
        ("43 4C", 0x00, 0x02, "00 00 00 19", "Saia-Burgess ALE3"),  # SBC: by id digits
        ("43 4C", 0x00, 0x02, "00 00 00 20", ""),
        ("B4 05", 0x00, 0x07, "00 00 00 61", "Aquametro AMTRON"),
        ("AF 4C", 0x00, 0x1B, "00 00 00 61", "Sensoco THU"),  # SEO
        ("85 1E", 0x00, 0x1B, "00 00 00 80", "Sensoco PulseCounter for E-Meter"),  # GTE
        ("2D 2C", 0x02, 0x07, "78 56 34 12", ""),
    ],
)
def test_product_names(manufacturer, version, device, ident, name):
    header = h("72") + h(ident) + h(manufacturer) + bytes([version, device]) + h("2A 00 00 00")
    assert dict(slave_information(xml(wired_long(header))))["ProductName"] == name


# ---- Decryption --------------------------------------------------------------------------

PLAIN = h("2F 2F 0C 13 78 56 34 12 2F 2F 2F 2F 2F 2F 2F 2F")
LONG_IV = h("2D 2C 78 56 34 12 33 07") + bytes([0x2A]) * 8
LINK_IV = h("2D 2C 78 56 34 12 01 07") + bytes([0x2A]) * 8


def long_header(config, ci="72", ident="78 56 34 12", manufacturer="2D 2C"):
    return h(ci + ident + manufacturer + "33 07 2A 00" + config)


def test_encrypted_payload_without_a_key_gives_the_slave_information_only():
    cipher = aes_cbc(KEY, LONG_IV, PLAIN)
    for frame in [wired_long(long_header("20 05") + cipher), wireless(long_header("20 05") + cipher)]:
        text = xml(frame)
        assert dict(slave_information(text))["Signature"] == "0520"
        assert record_blocks(text) == []


def test_decryption_with_the_key():
    cipher = aes_cbc(KEY, LONG_IV, PLAIN)
    assert values(xml(wired_long(long_header("20 05") + cipher), KEY)) == ["12345.678000"]
    assert values(xml(wireless(long_header("20 05") + cipher), KEY)) == ["12345.678000"]
    # Short header: the link header supplies the initialisation data.
    short = wireless(h("7A 2A 00 20 05") + aes_cbc(KEY, LINK_IV, PLAIN))
    assert values(xml(short, KEY)) == ["12345.678000"]
    # Mode 7: zero IV; a trailing partial block stays as sent.
    zero = wireless(h("7A 2A 00 00 07") + aes_cbc(KEY, bytes(16), PLAIN) + h("01 13 05"))
    assert values(xml(zero, KEY)) == ["12345.678000", "0.005000"]
    # CI 0x76 sends BCD high byte first once decrypted.
    msb = h("2F 2F 0C 13 12 34 56 78") + h("2F") * 8
    assert values(
        xml(wired_long(long_header("00 07", ci="76", ident="12 34 56 78") + aes_cbc(KEY, bytes(16), msb)), KEY)
    ) == ["12345.678000"]
    # A wrong key gives whatever the bytes decode to, never an error.
    xml(wired_long(long_header("20 05") + cipher), bytes(16))


def test_a_key_on_cleartext_changes_nothing():
    frame = long_frame(VOLUME)
    assert xml(frame, KEY) == xml(frame) == xml(frame, KEY, include_enrichment=False, width=0)


# ---- Failures ----------------------------------------------------------------------------

UNSUPPORTED_WIRED = "unsupported wired frame type for legacy XML output"


@pytest.mark.parametrize(
    "frame, key, message",
    [
        (h("E5"), None, UNSUPPORTED_WIRED),
        (h("E5 68 00"), None, UNSUPPORTED_WIRED),
        (wired_short(0x5B, 0xFE), None, UNSUPPORTED_WIRED),
        (h("68 03 03 68 53 FE 50 A1 16"), None, UNSUPPORTED_WIRED),  # control frame
        (wired_long(h("7A 01 00 00 00") + VOLUME), None, UNSUPPORTED_WIRED),  # short header
        (wired_long(h("78") + VOLUME), None, UNSUPPORTED_WIRED),
        (wired_long(h("72 78 56")), None, UNSUPPORTED_WIRED),  # header parse fails
        (wired_long(h("73 78 5A 34 12 01 00 0C 15 01 00 00 00 02 00 00 00")), None, UNSUPPORTED_WIRED),  # bad BCD
        (h("00"), None, "could not parse data as wired or wireless M-Bus: WirelessFrameError(TooShort)"),
        (
            h("0B 44 2D 2C 78 56 34 12 01 07 78"),
            None,
            "could not parse data as wired or wireless M-Bus: WirelessFrameError(WrongLength { expected: 12, actual: 11 })",
        ),
        (
            wireless(h("78"), manufacturer=h("FF FF")),
            None,
            "could not parse data as wired or wireless M-Bus: WirelessFrameError(InvalidManufacturerCode { code: 65535 })",
        ),
        (wireless(h("8D 20 AB 01 02 03 44 55 66") + bytes(16)), KEY, "Unsupported ELL session encryption: 2"),
        (wireless(h("7A 2A 00 00 08") + bytes(16)), KEY, "Unsupported security mode: AesCtr128Cmac"),
        (wireless(h("7A 2A 00 00 14") + bytes(16)), KEY, "Unsupported security mode: ReservedHigher(20)"),
        (wired_long(long_header("00 08") + bytes(16)), KEY, "Unsupported security mode: AesCtr128Cmac"),
        (wired_long(long_header("00 05")), KEY, "Invalid data length"),
        (
            wired_long(long_header("00 05", manufacturer="FF FF") + bytes(16)),
            KEY,
            "Unknown encryption state for this data block type",
        ),
    ],
)
def test_unsupported_frames(frame, key, message):
    assert unsupported(frame, key) == message


def test_protected_frames_without_a_key_do_not_fail():
    assert record_blocks(xml(wireless(h(ELL_II) + bytes(16)))) == []
    assert record_blocks(xml(wireless(h("7A 2A 00 00 08") + bytes(16)))) == []


# ---- Escaping and well-formedness --------------------------------------------------------


def test_plain_text_unit_names_the_quantity_and_its_vife_still_adjusts():
    # The text follows the VIF; 0xFC's VIFE chain comes after it.
    assert record_blocks(xml(long_frame("01 FC 02 41 42 75 05"))) == [
        [
            ("Function", "Instantaneous value"),
            ("StorageNumber", "0"),
            ("Unit", "-"),
            ("Quantity", "BA"),
            ("Value", "0.500000"),
        ]
    ]


def test_telegram_texts_cannot_inject_markup():
    # Variable-length text travels last character first.
    hostile = b'</Value><x a="1">&\x01\x1f\x7f' + "\ufffe\uffff".encode()
    text = xml(long_frame(h("0D 13") + bytes([len(hostile)]) + hostile[::-1] + h("01 7C 04 3C 22 26 3E 05")))
    assert values(text) == ["&lt;/Value&gt;&lt;x a=&quot;1&quot;&gt;&amp;     ", "5.000000"]
    assert dict(record_blocks(text)[1])["Quantity"] == "&gt;&amp;&quot;&lt;"
    root = ET.fromstring(text)
    assert [r.find("Value").text for r in root.iter("DataRecord")] == ['</Value><x a="1">&     ', "5.000000"]


def document_or_unsupported(frame, key=None):
    try:
        text = xml(frame, key)
    except vovudiza.KelvraError as error:
        assert str(error).startswith("[xml.unsupported] ")
        return
    root = ET.fromstring(text)  # always well-formed
    assert root.tag == "MBusData"
    assert text.startswith('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MBusData>\n\n    <SlaveInformation>\n')
    assert text.endswith("\n\n</MBusData>\n")


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=80), st.booleans())
def test_records_of_any_bytes_give_a_well_formed_document(records, with_key):
    document_or_unsupported(wired_long(LONG_HEADER + records), KEY if with_key else None)
    document_or_unsupported(wireless(h("7A 01 00 00 00") + records))


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=64), st.booleans())
def test_any_bytes_give_a_document_or_xml_unsupported(data, with_key):
    if data:
        document_or_unsupported(data, KEY if with_key else None)
