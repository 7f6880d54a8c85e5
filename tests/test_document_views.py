"""The table, CSV and Mermaid views of the canonical document."""

import csv
import io
import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vovudiza
from frames import h, wired_long, wireless

LONG_HEADER = h("72 78 56 34 12 2D 2C 01 07 01 00 00 00")
KEY = bytes(range(16))
BOX = "┌├│└"


def frame(*records, header=LONG_HEADER):
    """A wired long frame with a long header (identity KAM 12345678) and the given records."""
    return wired_long(header + b"".join(records))


def text_record(text, vif=b"\xfd\x0b"):
    """A variable-length text record; text travels last character first."""
    data = text.encode()
    assert len(data) <= 0xBF
    return b"\x0d" + vif + bytes([len(data)]) + data[::-1]


VOLUME = h("04 13 E8 03 00 00")  # Volume: 1 m3


def table(data, width, **kwargs):
    return vovudiza.render(data, "table", width=width, **kwargs)


def columns(ch):
    """Display columns of one character as a table cell shows it."""
    if unicodedata.category(ch) in ("Mn", "Me"):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def line_width(line):
    return sum(columns(ch) for ch in line)


def assert_every_table_line_is(text, width):
    assert text.endswith("\n")
    for line in text[:-1].split("\n"):
        if line and line[0] in BOX:
            assert line_width(line) == width, line
        else:
            assert line_width(line) <= width, line


def tables(text):
    """Each box table of the text as a list of its lines."""
    found, current = [], None
    for line in text.split("\n"):
        if line.startswith("┌"):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("└"):
                found.append(current)
                current = None
    return found


def column_widths(table_lines):
    return [len(segment) - 2 for segment in table_lines[0][1:-1].split("┬")]


def cells(table_lines, column):
    """The lines of one column, per row (header row first), padding stripped."""
    rows, row = [], []
    for line in table_lines[1:]:
        if line[0] in "├└":
            rows.append(row)
            row = []
        else:
            row.append(line.split("│")[column + 1][1:].rstrip(" "))
    return rows


# --- table layout by width ------------------------------------------------------


@pytest.mark.parametrize(
    "width, record_widths",
    [
        (100, [3, 27, 12, 11, 13, 15]),
        (140, [3, 41, 12, 11, 13, 41]),
        (99, [3, 44, 12, 27]),
        (72, [3, 30, 12, 14]),
    ],
)
def test_record_table_columns_follow_the_width(width, record_widths):
    text = table(frame(VOLUME, VOLUME), width)
    summary, records = tables(text)
    assert column_widths(records) == record_widths
    assert "Record 0" not in text
    assert_every_table_line_is(text, width)


@pytest.mark.parametrize("width, label", [(32, 10), (71, 21), (40, 11)])
def test_narrow_widths_give_one_field_table_per_record(width, label):
    text = table(frame(VOLUME, h("01 FD 17 04")), width)
    summary, first, second = tables(text)
    for t in (summary, first, second):
        assert column_widths(t) == [label, width - 7 - label]
    assert [row[0] for row in cells(first, 0)] == [
        "Field",
        "Reading",
        "Function",
        "Storage/Tariff/Subunit"[:label],
        "Coding",
        "Raw",
    ]
    assert text.count("Record 0\n┌") == 1 and text.count("Record 1\n┌") == 1
    assert_every_table_line_is(text, width)


def test_wide_table_exactly():
    text = table(frame(VOLUME, h("7F")), 100)
    assert text.split("\n")[0] == "wired long frame · complete decode"
    records = tables(text)[1]
    assert records == [
        "┌─────┬─────────────────────────────┬──────────────┬─────────────┬───────────────┬─────────────────┐",
        "│ #   │ Reading                     │ Function     │ S/T/U       │ Coding        │ Raw             │",
        "├─────┼─────────────────────────────┼──────────────┼─────────────┼───────────────┼─────────────────┤",
        "│ 0   │ Volume: 1 m3                │ Instantaneou │ 0/0/0       │ 32-bit intege │ 04 13 E8 03 00  │",
        "│     │                             │ s value      │             │ r             │ 00              │",
        "├─────┼─────────────────────────────┼──────────────┼─────────────┼───────────────┼─────────────────┤",
        "│ 1   │ Reading: No data            │ Global reado │ 1/0/0       │ Global readou │ 7F              │",
        "│     │                             │ ut request   │             │ t request     │                 │",
        "└─────┴─────────────────────────────┴──────────────┴─────────────┴───────────────┴─────────────────┘",
    ]
    assert text.endswith(records[-1] + "\n")


