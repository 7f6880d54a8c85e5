"""The bundled manufacturer registry, read back through the document's enrichment section."""

import re

import pytest

import vovudiza
from frames import h, wired_long, wireless

CODES = """
ABB ACE ACG ACW AEG AEL AEM AMP AMT APS BEC BER BSE BST CBI CLO CON CZM DAN DFS DME DWZ DZG EDM EFE
EKT ELM ELS ELV EMH EMO EMU END ENP ENT ERL ESM ESY EUR EWT FED FML GAV GBJ GEC GMC GSP GTE GWF HEG
HEL HRZ HTC HYD ICM IDE INV ISK IST ITR ITW IWK JAN KAM KHL KKE KNX KRO KST LEM LGB LGD LGZ LHA LML
LSE LSP LSZ LUG MAD MEI MKS MNS MPS MTC NIS NMS NRM NZR ONR PAD PMG PRI RAM RAS REL RKE SAP SBC SCH SEN
SEO SIE SLB SME SML SOF SON SPL SPX SVM TCH TIP UAG UGI VES VPI WEP WMO WZG YTE ZAG ZAP ZIV ZRI ZRM
""".split()

NO_WEBSITE = set(
    """
AEL AEM AMP BER CLO CON CZM DAN EKT ENP ERL ESM EUR EWT GEC GTE HEG HEL HTC INV IWK KHL KKE MEI MKS
MTC NIS NMS NRM ONR PMG PRI RAM SCH SEO SME SVM UAG UGI VPI WEP WZG YTE ZAG ZAP
""".split()
)

SHARED_DOMAINS = [
    {"ACE", "ACG", "ACW", "ITR"},
    {"IST", "ITW", "RKE", "VES"},
    {"FML", "LSE", "LSP", "LSZ", "SIE", "SML"},
    {"LGB", "LGD", "LGZ", "LUG"},
    {"ELS", "KRO"},
    {"HYD", "RAS"},
    {"SAP", "SPL"},
]


def manufacturer_field(code):
    raw = 0
    for letter in code:
        raw = raw << 5 | (ord(letter) - 0x40)
    return raw.to_bytes(2, "little")


def long_header(code):
    return h("72 78563412") + manufacturer_field(code) + h("01 07 00 00 0000")


def enrichment_for(code, **options):
    return vovudiza.parse(wired_long(long_header(code)), **options).get("enrichment")


@pytest.fixture(scope="module")
def registry():
    return {code: enrichment_for(code) for code in CODES}


def test_every_listed_code_is_enriched(registry):
    assert len(CODES) == len(set(CODES)) == 126
    assert CODES == sorted(CODES)
    for code, entry in registry.items():
        assert entry is not None, code
        assert entry["source"] == "bundled_manufacturer_registry"
        assert entry["manufacturer_code"] == code
        assert entry["manufacturer_name"] and entry["manufacturer_description"]


def test_websites_are_empty_exactly_for_the_listed_codes(registry):
    assert len(NO_WEBSITE) == 45
    assert {code for code, entry in registry.items() if entry["manufacturer_website"] == ""} == NO_WEBSITE


def test_websites_are_bare_lower_case_host_names(registry):
    host = re.compile(r"^[a-z0-9-]+(\.[a-z0-9-]+)+$")
    for code, entry in registry.items():
        if code not in NO_WEBSITE:
            assert host.match(entry["manufacturer_website"]), (code, entry["manufacturer_website"])


def test_shared_domains(registry):
    by_domain = {}
    for code, entry in registry.items():
        if entry["manufacturer_website"]:
            by_domain.setdefault(entry["manufacturer_website"], set()).add(code)
    groups = [codes for codes in by_domain.values() if len(codes) > 1]
    assert sorted(map(sorted, groups)) == sorted(map(sorted, SHARED_DOMAINS))


@pytest.mark.parametrize(
    "code, name, description",
    [
        ("ABB", "ABB AB", "Power and automation technologies (Sweden)"),
        ("ACE", "Actaris Electricity", "Electricity metering (acquired by Itron)"),
        ("ACG", "Actaris Gas", "Gas metering (acquired by Itron)"),
        ("BER", "Bernina Electronic AG", "Electronic metering"),
        ("DZG", "Deutsche Zählergesellschaft", "Electricity metering (Germany)"),
        ("AEL", "Kohler", "Metering solutions (Turkey)"),
        ("KHL", "Kohler", "Metering solutions (Turkey)"),
        ("IST", "ista SE", "Energy and water services (Germany)"),
        ("ITW", "ista SE", "Energy services and submetering (Germany)"),
        ("RKE", "ista SE", "Energy services and submetering (Germany)"),
        ("VES", "ista SE", "Energy services and submetering (Germany)"),
        ("KAM", "Kamstrup A/S", "Energy and water metering (Denmark)"),
        ("KNX", "KNX Association", "Building automation standard (Belgium)"),
        ("SML", "Siemens Measurements Ltd.", "Metering (Siemens subsidiary, UK)"),
        ("FML", "Siemens Measurements Ltd.", "Metering (Siemens subsidiary)"),
        ("ZRM", "Minol Messtechnik", "Heat cost allocators and submetering (Germany)"),
    ],
)
def test_rows_given_verbatim(registry, code, name, description):
    entry = registry[code]
    assert (entry["manufacturer_name"], entry["manufacturer_description"]) == (name, description)


def test_rows_that_are_identical(registry):
    def row(code):
        entry = dict(registry[code])
        del entry["manufacturer_code"]
        return entry

    assert row("AEL") == row("KHL")
    assert row("ITW") == row("RKE") == row("VES")


# Valid letters, but not in the registry; neighbours of listed codes included.
@pytest.mark.parametrize("code", ["ZZZ", "AAA", "ABA", "ABC", "KAN", "KAL", "ZRN", "ACF", "YTD"])
def test_unlisted_codes_are_not_enriched(code):
    doc = vovudiza.parse(wired_long(long_header(code)))
    assert doc["meter"]["identity"]["manufacturer_code"] == code
    assert "enrichment" not in doc


@pytest.mark.parametrize("code", ["KAM", "BER", "ZZZ"])
def test_enrichment_can_be_switched_off(code):
    assert enrichment_for(code, include_enrichment=False) is None


def test_kam_enrichment_section():
    assert enrichment_for("KAM") == {
        "source": "bundled_manufacturer_registry",
        "manufacturer_code": "KAM",
        "manufacturer_name": "Kamstrup A/S",
        "manufacturer_website": "kamstrup.com",
        "manufacturer_description": "Energy and water metering (Denmark)",
    }


def test_wireless_long_header_code_wins_over_link_code():
    frame = wireless(long_header("ELV"), manufacturer=manufacturer_field("KAM"))
    doc = vovudiza.parse(frame)
    assert doc["meter"]["alternate_identities"][0]["manufacturer_code"] == "KAM"
    assert doc["enrichment"]["manufacturer_code"] == "ELV"


def test_fixed_structure_identity_has_no_enrichment():
    frame = wireless(h("77 78563412 00 00 0C15 01000000 02000000"), manufacturer=manufacturer_field("KAM"))
    doc = vovudiza.parse(frame)
    assert doc["meter"]["identity"]["source"] == "application.fixed"
    assert "enrichment" not in doc


def test_wireless_link_identity_is_enriched_without_a_long_header():
    doc = vovudiza.parse(wireless(h("78"), manufacturer=manufacturer_field("SON")))
    assert doc["enrichment"]["manufacturer_code"] == "SON"
