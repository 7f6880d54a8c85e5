"""Value information blocks: VIF kinds, the primary and extension tables, combinable
VIFEs with their corrections, the non-metric conversion and the VIB errors, seen
through the record elements of parse_records."""

import pytest

import vovudiza

# A 32-bit integer data field holding 1000, behind DIF 0x04.
DATA_1000 = "E8 03 00 00"


def reading(vib, data=DATA_1000):
    """Quantities, unit (None when the key is absent) and decimal text of one record."""
    records = vovudiza.parse_records(f"04 {vib} {data}")
    assert len(records) == 1
    element = records[0]
    assert element["header_hex"] == f"04 {vib}"
    assert element["value"]["kind"] == "decimal"
    assert element.get("unit", "absent") is not None  # absent, never null
    return element["quantities"], element.get("unit"), element["value"]["value"]


def check(vib, quantities, unit, value):
    assert reading(vib) == (quantities, unit, value)


# Primary VIF table: first and last code of each row, with 1000 in the data field.
@pytest.mark.parametrize(
    "vib, quantities, unit, value",
    [
        ("00", ["Energy"], "W.h", "1"),
        ("07", ["Energy"], "W.h", "10000000"),
        ("08", ["Energy"], "J", "1000"),
        ("0F", ["Energy"], "J", "10000000000"),
        ("10", ["Volume"], "m3", "0.001"),
        ("13", ["Volume"], "m3", "1"),
        ("17", ["Volume"], "m3", "10000"),
        ("18", ["Mass"], "kg", "1"),
        ("1F", ["Mass"], "kg", "10000000"),
        ("20", ["On time"], "s", "1000"),
        ("21", ["On time"], "min", "1000"),
        ("22", ["On time"], "h", "1000"),
        ("23", ["On time"], "d", "1000"),
        ("24", ["Operating time"], "s", "1000"),
        ("27", ["Operating time"], "d", "1000"),
        ("28", ["Power"], "W", "1"),
        ("2F", ["Power"], "W", "10000000"),
        ("30", ["Power"], "J.h-1", "1000"),
        ("37", ["Power"], "J.h-1", "10000000000"),
        ("38", ["Volume flow"], "m3.h-1", "0.001"),
        ("3F", ["Volume flow"], "m3.h-1", "10000"),
        ("40", ["Volume flow"], "m3.min-1", "0.0001"),
        ("47", ["Volume flow"], "m3.min-1", "1000"),
        ("48", ["Volume flow"], "m3.s-1", "0.000001"),
        ("4F", ["Volume flow"], "m3.s-1", "10"),
        ("50", ["Mass flow"], "kg.h-1", "1"),
        ("57", ["Mass flow"], "kg.h-1", "10000000"),
        ("58", ["Flow temperature"], "Cel", "1"),
        ("5A", ["Flow temperature"], "Cel", "100"),
        ("5B", ["Flow temperature"], "Cel", "1000"),
        ("5C", ["Return temperature"], "Cel", "1"),
        ("5F", ["Return temperature"], "Cel", "1000"),
        ("60", ["Temperature difference"], "K", "1"),
        ("63", ["Temperature difference"], "K", "1000"),
        ("64", ["External temperature"], "Cel", "1"),
        ("67", ["External temperature"], "Cel", "1000"),
        ("68", ["Pressure"], "bar", "1"),
        ("6B", ["Pressure"], "bar", "1000"),
        ("6E", ["Dimensionless HCA"], None, "1000"),
        # The durations keep their time unit, chosen by the two low bits as for on time.
        ("70", ["Averaging duration"], "s", "1000"),
        ("71", ["Averaging duration"], "min", "1000"),
        ("72", ["Averaging duration"], "h", "1000"),
        ("73", ["Averaging duration"], "d", "1000"),
        ("74", ["Actuality duration"], "s", "1000"),
        ("75", ["Actuality duration"], "min", "1000"),
        ("76", ["Actuality duration"], "h", "1000"),
        ("77", ["Actuality duration"], "d", "1000"),
        ("78", ["Fabrication number"], None, "1000"),
        ("79", ["Enhanced identification"], None, "1000"),
        ("7A", ["Address"], None, "1000"),
        ("7B", [], None, "1000"),
    ],
)
def test_primary_table(vib, quantities, unit, value):
    check(vib, quantities, unit, value)