def test_medium_table_puts_coding_and_raw_below_the_reading():
    records = tables(table(frame(VOLUME), 72))[1]
    assert cells(records, 1)[1] == ["Volume: 1 m3", "32-bit integer · raw 04 13 E8", "03 00 00"]


@pytest.mark.parametrize("width", [0, 1, 31])
def test_width_below_32_fails(width):
    with pytest.raises(vovudiza.KelvraError) as info:
        table(frame(VOLUME), width)
    assert str(info.value) == "[option.invalid] invalid table_width: must be at least 32 columns"


def test_default_width_is_100():
    assert vovudiza.render(frame(VOLUME), "table") == table(frame(VOLUME), 100)


def test_large_width_renders_exactly():
    width = 10_000  # the widest table accepted
    text = table(frame(VOLUME), width)
    assert_every_table_line_is(text, width)


@pytest.mark.parametrize("width", [10_001, 100_000, 10**9, 2**63, 2**64 - 1])
def test_too_large_width_is_refused_with_a_message(width):
    with pytest.raises(vovudiza.KelvraError) as info:
        table(frame(VOLUME), width)
    assert str(info.value) == (
        f"[option.invalid] invalid table_width: {width} columns is too large for the table (at most 10000)"
    )


# --- summary and diagnostics ------------------------------------------------------


def summary_pairs(text):
    rows = cells(tables(text)[0], 0), cells(tables(text)[0], 1)
    return {label[0]: "".join(value) for label, value in zip(*rows)}


def test_summary_with_identity_and_enrichment():
    pairs = summary_pairs(table(frame(), 100))
    assert pairs == {
        "Field": "Value",
        "Function": "RSP_UD (ACD: false, DFC: false)",
        "Meter": "12345678",
        "Manufacturer": "KAM",
        "Device": "Water Meter",
        "Security": "cleartext · not_applicable",
        "Manufacturer name": "Kamstrup A/S",
        "Website": "kamstrup.com",
        "Description": "Energy and water metering (Denmark)",
    }


def test_summary_without_identity_or_enrichment_shows_dashes():
    text = table(wired_long(h("78") + VOLUME), 100)
    pairs = summary_pairs(text)
    assert [pairs[k] for k in ("Meter", "Manufacturer", "Device")] == ["—"] * 3
    assert "Manufacturer name" not in pairs
    assert "Manufacturer name" not in summary_pairs(table(frame(), 100, include_enrichment=False))


def test_without_records_and_diagnostics_only_title_and_summary():
    text = table(b"\xe5", 100)
    assert text.startswith("wired single_character frame · complete decode\n┌")
    assert len(tables(text)) == 1 and text.endswith("┘\n")


def test_diagnostics_table_lists_code_and_severity_with_message():
    text = table(frame(h("04 13 E8")), 100, key=KEY)
    assert "\nDiagnostics\n┌" in text
    diagnostics = tables(text)[-1]
    labels = [row[0] for row in cells(diagnostics, 0)]
    values = ["".join(row) for row in cells(diagnostics, 1)]
    assert labels == ["Field", "security.key_unused", "application.record_parti"]
    assert values[1] == "info: a key was supplied for a cleartext frame and was not used"
    assert values[2].startswith("warning: ")


# --- wrapping by display columns ---------------------------------------------------


def test_wide_characters_wrap_and_pad_by_columns():
    # The reading column is 27 wide at W=100; a wide character never straddles it.
    text = table(frame(text_record("漢" * 30, vif=b"\x13")), 100)
    records = tables(text)[1]
    reading = cells(records, 1)[1]
    assert reading[:3] == ["Volume: " + "漢" * 9, "漢" * 13, "漢" * 8 + " m3"]
    assert set(reading[3:]) == {""}  # padding: the raw bytes are taller
    assert_every_table_line_is(text, 100)


