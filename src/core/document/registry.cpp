/*
 * Holds a compile-time table of manufacturer rows keyed by three-letter code and answers lookups
 * by binary search over it. Two consteval checks guard the table. Codes must rise strictly, which
 * lookup_manufacturer depends on, and every text must need no JSON escape, so callers can write
 * the fields as they stand. Rows that share a host name, or a name and description, point at one
 * named constant, so the shared text is spelt once. The table is read-only and holds no state, so
 * lookups may run in any order.
 */
#include "core/document/registry.hpp"

#include <algorithm>
#include <array>

#include "core/json_writer.hpp"

namespace vovudiza {

namespace {

// Domains shared by several codes of one company group.
constexpr std::string_view kItron = "itron.com";
// Four rows point at this host: IST, ITW, RKE and VES. The last three also share kIstaName and
// kIstaSubmetering, so their name, website and description are identical.
constexpr std::string_view kIsta = "ista.com";
// Six codes use this host: FML, LSE, LSP, LSZ, SIE and SML. FML and SML also share
// kSiemensMeasurements as their name but keep separate descriptions.
constexpr std::string_view kSiemens = "siemens.com";
// LGB, LGD, LGZ and LUG point here, and each keeps its own name and description, so only the host
// is shared.
constexpr std::string_view kLandisGyr = "landisgyr.com";
// ELS and KRO share this host under different names and descriptions.
constexpr std::string_view kElster = "elster.com";
// HYD and RAS share this host under different names.
constexpr std::string_view kHydrometer = "hydrometer.de";
// SAP and SPL both use this host and spell the same name and description inline, so the two codes
// read identically.
constexpr std::string_view kSappel = "sappel.com";

// Shared by IST, ITW, RKE and VES; only IST pairs it with a description of its own.
constexpr std::string_view kIstaName = "ista SE";
// The description of ITW, RKE and VES, so those three rows differ only by code.
constexpr std::string_view kIstaSubmetering = "Energy services and submetering (Germany)";
// AEL and KHL both take this name and kKohlerDescription, with an empty website.
constexpr std::string_view kKohler = "Kohler";
constexpr std::string_view kKohlerDescription = "Metering solutions (Turkey)";
// Name of both FML and SML.
constexpr std::string_view kSiemensMeasurements = "Siemens Measurements Ltd.";

// Ascending code order; lookup relies on it.
constexpr std::array<ManufacturerEntry, 126> kManufacturers{{
    {"ABB", "ABB AB", "abb.com", "Power and automation technologies (Sweden)"},
    {"ACE", "Actaris Electricity", kItron, "Electricity metering (acquired by Itron)"},
    {"ACG", "Actaris Gas", kItron, "Gas metering (acquired by Itron)"},
    {"ACW", "Actaris Water", kItron, "Water and heat metering (acquired by Itron)"},
    {"AEG", "AEG", "aeg.com", "Electrical equipment and metering (Germany)"},
    {"AEL", kKohler, "", kKohlerDescription},
    {"AEM", "S.C. AEM S.A.", "", "Electricity metering (Romania)"},
    {"AMP", "Ampy Automation Digilog Ltd", "", "Electricity metering (UK)"},
    {"AMT", "Aquametro AG", "aquametro.com", "Water, heat and oil metering (Switzerland)"},
    {"APS", "Apsis Kontrol Sistemleri", "apsis.com.tr", "Metering and control systems (Turkey)"},
    {"BEC", "Berg Energiekontrollsysteme GmbH", "berg-energie.de", "Energy monitoring systems (Germany)"},
    {"BER", "Bernina Electronic AG", "", "Electronic metering"},
    {"BSE", "Basari Elektronik A.S.", "basari.com.tr", "Electricity metering (Turkey)"},
    {"BST", "BESTAS Elektronik Optik", "bestas.com.tr", "Electronics and metering (Turkey)"},
    {"CBI", "Circuit Breaker Industries", "cbi-electric.com", "Electrical protection and metering (South Africa)"},
    {"CLO", "Clorius Raab Karcher Energie Service A/S", "", "Heat cost allocation (Denmark)"},
    {"CON", "Conlog", "", "Prepayment electricity metering (South Africa)"},
    {"CZM", "Cazzaniga S.p.A.", "", "Water and heat metering (Italy)"},
    {"DAN", "Danubia", "", "Metering (Hungary)"},
    {"DFS", "Danfoss A/S", "danfoss.com", "Heating controls and heat metering (Denmark)"},
    {"DME", "Diehl Metering GmbH", "diehl.com", "Water, heat and gas metering (Germany)"},
    {"DWZ", "Lorenz GmbH & Co. KG", "lorenz-meters.de", "Water metering (Germany)"},
    {"DZG", "Deutsche Zählergesellschaft", "dzg.de", "Electricity metering (Germany)"},
    {"EDM", "EDMI Pty. Ltd.", "edmi-meters.com", "Electricity metering (Australia)"},
    {"EFE", "Engelmann Sensor GmbH", "engelmann.de", "Heat and water metering (Germany)"},
    {"EKT", "PA KVANT J.S.", "", "Metering (Russia)"},
    {"ELM", "Elektromed Elektronik Ltd", "elektromed.com.tr", "Electricity metering (Turkey)"},
    {"ELS", "Elster GmbH", kElster, "Gas, water and electricity metering (Germany)"},
    {"ELV", "Elvaco AB", "elvaco.com", "M-Bus and wireless metering gateways (Sweden)"},
    {"EMH", "EMH metering GmbH & Co. KG", "emh-metering.com", "Electricity metering (Germany)"},
    {"EMO", "Enermet", "enermet.com", "Electricity metering (Finland)"},
    {"EMU", "EMU Elektronik AG", "emuag.ch", "Electricity metering (Switzerland)"},
    {"END", "ENDYS GmbH", "endys.de", "Energy data systems (Germany)"},
    {"ENP", "Kiev Polytechnical Scientific Research", "", "Metering research (Ukraine)"},
    {"ENT", "ENTES Elektronik", "entes.com.tr", "Energy measurement devices (Turkey)"},
    {"ERL", "Erelsan Elektrik ve Elektronik", "", "Electricity metering (Turkey)"},
    {"ESM", "Starensis Metering", "", "Metering (Germany)"},
    {"ESY", "EasyMeter GmbH", "easymeter.com", "Electricity metering (Germany)"},
    {"EUR", "Eurometers Ltd", "", "Water and heat metering (UK)"},
    {"EWT", "Elin Wasserwerkstechnik", "", "Water metering (Austria)"},
    {"FED", "Federal Elektrik", "federal.com.tr", "Electrical equipment (Turkey)"},
    {"FML", kSiemensMeasurements, kSiemens, "Metering (Siemens subsidiary)"},
    {"GAV", "Carlo Gavazzi Controls S.p.A.", "gavazziautomation.com", "Energy meters and automation (Italy)"},
    {"GBJ", "Grundfos A/S", "grundfos.com", "Pumps and flow measurement (Denmark)"},
    {"GEC", "GEC Meters Ltd.", "", "Electricity metering (UK)"},
    {"GMC", "GMC-I Messtechnik GmbH", "gossenmetrawatt.com", "Measurement and test equipment (Germany)"},
    {"GSP", "Ingenieurbüro Gasperowicz", "gasperowicz.de", "M-Bus components (Germany)"},
    {"GTE", "GT Elektronik", "", "Electronics (Turkey)"},
    {"GWF", "GWF MessSysteme AG", "gwf.ch", "Water and gas metering (Switzerland)"},
    {"HEG", "Hamburger Elektronik Gesellschaft", "", "Electronics (Germany)"},
    {"HEL", "Heliowatt", "", "Electricity metering (Germany)"},
    {"HRZ", "HERZ Messtechnik GmbH", "herz-messtechnik.de", "Heat cost allocators and heat metering (Germany)"},
    {"HTC", "Horstmann Timers and Controls Ltd.", "", "Timers and controls (UK)"},
    {"HYD", "Hydrometer GmbH", kHydrometer, "Water and heat metering (Germany)"},
    {"ICM", "Intracom", "intracom.com", "Telecommunications and metering (Greece)"},
    {"IDE", "IMIT S.p.A.", "imit.it", "Thermostats and controls (Italy)"},
    {"INV", "Invensys Metering Systems AG", "", "Water and gas metering (Germany)"},
    {"ISK", "Iskraemeco d.d.", "iskraemeco.com", "Electricity metering (Slovenia)"},
    {"IST", kIstaName, kIsta, "Energy and water services (Germany)"},
    {"ITR", "Itron", kItron, "Energy and water metering (USA)"},
    {"ITW", kIstaName, kIsta, kIstaSubmetering},
    {"IWK", "IWK Regler und Kompensatoren GmbH", "", "Control and compensation equipment (Germany)"},
    {"JAN", "Janitza electronics GmbH", "janitza.com", "Power quality and energy measurement (Germany)"},
    {"KAM", "Kamstrup A/S", "kamstrup.com", "Energy and water metering (Denmark)"},
    {"KHL", kKohler, "", kKohlerDescription},
    {"KKE", "KK-Electronic A/S", "", "Electronics (Denmark)"},
    {"KNX", "KNX Association", "knx.org", "Building automation standard (Belgium)"},
    {"KRO", "Kromschröder", kElster, "Gas metering (Germany)"},
    {"KST", "Kundo SystemTechnik GmbH", "kundo.de", "Heat cost allocators (Germany)"},
    {"LEM", "LEM HEME Ltd.", "lem.com", "Electricity metering (UK)"},
    {"LGB", "Landis+Gyr Ltd.", kLandisGyr, "Electricity metering (UK)"},
    {"LGD", "Landis+Gyr GmbH", kLandisGyr, "Electricity metering (Germany)"},
    {"LGZ", "Landis+Gyr AG", kLandisGyr, "Energy metering (Switzerland)"},
    {"LHA", "Atlantic Meters", "atlanticmeters.co.za", "Electricity metering (South Africa)"},
    {"LML", "LUMEL S.A.", "lumel.com.pl", "Measurement and control (Poland)"},
    {"LSE", "Landis & Staefa electronic", kSiemens, "Building technology (acquired by Siemens)"},
    {"LSP", "Landis & Staefa production", kSiemens, "Building technology (acquired by Siemens)"},
    {"LSZ", "Siemens Building Technologies", kSiemens, "Building automation and heat metering (Switzerland)"},
    {"LUG", "Landis+Gyr Ultraheat", kLandisGyr, "Heat metering (Germany)"},
    {"MAD", "Maddalena S.p.A.", "maddalena.it", "Water metering (Italy)"},
    {"MEI", "H. Meinecke AG", "", "Water metering (Germany)"},
    {"MKS", "MAK-SAY Elektrik Elektronik", "", "Electricity metering (Turkey)"},
    {"MNS", "MANAS Elektronik", "manas.com.tr", "Electricity metering (Turkey)"},
    {"MPS", "Multiprocessor Systems Ltd", "mps.bg", "Metering systems (Bulgaria)"},
    {"MTC", "Metering Technology Corporation", "", "Metering (USA)"},
    {"NIS", "Nisko Industries Israel Ltd", "", "Electricity metering (Israel)"},
    {"NMS", "Nisko Advanced Metering Solutions", "", "Electricity metering (Israel)"},
    {"NRM", "Norm Elektronik", "", "Electricity metering (Turkey)"},
    {"NZR", "Nordwestdeutsche Zählerrevision", "nzr.de", "Electricity metering (Germany)"},
    {"ONR", "ONUR Elektroteknik", "", "Electrical equipment (Turkey)"},
    {"PAD", "PadMess GmbH", "padmess.de", "Heat and water metering (Germany)"},
    {"PMG", "Spanner-Pollux GmbH", "", "Water and heat metering (Germany)"},
    {"PRI", "Polymeters Response International Ltd.", "", "Electricity metering (UK)"},
    {"RAM", "Rossweiner Armaturen und Messgeräte GmbH", "", "Water metering (Germany)"},
    {"RAS", "Hydro-Rossweiner", kHydrometer, "Water metering (Germany)"},
    {"REL", "Relay GmbH", "relay.de", "M-Bus interfaces and gateways (Germany)"},
    {"RKE", kIstaName, kIsta, kIstaSubmetering},
    {"SAP", "Sappel", kSappel, "Water and heat metering (France)"},
    {"SBC", "Saia-Burgess Controls", "saia-pcd.com", "Controls and energy meters (Switzerland)"},
    {"SCH", "Schinzel GmbH", "", "Electronics (Austria)"},
    {"SEN", "Sensus GmbH", "sensus.com", "Water, gas and heat metering (Germany)"},
    {"SEO", "Seoil Electronics", "", "Electricity metering (South Korea)"},
    {"SIE", "Siemens AG", kSiemens, "Industrial technology and metering (Germany)"},
    {"SLB", "Schlumberger Industries Ltd.", "slb.com", "Metering (France)"},
    {"SME", "Siame", "", "Electricity metering (Tunisia)"},
    {"SML", kSiemensMeasurements, kSiemens, "Metering (Siemens subsidiary, UK)"},
    {"SOF", "Softflow.de GmbH", "softflow.de", "Metering software and M-Bus tools (Germany)"},
    {"SON", "Sontex SA", "sontex.ch", "Heat metering and heat cost allocators (Switzerland)"},
    {"SPL", "Sappel", kSappel, "Water and heat metering (France)"},
    {"SPX", "SPX Corporation", "spx.com", "Flow technology and metering (USA)"},
    {"SVM", "AB Svensk Värmemätning SVM", "", "Heat metering (Sweden)"},
    {"TCH", "Techem Service AG & Co. KG", "techem.de", "Energy services and submetering (Germany)"},
    {"TIP", "TIP Thüringer Industrie Produkte GmbH", "tip-gmbh.de", "Electricity metering (Germany)"},
    {"UAG", "Uher", "", "Metering (Austria)"},
    {"UGI", "United Gas Industries", "", "Gas metering (UK)"},
    {"VES", kIstaName, kIsta, kIstaSubmetering},
    {"VPI", "Van Putten Instruments B.V.", "", "Measuring instruments (Netherlands)"},
    {"WEP", "Weptech elektronik GmbH", "", "Wireless metering modules (Germany)"},
    {"WMO", "Westermo Teleindustri AB", "westermo.com", "Industrial data communication (Sweden)"},
    {"WZG", "Neumann & Co. Wasserzähler Glaubitz GmbH", "", "Water metering (Germany)"},
    {"YTE", "Yuksek Teknoloji", "", "Electricity metering (Turkey)"},
    {"ZAG", "Zellweger Uster AG", "", "Metering (Switzerland)"},
    {"ZAP", "Zaptronix", "", "Electricity metering (South Africa)"},
    {"ZIV", "ZIV Aplicaciones y Tecnologia S.A.", "ziv.es", "Electricity metering and protection (Spain)"},
    {"ZRI", "Zenner International GmbH & Co. KG", "zenner.com", "Water and heat metering (Germany)"},
    {"ZRM", "Minol Messtechnik", "minol.de", "Heat cost allocators and submetering (Germany)"},
}};

// Checks each adjacent pair with std::string_view's lexicographic operator<, so a duplicate code
// fails as well as an out-of-order one. It also pins the row count: with fewer initialisers than
// the array's 126, the value-initialised rows would have empty codes, and an empty code after
// "ZRM" is not greater, so the check would fail.
consteval bool codes_strictly_ascending() {
    for (std::size_t i = 1; i < kManufacturers.size(); ++i) {
        // Comparison is by byte value, the same order lower_bound uses in lookup_manufacturer; for
        // three capital letters that is alphabetical order.
        if (!(kManufacturers[i - 1].code < kManufacturers[i].code)) return false;
    }
    return true;
}
// Evaluated at compile time, so a misplaced row stops the build instead of making some codes
// unfindable at run time.
static_assert(codes_strictly_ascending(), "lookup_manufacturer binary-searches the codes");

// Runs json::needs_no_escape over all four fields of every row, empty websites included; one
// failing field fails the whole check.
consteval bool texts_need_no_escapes() {
    return std::ranges::all_of(kManufacturers, [](const ManufacturerEntry& row) {
        return json::needs_no_escape(row.code) && json::needs_no_escape(row.name) &&
               json::needs_no_escape(row.website) && json::needs_no_escape(row.description);
    });
}
// A text that would need escaping in any field stops the build here, so such a text cannot enter
// the table.
static_assert(texts_need_no_escapes(), "registry texts are written without escaping");

}  // namespace

// Binary search over the 126 sorted rows, at most about seven comparisons. An empty or wrong-case
// code is simply not found: "abb" compares above every capital-letter code and lands past the end.
const ManufacturerEntry* lookup_manufacturer(std::string_view code) {
    // The projection compares each row's code with the key and lands on the first row whose code
    // is not less than it; for "ABC" that is the "ACE" row.
    const auto* row = std::ranges::lower_bound(kManufacturers, code, {}, &ManufacturerEntry::code);
    // The end iterator is tested before it is dereferenced. The landing row counts only when its
    // code equals the key, so "ABC" gives nullptr. A returned pointer refers into the static table
    // and stays valid for the whole program.
    return row != kManufacturers.end() && row->code == code ? row : nullptr;
}

}  // namespace vovudiza