@pytest.mark.parametrize("vif", ["13", "5A", "22", "6E"])
def test_extension_bit_of_primary_vif_only_announces_vifes(vif):
    with_bit = f"{int(vif, 16) | 0x80:02X}"
    # 0x7D is a combinable VIFE that changes nothing but the exponent (+3).
    quantities, unit, _ = reading(f"{with_bit} 7D")
    assert (quantities, unit) == reading(vif)[:2]


@pytest.mark.parametrize(
    "payload, quantities, value",
    [
        ("02 6C 21 12", ["Time point (date)"], {"kind": "date", "value": "2009-02-01"}),
        ("04 6D 3B 17 EC 0C", ["Time point (date and time)"], {"kind": "datetime", "value": "2007-12-12T23:59:00"}),
    ],
)
def test_date_vifs(payload, quantities, value):
    (element,) = vovudiza.parse_records(payload)
    assert element["quantities"] == quantities
    assert element["value"] == value
    assert "unit" not in element


# Main extension table (VIF 0xFD): the first VIFE is the true VIF.
@pytest.mark.parametrize(
    "code, quantities, unit, value",
    [
        ("00", ["Credit"], "$ (local)", "1"),
        ("03", ["Credit"], "$ (local)", "1000"),
        ("04", ["Debit"], "$ (local)", "1"),
        ("07", ["Debit"], "$ (local)", "1000"),
        ("08", ["Unique message identification or access number"], None, "1000"),
        ("09", ["Device type"], None, "1000"),
        ("0A", ["Manufacturer"], None, "1000"),
        ("0B", ["Parameter set identification"], None, "1000"),
        ("0C", ["Model or version"], None, "1000"),
        ("0D", ["Hardware version"], None, "1000"),
        ("0E", ["Metrology firmware version"], None, "1000"),
        ("0F", ["Other software version"], None, "1000"),
        ("10", ["Customer location"], None, "1000"),
        ("11", ["Customer"], None, "1000"),
        ("12", ["Access code user"], None, "1000"),
        ("13", ["Access code operator"], None, "1000"),
        ("14", ["Access code system operator"], None, "1000"),
        ("15", ["Access code developer"], None, "1000"),
        ("16", ["Password"], None, "1000"),
        ("17", ["Error flags"], None, "1000"),
        ("18", ["Error mask"], None, "1000"),
        ("19", ["Security key"], None, "1000"),
        ("1A", ["Digital output", "Binary"], None, "1000"),
        ("1B", ["Digital input", "Binary"], None, "1000"),
        ("1C", ["Baud rate"], "Symbols\u207b\u00b9", "1000"),
        ("1D", ["Response delay time"], "BitTime", "1000"),
        ("1E", ["Retry"], None, "1000"),
        ("1F", ["Remote control"], None, "1000"),
        ("20", ["First storage for cycle storage"], None, "1000"),
        ("21", ["Last storage for cycle storage"], None, "1000"),
        ("22", ["Size of storage block"], None, "1000"),
        ("23", ["Description of tariff and subunit"], None, "1000"),
        ("24", ["Storage interval"], "s", "1000"),
        ("25", ["Storage interval"], "min", "1000"),
        ("26", ["Storage interval"], "h", "1000"),
        ("27", ["Storage interval"], "d", "1000"),
        ("28", ["Storage interval"], "mo", "1000"),
        ("29", ["Storage interval"], "a", "1000"),
        ("2A", ["Reserved"], None, "1000"),
        ("2F", ["Reserved"], None, "1000"),
        ("30", ["Dimensionless HCA"], None, "1000"),
        ("31", ["Data container for wireless M-Bus protocol"], None, "1000"),
        ("32", ["Period of normal data transmission"], "s", "1000"),
        ("33", ["Period of normal data transmission"], "min", "1000"),
        ("34", ["Period of normal data transmission"], "h", "1000"),
        ("35", ["Period of normal data transmission"], "d", "1000"),
        ("36", ["Reserved"], None, "1000"),
        ("39", ["Reserved"], None, "1000"),
        ("3A", ["Dimensionless"], None, "1000"),
        ("3B", ["Reserved"], None, "1000"),
        ("3F", ["Reserved"], None, "1000"),
        ("40", ["Voltage"], "V", "0.000001"),
        ("4F", ["Voltage"], "V", "1000000000"),
        ("50", ["Current"], "A", "0.000000001"),
        ("5F", ["Current"], "A", "1000000"),
        ("60", ["Reset counter"], None, "1000"),
        ("61", ["Cumulation counter"], None, "1000"),
        ("62", ["Control signal"], None, "1000"),
        ("63", ["Day of week"], None, "1000"),
        ("64", ["Week number"], None, "1000"),
        ("65", ["Time point of change of tariff"], None, "1000"),
        ("66", ["State of parameter activation"], None, "1000"),
        ("67", ["Special supplier information"], None, "1000"),
        ("68", ["Duration since last cumulation"], "h", "1000"),
        ("69", ["Duration since last cumulation"], "d", "1000"),
        ("6A", ["Duration since last cumulation"], "mo", "1000"),
        ("6B", ["Duration since last cumulation"], "a", "1000"),
        ("6C", ["Operating time battery"], "h", "1000"),
        ("6F", ["Operating time battery"], "a", "1000"),
        ("70", ["Date and time of battery change"], "s", "1000"),
        ("71", ["RF power level"], "dBmW", "1000"),
        ("72", ["Daylight saving beginning ending deviation"], None, "1000"),
        ("73", ["Listening window management data"], None, "1000"),
        ("74", ["Remaining battery life time"], None, "1000"),
        ("75", ["Number of times the meter was stopped"], None, "1000"),
        ("76", ["Data container for manufacturer specific protocol"], None, "1000"),
        ("77", ["Reserved"], None, "1000"),
        ("7F", ["Reserved"], None, "1000"),
    ],
)
def test_main_extension_table(code, quantities, unit, value):
    check(f"FD {code}", quantities, unit, value)