def test_combining_and_fullwidth_characters_keep_the_border_aligned():
    text = table(frame(text_record("e\u0301" * 20 + "Ａ" * 20)), 72)
    assert_every_table_line_is(text, 72)


def test_line_feed_in_a_value_starts_a_new_line_in_the_cell():
    records = tables(table(frame(text_record("ab\n\ncd\n")), 100))[1]
    assert cells(records, 1)[1] == ["Parameter set identificatio", "n: ab", "", "cd", ""]


# The bidirectional controls and marks too: they would reorder what the terminal shows.
@pytest.mark.parametrize(
    "control",
    [
        "\x1b",
        "\r",
        "\t",
        "\x00",
        "\x7f",
        "\x85",
        "\x9b",
        "\u202a",
        "\u202e",
        "\u2066",
        "\u2069",
        "\u200e",
        "\u200f",
        "\u061c",
    ],
)
def test_control_characters_show_as_replacement_in_the_table_only(control):
    value = f"a{control}[31mb"
    data = frame(text_record(value))
    text = table(data, 100)
    assert control not in text
    records = tables(text)[1]
    assert cells(records, 1)[1][1] == "n: a\ufffd[31mb"
    assert_every_table_line_is(text, 100)
    assert value in vovudiza.render(data, "csv")
    assert value in vovudiza.render(data, "mermaid")


def test_bytes_that_are_not_utf8_are_read_as_latin1_including_c1_controls():
    # 0x85 alone is not UTF-8: it becomes U+0085, a C1 control.
    raw = b"\x0d\xfd\x0b\x03" + bytes([0x41, 0x85, 0xE9])  # reversed: é, U+0085, A
    text = table(frame(raw), 100)
    assert cells(tables(text)[1], 1)[1][1] == "n: é\ufffdA"


record_bytes = st.one_of(
    st.binary(min_size=1, max_size=40),
    st.text(alphabet=st.characters(max_codepoint=0x2FF) | st.sampled_from("漢字Ａ\u0301\u3000"), max_size=40)
    .filter(lambda t: len(t.encode()) <= 0xBF)
    .map(text_record),
)


@settings(max_examples=150, deadline=None)
@given(st.lists(record_bytes, max_size=4), st.integers(min_value=32, max_value=180), st.booleans())
def test_every_table_line_has_exactly_the_width(records, width, wireless_frame):
    # One length byte counts the frame: a cut payload still tests the layout.
    payload = (LONG_HEADER + b"".join(records))[:240]
    data = wireless(payload) if wireless_frame else wired_long(payload)
    try:
        text = table(data, width)
    except vovudiza.KelvraError:
        return  # not a frame at all
    assert_every_table_line_is(text, width)


# --- record texts -------------------------------------------------------------------


@pytest.mark.parametrize(
    "record, value, reading",
    [
        ("04 13 E8 03 00 00", "1", "Volume: 1 m3"),
        ("02 13 2A 00", "0.042", "Volume: 0.042 m3"),
        ("04 03 39 30 00 00", "12345", "Energy: 12345 W.h"),
        ("07 03 00 00 00 00 00 00 00 80", "-9223372036854775808", "Energy: -9223372036854775808 W.h"),
        ("05 2B 00 00 C0 7F", "nan", "Power: nan W"),
        ("05 2B 00 00 80 FF", "negative_infinity", "Power: negative_infinity W"),
        ("05 2E 00 00 C8 41", "25000.0", "Power: 25000.0 W"),
        ("05 13 00 00 C8 41", "0.025", "Volume: 0.025 m3"),
        ("05 2B EC 78 AD 60", "1.0000000200408773e+20", "Power: 1.0000000200408773e+20 W"),
        ("02 6C 21 12", "2009-02-01", "Time point (date): 2009-02-01"),
        (
            "02 6C 00 12",
            "day=every, month=February, year=2008",
            "Time point (date): day=every, month=February, year=2008",
        ),
        ("04 6D 3B 17 EC 0C", "2007-12-12T23:59:00", "Time point (date and time): 2007-12-12T23:59:00"),
        ("00 13", "No data", "Volume: No data m3"),
        ("7F", "No data", "Reading: No data"),
        ("0F 01 02 0A", "01020A", "Reading: 01020A"),
        ("0D FD 0B 03 41 42 43", "CBA", "Parameter set identification: CBA"),
    ],
)
def test_value_and_reading_texts(record, value, reading):
    data = frame(h(record))
    row = list(csv.reader(io.StringIO(vovudiza.render(data, "csv"))))[1]
    assert row[18 + 6] == value
    assert f'R0["{reading}"]' in vovudiza.render(data, "mermaid")


