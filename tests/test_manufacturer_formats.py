"""The Apator, BFW, Qundis, B Meters, Zenner and GWF payload formats: the choices where their
facts are in doubt, keys from the key table, and payloads that do not fit."""

from decimal import Decimal

import pytest

import vovudiza_decoder

ZERO_KEY = bytes(16)  # the key of the NA-1 test meters

EITN_DIRECT = "19440186313737370408A0A1000059001C270100322DE413B415"
NA1 = "1C440106813591041407A0B000266A705474DDB80D9A0EB9AE2EF29D96"
QWATER_WALKBY = (
    "49449344123456781606780DFF5F3500824E00007F0007C113FFFF63961300DF2C82731200FE2463811300A400F2"
    "00D100A900DD00E000E90006011601EA0027010F012F046D0211F225"
)
QHEAT_NO_MONTHS = (
    "5844934443742668483778077943742668934448040DFF5F3500822A0000610107C006FFFF14000000FFFF0000"
    "00003C32000000000080008000800080008000800080008000800080008000002F02FD170000046D1B0F3533"
)
HYDRODIGIT_FRAUD = "2444B4090155240317068C00487AC00000000C1335670000046D172EEA280F03{}"
HYDRODIGIT_NOT_ACTIVE = (
    "4944B4092243658713077A7F0000000C1363020400046D242C12360F950A24042507000000A405006E0700850900"
    "CA0B004A0E00FFFFFFFFFFFF020000020000250000B3010095030000"
)
BFW = "3644D7088877700002087ADBC000002F2F9E1F03C10388152A00000000000000000000000000000204000404000EE2020AC1321D280221"


def parse(frame_hex, **decoder_arguments):
    return vovudiza_decoder.Decoder(**decoder_arguments).parse(bytes.fromhex(frame_hex))


def readings(document):
    payload = document["manufacturer_payload"]
    return {name: reading["value"] for name, reading in payload["readings"].items()}


def warning(document):
    codes = [d["message"] for d in document["diagnostics"] if d["code"] == "application.manufacturer_payload_invalid"]
    assert len(codes) == 1, document["diagnostics"]
    assert "manufacturer_payload" not in document
    return codes[0]


def with_length(frame_hex):
    """The frame with its L field set to its byte count (after an edit of its length)."""
    body = bytes.fromhex(frame_hex)[1:]
    return (bytes([len(body)]) + body).hex()


def test_eitn_season_start_has_no_invented_year():
    values = readings(parse(EITN_DIRECT))
    # The byte holds month and day only; the year other decoders print (2016) is not sent.
    assert values["season_start"] == "--05-01"
    assert not any(name.startswith("season_start_") for name in values)
    assert values["seal_broken_date"] == "2019-08-28"
    assert values["status"] == "SEAL_BROKEN"


def test_qundis_water_months_count_ten_litres():
    values = readings(parse(QWATER_WALKBY))
    # The months after the year-end add up to the month-end total minus the year-end total.
    months = sum(Decimal(values[f"volume_delta_{n}_m3"]) for n in (10, 11, 12, 13))
    difference = Decimal(values["target_17_m3"]) - Decimal(values["target_m3"])
    assert (months, difference) == (Decimal("10.78"), Decimal("10.781"))
    assert values["volume_delta_13_m3"] == "2.71"
    assert (values["target_date"], values["target_17_date"]) == ("2022-12-31", "2023-04-30")


def test_qundis_month_without_value_gives_no_reading():
    values = readings(parse(QHEAT_NO_MONTHS))
    assert [name for name in values if name.startswith("energy_delta_")] == ["energy_delta_13_kwh"]
    assert values["total_energy_consumption_kwh"] == "14"
    assert "target_date" not in values  # FF FF: no year-end yet


@pytest.mark.parametrize(
    ("block", "expected"),
    [
        # The current firmware's 4-byte fraud section: type, BCD year, month, BCD day.
        ("0A80240425", {"fraud_type": "MAGNETIC_FRAUD", "fraud_date": "2024-04-25", "voltage_v": "3.05"}),
        ("0A60240C01", {"fraud_type": "MODULE_REMOVED SENSOR_FRAUD", "fraud_date": "2024-12-01"}),
        ("0000000000", {"fraud_type": "NO_TYPE_INFO", "voltage_v": "3.7"}),
    ],
)
def test_hydrodigit_fraud_section_is_four_bytes(block, expected):
    values = readings(parse(HYDRODIGIT_FRAUD.format(block)))
    assert values.items() >= expected.items()
    assert values["contents"] == "BATTERY_VOLTAGE FRAUD_DATE"
    if "fraud_date" not in expected:
        assert "fraud_date" not in values


def test_hydrodigit_three_byte_fraud_section_does_not_fit():
    assert "too short" in warning(parse(with_length(HYDRODIGIT_FRAUD.format("00802404"))))


def test_hydrodigit_month_not_yet_counted_gives_no_reading():
    values = readings(parse(HYDRODIGIT_NOT_ACTIVE))
    assert "total_jun_m3" not in values and "total_jul_m3" not in values
    assert values["total_may_m3"] == "36.58"
    assert values["leak_date"] == "2024-04-25"


def test_na1_key_comes_from_the_key_table():
    values = readings(parse(NA1, keys={"04913581": ZERO_KEY}))
    assert values["total_m3"] == "345.312"
    assert values["meter_datetime"] == "2024-03-23T15:22"
    assert values["historic_datetime"] == "2024-02-29T22:22"


@pytest.mark.parametrize(
    ("keys", "reason"),
    [
        (None, "no usable key"),
        ({"04913581": bytes(range(16))}, "check value"),
    ],
)
def test_na1_without_the_right_key_gives_a_warning(keys, reason):
    assert reason in warning(parse(NA1, keys=keys))


@pytest.mark.parametrize(
    "frame_hex",
    [
        # apator172 with three counter bytes.
        with_length("1C44148607A814000411A01D5400"),
        # BFW one byte short of its 40.
        with_length(BFW[:-2]),
        # The Qundis water total with a BCD digit A.
        QWATER_WALKBY.replace("FFFF63961300", "FFFF6396A300"),
        # E-ITN with a header whose marker is not A0.
        "25441486323737370408B60AFFFFF5450186F41B9D58A1A100007809000000001F2D6416C819",
    ],
)
def test_payload_that_does_not_fit_gives_no_values(frame_hex):
    document = parse(frame_hex)
    warning(document)
    assert document["decode_state"] == "partial"


def test_bfw_months_are_twelve_bits_from_the_end():
    values = readings(parse(BFW))
    assert [values[f"prev_{n:02}_hca"] for n in range(1, 11)] == [
        "541", "961", "522", "226", "14", "4", "4", "4", "2", "0",
    ]  # fmt: skip
    assert (values["consumption_at_set_date_hca"], values["current_consumption_hca"], values["meter_date"]) == (
        "961",
        "904",
        "2021-02-28",
    )


@pytest.mark.parametrize(
    ("block", "expected"),
    [
        (
            "010A21",
            {"status": "BROKEN_PIPE CONTINUOUS_FLOW", "power_saving_mode": "ON", "remaining_battery_life_y": "2"},
        ),
        ("010000", {"status": "OK", "power_saving_mode": "OFF", "remaining_battery_life_y": "0"}),
        ("070000", {"status": "UNKNOWN_MFCT_STATUS_07"}),
    ],
)
def test_gwf_status_block(block, expected):
    # GWF water meter 01/0E: one volume record, then the 0F block.
    frame = with_length("00" + "44E61E78563412010E7A010000000C1378563412" + "0F" + block)
    assert readings(parse(frame)) == expected