# Alternate extension table (VIF 0xFB).
@pytest.mark.parametrize(
    "code, quantities, unit, value",
    [
        ("00", ["Energy"], "W.h", "100000000"),
        ("01", ["Energy"], "W.h", "1000000000"),
        ("02", ["Reactive energy"], "W (reactive)h", "1000000"),
        ("03", ["Reactive energy"], "W (reactive)h", "10000000"),
        ("04", ["Apparent energy"], "W (apparent)h", "1000000"),
        ("05", ["Apparent energy"], "W (apparent)h", "10000000"),
        ("06", ["Coefficient of performance"], None, "100"),
        ("07", ["Reserved"], None, "1000"),
        ("08", ["Energy"], "J", "100000000000"),
        ("09", ["Energy"], "J", "1000000000000"),
        ("0A", ["Reserved"], None, "1000"),
        ("0B", ["Reserved"], None, "1000"),
        ("0C", ["Energy"], "cal", "100000000"),
        ("0F", ["Energy"], "cal", "100000000000"),
        ("10", ["Volume"], "m3", "100000"),
        ("11", ["Volume"], "m3", "1000000"),
        ("12", ["Reserved"], None, "1000"),
        ("14", ["Reactive power"], "W (reactive)", "1000"),
        ("17", ["Reactive power"], "W (reactive)", "1000000"),
        ("18", ["Mass"], "t", "100000"),
        ("19", ["Mass"], "t", "1000000"),
        ("1A", ["Relative humidity"], "%", "100"),
        ("1B", ["Relative humidity"], "%", "1000"),
        ("1C", ["Reserved"], None, "1000"),
        ("20", ["Volume"], "[ft_i]3", "1000"),
        ("21", ["Volume"], "[ft_i]3", "100"),
        ("22", ["Reserved"], None, "1000"),
        ("23", ["Phase I-to-U"], "\u00b0", "100"),
        ("27", ["Reserved"], None, "1000"),
        ("28", ["Power"], "W", "100000000"),
        ("29", ["Power"], "W", "1000000000"),
        ("2A", ["Phase U-to-U"], "\u00b0", "100"),
        ("2B", ["Phase U-to-I"], "\u00b0", "100"),
        ("2C", ["Frequency"], "Hz", "1"),
        ("2F", ["Frequency"], "Hz", "1000"),
        ("30", ["Power"], "J.h-1", "100000000000"),
        ("31", ["Power"], "J.h-1", "1000000000000"),
        ("32", ["Reserved"], None, "1000"),
        ("34", ["Apparent power"], "W (apparent)", "1000"),
        ("37", ["Apparent power"], "W (apparent)", "1000000"),
        ("38", ["Reserved"], None, "1000"),
        ("57", ["Reserved"], None, "1000"),
        ("58", ["Flow temperature"], "[degF]", "1"),
        ("5B", ["Flow temperature"], "[degF]", "1000"),
        ("5C", ["Return temperature"], "[degF]", "1"),
        ("60", ["Temperature difference"], "[degF]", "1"),
        ("67", ["External temperature"], "[degF]", "1000"),
        ("68", ["Resulting rating factor"], "HCAUnit", "1000"),
        ("69", ["Thermal output rating factor"], "HCAUnit", "1000"),
        ("6A", ["Thermal coupling rating factor overall"], "HCAUnit", "1000"),
        ("6B", ["Thermal coupling rating room side"], "HCAUnit", "1000"),
        ("6C", ["Thermal coupling rating factor heating side"], "HCAUnit", "1000"),
        ("6D", ["Low temperature rating factor"], "HCAUnit", "1000"),
        ("6E", ["Display output scaling factor"], "HCAUnit", "1000"),
        ("6F", ["Reserved"], None, "1000"),
        ("70", ["Cold warm temperature limit"], "[degF]", "1"),
        ("73", ["Cold warm temperature limit"], "[degF]", "1000"),
        ("74", ["Cold warm temperature limit"], "Cel", "1"),
        ("77", ["Cold warm temperature limit"], "Cel", "1000"),
        ("78", ["Cumulative maximum of active power"], "W", "1"),
        ("7F", ["Cumulative maximum of active power"], "W", "10000000"),
    ],
)
def test_alternate_extension_table(code, quantities, unit, value):
    check(f"FB {code}", quantities, unit, value)