@pytest.mark.parametrize(
    "record, raw",
    [
        ("04 13 E8 03 00 00", "04 13 E8 03 00 00"),
        ("00 13", "00 13"),  # no data bytes: the header alone
        ("7F", "7F"),
    ],
)
def test_raw_text_joins_header_and_data(record, raw):
    first = tables(table(frame(h(record)), 71))[1]
    assert cells(first, 1)[5] == [raw]


# --- CSV -------------------------------------------------------------------------

FIXED_HEADERS = (
    "schema_version,protocol,frame_kind,frame_function,address,meter_id,manufacturer_code,"
    "identity_source,access_numbers,status_codes,security_mode,decryption_state,decode_state,"
    "record_count,diagnostic_codes,manufacturer_name,manufacturer_website,frame_hex"
)
RECORD_FIELDS = [
    "function",
    "storage_number",
    "tariff",
    "subunit",
    "quantities",
    "value_type",
    "value",
    "unit",
    "data_coding",
    "header_hex",
    "data_hex",
]


def csv_rows(data, **kwargs):
    text = vovudiza.render(data, "csv", **kwargs)
    assert text.endswith("\n") and "\r" not in text
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert len(rows) == 2 and len(rows[0]) == len(rows[1])
    return text, rows


def test_csv_single_character_exactly():
    text, _ = csv_rows(b"\xe5")
    assert text == FIXED_HEADERS + "\n3,wired,single_character,,,,,,,,,not_applicable,complete,0,,,,E5\n"


def test_csv_record_columns_are_named_after_the_index():
    data = frame(VOLUME, h("01 FD 17 04"))
    text, (header, values) = csv_rows(data)
    assert len(header) == 40
    assert header[18:] == [f"record_{i}_{f}" for i in (0, 1) for f in RECORD_FIELDS]
    assert values[:18] == [
        "3",
        "wired",
        "long",
        "RSP_UD (ACD: false, DFC: false)",
        "Primary (5)",
        "12345678",
        "KAM",
        "tpl.long",
        "tpl.long:1",
        "00",
        "No encryption used",
        "not_applicable",
        "complete",
        "2",
        "",
        "Kamstrup A/S",
        "kamstrup.com",
        data.hex().upper(),
    ]
    assert values[18:29] == [
        "Instantaneous value",
        "0",
        "0",
        "0",
        "Volume",
        "decimal",
        "1",
        "m3",
        "32-bit integer",
        "04 13",
        "E8 03 00 00",
    ]
    # Only fields that need it are quoted.
    assert '"RSP_UD (ACD: false, DFC: false)"' in text and '"Volume"' not in text


def test_csv_quotes_commas_quotes_and_line_feeds():
    value = 'say "hi",\nthen go'
    text, (header, values) = csv_rows(frame(text_record(value)))
    assert values[18 + 6] == value
    assert '"say ""hi"",\nthen go"' in text
    assert text.count("\n") == 3


def test_csv_absent_members_are_empty():
    data = wireless(h("7A 01 00 20 05" + "00" * 16), c=0x00)
    _, (header, values) = csv_rows(data, include_enrichment=False)
    row = dict(zip(header, values))
    assert row["frame_function"] == row["address"] == row["manufacturer_name"] == row["manufacturer_website"] == ""
    assert row["meter_id"] == "12345678" and row["identity_source"] == "link.wireless"
    assert row["access_numbers"] == "tpl.short:1" and row["security_mode"] == "AES-CBC-128; IV ≠ 0"
    assert row["diagnostic_codes"] == "security.key_missing"
    _, (header, values) = csv_rows(wired_long(h("78") + h("00 FD 17")))
    row = dict(zip(header, values))
    assert row["meter_id"] == row["identity_source"] == row["security_mode"] == ""
    assert row["record_0_quantities"] == "Error flags" and row["record_0_unit"] == ""


@pytest.mark.parametrize(
    "text, cell",
    [
        ('=HYPERLINK("http://x","ok")', '\'=HYPERLINK("http://x","ok")'),
        ("+1+2", "'+1+2"),
        ("-2+3", "'-2+3"),
        ("@SUM(A1)", "'@SUM(A1)"),
        ("\tcmd", "'\tcmd"),
        ("-", "'-"),
        ("-1.5", "-1.5"),  # text that is a number stays a number
        ("a=1", "a=1"),
    ],
)
def test_csv_neutralises_text_a_spreadsheet_would_run(text, cell):
    _, (header, values) = csv_rows(frame(text_record(text)))
    assert dict(zip(header, values))["record_0_value"] == cell


def test_csv_keeps_negative_numbers():
    _, (header, values) = csv_rows(frame(h("02 5A 18 FC")))
    assert dict(zip(header, values))["record_0_value"] == "-100"


def test_csv_joins_lists_with_bars():
    _, (header, values) = csv_rows(frame(h("04 13 E8")), key=KEY)
    row = dict(zip(header, values))
    assert row["diagnostic_codes"] == "security.key_unused|application.record_partial"
    _, (header, values) = csv_rows(frame(h("01 FD 1A 01")))
    assert dict(zip(header, values))["record_0_quantities"] == "Digital output|Binary"


# --- Mermaid -------------------------------------------------------------------

STYLING = """
    classDef frame fill:#1565c0,color:#fff,stroke:#0d47a1,stroke-width:2px
    classDef meter fill:#2e7d32,color:#fff,stroke:#1b5e20,stroke-width:2px
    classDef security fill:#e65100,color:#fff,stroke:#bf360c,stroke-width:2px
    classDef record0 fill:#1565c0,color:#fff,stroke:#0d47a1,stroke-width:2px
    classDef record1 fill:#2e7d32,color:#fff,stroke:#1b5e20,stroke-width:2px
    classDef record2 fill:#e65100,color:#fff,stroke:#bf360c,stroke-width:2px
    classDef record3 fill:#6a1b9a,color:#fff,stroke:#4a148c,stroke-width:2px
    classDef record4 fill:#c62828,color:#fff,stroke:#8e0000,stroke-width:2px
    classDef record5 fill:#00695c,color:#fff,stroke:#004d40,stroke-width:2px
    classDef record6 fill:#f9a825,color:#000,stroke:#f57f17,stroke-width:2px
    classDef record7 fill:#4527a0,color:#fff,stroke:#311b92,stroke-width:2px
    classDef diagnostic fill:#b71c1c,color:#fff,stroke:#7f0000,stroke-width:2px
"""


def test_mermaid_single_character_exactly():
    assert (
        vovudiza.render(b"\xe5", "mermaid")
        == """flowchart TD
    subgraph FRAME_SG["Frame"]
        direction LR
        FRAME_KIND["wired · single_character"]
    end
    subgraph SECURITY_SG["Security"]
        direction LR
        SECURITY_MODE["cleartext"]
        SECURITY_STATE["not_applicable"]
        SECURITY_MODE --> SECURITY_STATE
    end
    FRAME_SG --> SECURITY_SG
"""
        + STYLING
        + """    class FRAME_KIND frame
    class SECURITY_MODE,SECURITY_STATE security
    style FRAME_SG fill:#e8f1fb,stroke:#1565c0,color:#0d1117
    style SECURITY_SG fill:#fff3e0,stroke:#e65100,color:#0d1117
"""
    )