# Combinable VIFEs after VIF 0x93 (volume, 10^-3 m3): 1000 reads "1" in "m3".
@pytest.mark.parametrize(
    "vife, extra_quantities, unit, value",
    [
        ("00", ["Reserved for object actions"], "m3", "1"),
        ("0F", ["Reserved for object actions"], "m3", "1"),
        ("10", ["Reserved"], "m3", "1"),
        ("11", ["Reserved"], "m3", "1"),
        ("12", ["Averaged"], "m3", "1"),
        ("13", ["Inverse compact profile"], "m3", "1"),
        ("14", ["Relative deviation"], "m3", "1"),
        ("15", ["Record error codes"], "m3", "1"),
        ("1C", ["Record error codes"], "m3", "1"),
        ("1D", ["Standard conform data content"], "m3", "1"),
        ("1E", ["Compact profile with register numbers"], "m3", "1"),
        ("1F", ["Compact profile"], "m3", "1"),
        ("20", [], "m3.s-1", "1"),
        ("21", [], "m3.min-1", "1"),
        ("22", [], "m3.h-1", "1"),
        ("23", [], "m3.d-1", "1"),
        ("24", [], "m3.wk-1", "1"),
        ("25", [], "m3.mo-1", "1"),
        ("26", [], "m3.a-1", "1"),
        ("27", [], "m\u00b3revolution\u207b\u00b9", "1"),
        ("28", [], "m\u00b3incrementInputPulseOnChannel0\u207b\u00b9", "1"),
        ("29", [], "m\u00b3incrementInputPulseOnChannel1\u207b\u00b9", "1"),
        ("2A", [], "m\u00b3incrementOutputPulseOnChannel0\u207b\u00b9", "1"),
        ("2B", [], "m\u00b3incrementOutputPulseOnChannel1\u207b\u00b9", "1"),
        ("2C", [], "m3.L-1", "1"),
        ("2D", [], "m3.m-3", "1"),
        ("2E", [], "m3.kg-1", "1"),
        ("2F", [], "m3.K-1", "1"),
        ("30", [], "m3.W-1.h-1", "0.001"),
        ("31", [], "m3.J-1", "0.000000001"),
        ("32", [], "m3.W-1", "0.001"),
        ("33", [], "m3.K-1.L-1", "1"),
        ("34", [], "m3.V-1", "1"),
        ("35", [], "m3.A-1", "1"),
        ("36", [], "m3.s", "1"),
        ("37", [], "m3.s.V-1", "1"),
        ("38", [], "m3.s.A-1", "1"),
        ("39", ["Start date of"], "m3", "1"),
        ("3A", ["VIF contains uncorrected unit or value"], "m3", "1"),
        ("3B", ["Accumulation only if value is positive"], "m3", "1"),
        ("3C", ["Accumulation only if value is negative"], "m3", "1"),
        ("3E", ["Value at base conditions"], "m3", "1"),
        ("3F", ["OBIS declaration"], "m3", "1"),
        ("40", ["Lower limit value"], "m3", "1"),
        ("41", ["Number of exceeds of lower limit value"], "m3", "1"),
        ("42", ["Date of begin first lower limit exceed"], "m3", "1"),
        ("43", ["Date of end first lower limit exceed"], "m3", "1"),
        ("44", ["Reserved"], "m3", "1"),
        ("45", ["Reserved"], "m3", "1"),
        ("46", ["Date of begin last lower limit exceed"], "m3", "1"),
        ("47", ["Date of end last lower limit exceed"], "m3", "1"),
        ("48", ["Upper limit value"], "m3", "1"),
        ("49", ["Number of exceeds of upper limit value"], "m3", "1"),
        ("4A", ["Date of begin first upper limit exceed"], "m3", "1"),
        ("4B", ["Date of end first upper limit exceed"], "m3", "1"),
        ("4C", ["Reserved"], "m3", "1"),
        ("4D", ["Reserved"], "m3", "1"),
        ("4E", ["Date of begin last upper limit exceed"], "m3", "1"),
        ("4F", ["Date of end last upper limit exceed"], "m3", "1"),
        ("50", ["Duration of first lower limit exceed"], "m3.s", "1"),
        ("53", ["Duration of first lower limit exceed"], "m3.d", "1"),
        ("54", ["Duration of last lower limit exceed"], "m3.s", "1"),
        ("59", ["Duration of first upper limit exceed"], "m3.min", "1"),
        ("5E", ["Duration of last upper limit exceed"], "m3.h", "1"),
        ("60", ["Duration of first"], "m3.s", "1"),
        ("67", ["Duration of last"], "m3.d", "1"),
        ("68", ["Value during lower value exceed"], "m3", "1"),
        ("69", ["Leakage values"], "m3", "1"),
        ("6A", ["Date of begin first"], "m3", "1"),
        ("6B", ["Date of begin last"], "m3", "1"),
        ("6C", ["Value during upper value exceed"], "m3", "1"),
        ("6D", ["Overflow values"], "m3", "1"),
        ("6E", ["Date of end last"], "m3", "1"),
        ("6F", ["Date of end first"], "m3", "1"),
        ("70", [], "m3", "0.000001"),
        ("77", [], "m3", "10"),
        ("78", [], "m3", "1.001"),
        ("7A", [], "m3", "1.1"),
        ("7B", [], "m3", "2"),
        ("7C", ["Reserved"], "m3", "1"),
        ("7D", [], "m3", "1000"),
        ("7E", ["Future value"], "m3", "1"),
        ("7F", ["Next VIFE and data of this block are manufacturer specific"], "m3", "1"),
    ],
)
def test_combinable_vife_table(vife, extra_quantities, unit, value):
    check(f"93 {vife}", ["Volume", *extra_quantities], unit, value)