def test_mermaid_full_document_exactly():
    text = vovudiza.render(frame(VOLUME, h("04 13 E8")), "mermaid", key=KEY)
    assert (
        text
        == """flowchart TD
    subgraph FRAME_SG["Frame"]
        direction LR
        FRAME_KIND["wired · long"]
        FRAME_FUNCTION["Function · RSP_UD (ACD: false, DFC: false)"]
        FRAME_ADDRESS["Address · Primary (5)"]
        FRAME_KIND --> FRAME_FUNCTION
        FRAME_FUNCTION --> FRAME_ADDRESS
    end
    subgraph METER_SG["Meter"]
        direction LR
        METER_ID["ID · 12345678"]
        METER_MANUFACTURER["Manufacturer · KAM"]
        METER_TYPE["Type · Water Meter"]
        METER_VERSION["Version · 1"]
        METER_ID --> METER_MANUFACTURER
        METER_MANUFACTURER --> METER_TYPE
        METER_TYPE --> METER_VERSION
    end
    FRAME_SG --> METER_SG
    subgraph SECURITY_SG["Security"]
        direction LR
        SECURITY_MODE["cleartext"]
        SECURITY_STATE["not_applicable"]
        SECURITY_MODE --> SECURITY_STATE
    end
    FRAME_SG --> SECURITY_SG
    subgraph RECORDS_SG["Data Records · 1"]
        direction LR
        R0["Volume: 1 m3"]
    end
    METER_SG --> RECORDS_SG
    DIAG["2 diagnostic(s) · security.key_unused"]
    FRAME_SG --> DIAG
"""
        + STYLING
        + """    class FRAME_KIND,FRAME_FUNCTION,FRAME_ADDRESS frame
    class METER_ID,METER_MANUFACTURER meter
    class METER_TYPE meter
    class METER_VERSION meter
    class SECURITY_MODE,SECURITY_STATE security
    class R0 record0
    class DIAG diagnostic
    style FRAME_SG fill:#e8f1fb,stroke:#1565c0,color:#0d1117
    style METER_SG fill:#e8f5e9,stroke:#2e7d32,color:#0d1117
    style SECURITY_SG fill:#fff3e0,stroke:#e65100,color:#0d1117
    style RECORDS_SG fill:#f3e5f5,stroke:#6a1b9a,color:#0d1117
"""
    )


def test_mermaid_identity_without_manufacturer_or_version():
    text = vovudiza.render(wireless(h("77 78 56 34 12 05 00 0C 15 01 00 00 00 02 00 00 00")), "mermaid")
    assert '        METER_MANUFACTURER["Manufacturer · unknown manufacturer"]\n' in text
    assert '        METER_TYPE["Type · fixed type/unit 0x0C15"]\n' in text
    assert "METER_VERSION" not in text
    assert "    class METER_TYPE meter\n" in text


def test_mermaid_wireless_frame_without_function():
    text = vovudiza.render(wireless(h("78") + VOLUME, c=0x00), "mermaid")
    assert "FRAME_FUNCTION" not in text and "FRAME_ADDRESS" not in text
    assert "    class FRAME_KIND frame\n" in text
    assert "    METER_SG --> RECORDS_SG\n" in text


def test_mermaid_without_identity_links_records_to_the_frame():
    text = vovudiza.render(wired_long(h("78") + VOLUME), "mermaid")
    assert "METER_SG" not in text and "    FRAME_SG --> RECORDS_SG\n" in text


def test_mermaid_escapes_entities_and_line_feeds():
    text = vovudiza.render(frame(text_record('a&amp; "b" <c>\nd')), "mermaid")
    assert 'R0["Parameter set identification: a&amp;amp; &quot;b&quot; &lt;c&gt; d"]\n' in text


def test_mermaid_record_classes_cycle_with_the_index():
    text = vovudiza.render(frame(*[VOLUME] * 9), "mermaid")
    assert "    class R0 record0\n" in text and "    class R8 record0\n" in text and "    class R7 record7\n" in text
    assert '    subgraph RECORDS_SG["Data Records · 9"]\n' in text
    assert "        R7 ~~~ R8\n" in text