# The VIFE after 0xFC comes from the combinable extension table: one label each.
@pytest.mark.parametrize(
    "code, quantity",
    [
        ("00", "Reserved"),
        ("01", "At phase L1"),
        ("02", "At phase L2"),
        ("03", "At phase L3"),
        ("04", "At neutral"),
        ("05", "Between phases L1 L2"),
        ("06", "Between phases L2 L3"),
        ("07", "Between phases L3 L1"),
        ("08", "At quadrant1"),
        ("0B", "At quadrant4"),
        ("0C", "Delta between import and export"),
        ("0D", "Alternative non metric units"),
        ("0E", "Secondary sensor measurement"),
        ("0F", "Higher resolution register"),
        ("10", "Accumulation of absolute value both positive and negative contribution"),
        ("11", "Data presented with type C"),
        ("12", "Data presented with type D"),
        ("13", "End date"),
        ("14", "Direction from communication partner to meter"),
        ("15", "Direction from meter to communication partner"),
        ("16", "Reserved"),
        # Codes with a meaning of their own in the combinable table mean nothing here.
        ("3D", "Reserved"),
        ("70", "Reserved"),
        ("78", "Reserved"),
        ("7F", "Reserved"),
    ],
)
def test_combinable_extension_table(code, quantity):
    check(f"93 FC {code}", ["Volume", quantity], "m3", "1")


@pytest.mark.parametrize(
    "vib, quantities, unit, value",
    [
        # Labels and unit factors append in VIFE order after the true VIF's.
        (
            "93 A2 BA 01",
            ["Volume", "VIF contains uncorrected unit or value", "Reserved for object actions"],
            "m3.h-1",
            "1",
        ),
        ("93 FC 81 FC 02", ["Volume", "At phase L1", "At phase L2"], "m3", "1"),
        ("93 FC FC 01", ["Volume", "At phase L1"], "m3", "1"),
        # After 0xFC 0xFF the walk goes on.
        ("93 FC FF 22", ["Volume", "Reserved"], "m3.h-1", "1"),
        # Multiplicative corrections add up; the last additive correction applies.
        ("93 F0 7D", ["Volume"], "m3", "0.001"),
        ("93 F8 7A", ["Volume"], "m3", "1.1"),
        ("93 FA 78", ["Volume"], "m3", "1.001"),
        ("93 F8 7D", ["Volume"], "m3", "1000.001"),
        # 0x7F/0xFF ends the walk: the VIFEs after it contribute nothing.
        ("93 FF 22", ["Volume", "Next VIFE and data of this block are manufacturer specific"], "m3", "1"),
        ("93 FF F0 3A", ["Volume", "Next VIFE and data of this block are manufacturer specific"], "m3", "1"),
        # Combinable VIFEs after an extension table's true VIF.
        ("FD 9A 27", ["Digital output", "Binary"], "revolution\u207b\u00b9", "1000"),
        ("FD C8 70", ["Voltage"], "V", "0.0001"),
        ("FB 8C 22", ["Energy"], "cal.h-1", "100000000"),
        ("FB 80 FC 01", ["Energy", "At phase L1"], "W.h", "100000000"),
        # The first VIFE after 0xFB/0xFD is a table code, never a correction.
        ("FB 78", ["Cumulative maximum of active power"], "W", "1"),
        ("FD 7D", ["Reserved"], None, "1000"),
    ],
)
def test_combinable_walk(vib, quantities, unit, value):
    check(vib, quantities, unit, value)


@pytest.mark.parametrize(
    "data, value",
    [
        ("FF FF FF FF", "0"),
        ("E8 FF FF FF", "-0.023"),
        ("00 00 00 00", "0.001"),
    ],
)
def test_additive_correction_on_signed_values(data, value):
    assert reading("93 78", data) == (["Volume"], "m3", value)


# Combinable VIFE 0x3D converts the units of these true VIFs.
@pytest.mark.parametrize(
    "vib, quantities, unit, value",
    [
        ("93 3D", ["Volume", "Non metric units"], "[gal_us]", "1000"),
        ("90 BD 3A", ["Volume", "Non metric units", "VIF contains uncorrected unit or value"], "[gal_us]", "1"),
        ("83 3D", ["Energy", "Non metric units"], "[Btu_IT]", "1000000"),
        ("AB 3D", ["Power", "Non metric units"], "[Btu_IT].s-1", "1"),
        ("C3 3D", ["Volume flow", "Non metric units"], "[gal_us].min-1", "100"),
        ("DA 3D", ["Flow temperature", "Non metric units"], "[degF]", "100"),
        ("DF 3D", ["Return temperature", "Non metric units"], "[degF]", "1000"),
        ("E3 3D", ["Temperature difference", "Non metric units"], "[degF]", "1000"),
        ("E4 3D", ["External temperature", "Non metric units"], "[degF]", "1"),
        ("FB F4 3D", ["Cold warm temperature limit", "Non metric units"], "[degF]", "1"),
        # Units from other combinable VIFEs stay after the replaced ones.
        ("93 A2 3D", ["Volume", "Non metric units"], "[gal_us].h-1", "1000"),
        ("93 BD 22", ["Volume", "Non metric units"], "[gal_us].h-1", "1000"),
        ("AB BD 22", ["Power", "Non metric units"], "[Btu_IT].s-1.h-1", "1"),
        # Other true VIFs keep their units and exponent.
        ("88 3D", ["Energy", "Non metric units"], "J", "1000"),
        ("BB 3D", ["Volume flow", "Non metric units"], "m3.h-1", "1"),
        ("CB 3D", ["Volume flow", "Non metric units"], "m3.s-1", "0.001"),
        ("9B 3D", ["Mass", "Non metric units"], "kg", "1000"),
        ("EB 3D", ["Pressure", "Non metric units"], "bar", "1000"),
        ("FB F0 3D", ["Cold warm temperature limit", "Non metric units"], "[degF]", "1"),
        ("FB 90 3D", ["Volume", "Non metric units"], "m3", "100000"),
        ("FD C8 3D", ["Voltage", "Non metric units"], "V", "100"),
        # Only a combinable 0x3D converts, and the scan stops at 0xFF.
        ("93 FC 3D", ["Volume", "Reserved"], "m3", "1"),
        ("93 FF 3D", ["Volume", "Next VIFE and data of this block are manufacturer specific"], "m3", "1"),
    ],
)
def test_non_metric_conversion(vib, quantities, unit, value):
    check(vib, quantities, unit, value)


@pytest.mark.parametrize(
    "payload, header_hex, quantities, unit, value",
    [
        # Plain-text VIF: the text stays in the header and is the unit, reversed as sent.
        ("04 7C 03 61 62 63 E8 03 00 00", "04 7C 03 61 62 63", ["Plain text"], "cba", "1000"),
        ("04 7C 00 E8 03 00 00", "04 7C 00", ["Plain text"], None, "1000"),
        # With 0xFC the VIFEs follow the text and still apply; their unit factors follow it.
        ("04 FC 01 61 22 E8 03 00 00", "04 FC 01 61 22", ["Plain text"], "a.h-1", "1000"),
        ("04 FC 01 61 70 E8 03 00 00", "04 FC 01 61 70", ["Plain text"], "a", "0.001"),
        # Manufacturer-specific VIF: its VIFEs are framed but mean nothing.
        ("04 7E E8 03 00 00", "04 7E", ["Manufacturer specific"], None, "1000"),
        ("04 7F E8 03 00 00", "04 7F", ["Manufacturer specific"], None, "1000"),
        ("04 FE 70 E8 03 00 00", "04 FE 70", ["Manufacturer specific"], None, "1000"),
        ("04 FF 22 E8 03 00 00", "04 FF 22", ["Manufacturer specific"], None, "1000"),
        ("04 FF BD 93 3D E8 03 00 00", "04 FF BD 93 3D", ["Manufacturer specific"], None, "1000"),
    ],
)
def test_plain_text_and_manufacturer_specific_vifs(payload, header_hex, quantities, unit, value):
    (element,) = vovudiza.parse_records(payload)
    assert element["header_hex"] == header_hex
    assert element["function"] == "Instantaneous value"
    assert element["quantities"] == quantities
    assert element.get("unit") == unit
    assert element["value"] == {"kind": "decimal", "value": value}


def test_longest_vife_chain_keeps_every_unit_factor():
    # A two-factor VIF and ten combinable VIFEs with two unit factors each.
    quantities, unit, value = reading("80 A8 A9 AA AB B0 B3 B7 B8 A8 33")
    per = "\u207b\u00b9"
    assert quantities == ["Energy"]
    assert unit == (
        "Wh"
        f"incrementInputPulseOnChannel0{per}"
        f"incrementInputPulseOnChannel1{per}"
        f"incrementOutputPulseOnChannel0{per}"
        f"incrementOutputPulseOnChannel1{per}"
        f"W{per}h{per}"
        f"\u00b0K{per}l{per}"
        f"sV{per}"
        f"sA{per}"
        f"incrementInputPulseOnChannel0{per}"
        f"\u00b0K{per}l{per}"
    )
    assert value == "0.001"


ERROR_PREFIX = "[application.records_invalid] failed to parse data record at byte offset "


@pytest.mark.parametrize(
    "payload, offset, message",
    [
        ("04 7D E8 03 00 00", 0, "Invalid value information"),
        ("04 6F E8 03 00 00", 0, "Unimplemented feature: Primary value information unit codes (partial)"),
        ("04 EF 22 E8 03 00 00", 0, "Unimplemented feature: Primary value information unit codes (partial)"),
        ("04 13 E8 03 00 00 04 7D E8 03 00 00", 6, "Invalid value information"),
        ("2F 2F 04 6F E8 03 00 00", 2, "Unimplemented feature: Primary value information unit codes (partial)"),
        # An extension VIF without its VIFE, and an unterminated VIFE chain.
        ("04 FD", 0, "Data too short"),
        ("04 93 A2", 0, "Data too short"),
        # Eleven VIFEs are one too many.
        ("04 93 80 80 80 80 80 80 80 80 80 80 00 E8 03 00 00", 0, "Invalid value information"),
        # Plain text longer than nine characters or not ASCII.
        ("04 7C 0A 61 61 61 61 61 61 61 61 61 61 E8 03 00 00", 0, "Invalid value information"),
        ("04 7C 02 61 80 E8 03 00 00", 0, "Invalid value information"),
    ],
)
def test_value_information_errors(payload, offset, message):
    with pytest.raises(vovudiza.KelvraError) as caught:
        vovudiza.parse_records(payload)
    assert str(caught.value) == f"{ERROR_PREFIX}{offset}: {message}"


def test_ten_vifes_are_accepted():
    quantities, unit, _ = reading("93 80 80 80 80 80 80 80 80 80 00")
    assert quantities == ["Volume"] + ["Reserved for object actions"] * 10
    assert unit == "m3"
