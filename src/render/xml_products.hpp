// Product names of the legacy XML form, keyed by manufacturer, version, device type and,
// for the makers that number their products that way, the identification digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vovudiza {

namespace xml_products_detail {

// -1 lies outside the 0..255 range of a device type byte, so it cannot be mistaken for a real
// code; a row holding it skips the device check in xml_product_name and matches every device type.
inline constexpr int kAnyDevice = -1;

// The first row that matches wins. By version: version in lo..hi (and the device type
// when one is given). By id digits: the identification number's two most significant
// decimal digits read as one hexadecimal byte, in lo..hi.
struct ProductRow {
    // Chooses which value of the frame is tested against lo..hi: Version tests the version byte,
    // IdDigits tests the byte built by identification_digits.
    enum class Key : std::uint8_t { Version, IdDigits };
    std::string_view manufacturer;
    Key key = Key::Version;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    // An int rather than a byte so that kAnyDevice can sit beside the real codes 0x00-0xFF.
    int device_type = kAnyDevice;
    std::string_view name;
};

// The builders fill ProductRow in field order; version and id_digits set lo and hi to the same
// byte, so such a row matches that one value only.
constexpr ProductRow version(std::string_view maker, std::uint8_t v, std::string_view name) {
    return {maker, ProductRow::Key::Version, v, v, kAnyDevice, name};
}
constexpr ProductRow versions(std::string_view maker, std::uint8_t lo, std::uint8_t hi, std::string_view name) {
    return {maker, ProductRow::Key::Version, lo, hi, kAnyDevice, name};
}
// Ties a row to one device type; placed before a plain version row of the same maker, it wins for
// that type and leaves the plain row to catch the rest, as the EFE rows at version 0x00 do.
constexpr ProductRow device_version(std::string_view maker, std::uint8_t device, std::uint8_t lo, std::uint8_t hi,
                                    std::string_view name) {
    return {maker, ProductRow::Key::Version, lo, hi, device, name};
}
constexpr ProductRow id_digits(std::string_view maker, std::uint8_t digits, std::string_view name) {
    return {maker, ProductRow::Key::IdDigits, digits, digits, kAnyDevice, name};
}

// Order matters: xml_product_name returns the first match, so a narrower device-specific row must
// precede a broader row it overlaps. Manufacturer texts are compared exactly, case included. The
// four AMT ranges together cover every version byte 0x00-0xFF, so an AMT frame always gets one of
// them.
inline constexpr ProductRow kProducts[] = {
    version("ABB", 0x02, "ABB Delta-Meter"),
    version("ABB", 0x20, "ABB B21 113-100"),
    version("ACW", 0x09, "Itron CF Echo 2"),
    version("ACW", 0x0A, "Itron CF 51"),
    version("ACW", 0x0B, "Itron CF 55"),
    version("ACW", 0x0E, "Itron BM +m"),
    version("ACW", 0x0F, "Itron CF 800"),
    version("ACW", 0x14, "Itron CYBLE M-Bus 1.4"),
    versions("AMT", 0x00, 0x3F, "Aquametro AMTRON"),
    versions("AMT", 0x40, 0x7F, "Aquametro SAPHIR"),
    versions("AMT", 0x80, 0xBF, "Aquametro CALEC MB"),
    versions("AMT", 0xC0, 0xFF, "Aquametro CALEC ST"),
    device_version("BEC", 0x02, 0x00, 0x00, "Berg DCMi"),
    device_version("BEC", 0x02, 0x07, 0x07, "Berg BLMi"),
    device_version("BEC", 0x0F, 0x71, 0x71, "Berg BMB-10S0"),
    device_version("EFE", 0x06, 0x00, 0x00, "Engelmann WaterStar"),
    version("EFE", 0x00, "Engelmann / Elster SensoStar 2"),  // any other device type
    version("EFE", 0x01, "Engelmann SensoStar 2C"),
    version("ELS", 0x02, "Elster TMP-A"),
    version("ELS", 0x0A, "Elster Falcon"),
    version("ELS", 0x2F, "Elster F96 Plus"),
    versions("ELV", 0x14, 0x1D, "Elvaco CMa10"),
    versions("ELV", 0x32, 0x3B, "Elvaco CMa11"),
    version("EMH", 0x00, "EMH DIZ"),
    device_version("EMU", 0x02, 0x10, 0x10, "EMU Professional 3/75 M-Bus"),
    device_version("GAV", 0x02, 0x2D, 0x30, "Carlo Gavazzi EM24"),
    device_version("GAV", 0x02, 0x39, 0x3A, "Carlo Gavazzi EM21"),
    device_version("GAV", 0x02, 0x40, 0x40, "Carlo Gavazzi EM33"),
    version("GMC", 0xE6, "GMC-I A230 EMMOD 206"),
    version("KAM", 0x01, "Kamstrup 382 (6850-005)"),
    version("KAM", 0x08, "Kamstrup Multical 601"),
    version("SLB", 0x02, "Allmess Megacontrol CF-50"),
    version("SLB", 0x06, "CF Compact / Integral MK MaXX"),
    version("HYD", 0x28, "ABB F95 Typ US770"),
    version("HYD", 0x2F, "Hydrometer Sharky 775"),
    device_version("JAN", 0x02, 0x09, 0x09, "Janitza UMG 96S"),
    version("LUG", 0x02, "Landis & Gyr Ultraheat 2WR5"),
    version("LUG", 0x03, "Landis & Gyr Ultraheat 2WR6"),
    version("LUG", 0x04, "Landis & Gyr Ultraheat UH50"),
    version("LUG", 0x07, "Landis & Gyr Ultraheat T230"),
    version("LSE", 0x99, "Siemens WFH21"),
    version("NZR", 0x01, "NZR DHZ 5/63"),
    version("NZR", 0x50, "NZR IC-M2"),
    version("RAM", 0x03, "Rossweiner ETK/ETW Modularis"),
    version("REL", 0x08, "Relay PadPuls M1"),
    version("REL", 0x12, "Relay PadPuls M4"),
    version("REL", 0x20, "Relay Padin 4"),
    version("REL", 0x30, "Relay AnDi 4"),
    version("REL", 0x40, "Relay PadPuls M2"),
    version("RKE", 0x69, "Ista sensonic II mbus"),
    id_digits("SBC", 0x10, "Saia-Burgess ALE3"),
    id_digits("SBC", 0x19, "Saia-Burgess ALE3"),
    id_digits("SBC", 0x11, "Saia-Burgess AWD3"),
    id_digits("SEO", 0x30, "Sensoco PT100"),
    id_digits("GTE", 0x30, "Sensoco PT100"),
    id_digits("SEO", 0x41, "Sensoco 2-NTC"),
    id_digits("GTE", 0x41, "Sensoco 2-NTC"),
    id_digits("SEO", 0x45, "Sensoco Laser Light"),
    id_digits("GTE", 0x45, "Sensoco Laser Light"),
    id_digits("SEO", 0x48, "Sensoco ADIO"),
    id_digits("GTE", 0x48, "Sensoco ADIO"),
    id_digits("SEO", 0x51, "Sensoco THU"),
    id_digits("GTE", 0x51, "Sensoco THU"),
    id_digits("SEO", 0x61, "Sensoco THU"),
    id_digits("GTE", 0x61, "Sensoco THU"),
    id_digits("SEO", 0x80, "Sensoco PulseCounter for E-Meter"),
    id_digits("GTE", 0x80, "Sensoco PulseCounter for E-Meter"),
    version("SEN", 0x08, "Sensus PolluCom E"),
    version("SEN", 0x19, "Sensus PolluCom E"),
    version("SEN", 0x0B, "Sensus PolluTherm"),
    version("SEN", 0x0E, "Sensus PolluStat E"),
    version("SON", 0x0D, "Sontex Supercal 531"),
    version("SPX", 0x31, "Sensus PolluTherm"),
    version("SPX", 0x34, "Sensus PolluTherm"),
    version("SVM", 0x08, "Elster F2 / Deltamess F2"),
    version("SVM", 0x09, "Elster F4 / Kamstrup SVM F22"),
    version("TCH", 0x26, "Techem m-bus S"),
    version("TCH", 0x40, "Techem ultra S3"),
    version("WZG", 0x03, "Modularis ETW-EAX"),
    version("ZRM", 0x81, "Minol Minocal C2"),
    version("ZRM", 0x82, "Minol Minocal WR3"),
};

// "10xxxxxx" gives 0x10.
constexpr std::uint8_t identification_digits(std::uint32_t identification_number) {
    // Takes the seventh and eighth decimal digits from the right; higher digits are dropped by %
    // 100, so 123456789 gives 23 and 12345678 gives 12.
    const std::uint32_t top = identification_number / 1000000 % 100;
    // Packs the two decimal digits as nibbles: 19 becomes 0x19, the form the id_digits rows are
    // written in; numbers below 1000000 give 0x00.
    return static_cast<std::uint8_t>((top / 10) << 4 | (top % 10));
}

}  // namespace xml_products_detail

constexpr std::optional<std::string_view> xml_product_name(std::string_view manufacturer, std::uint8_t version,
                                                           std::uint8_t device_type,
                                                           std::uint32_t identification_number) {
    using namespace xml_products_detail;
    // Computed once before the loop, whether or not any row of this maker is keyed by digits.
    const std::uint8_t digits = identification_digits(identification_number);
    for (const ProductRow& row : kProducts) {
        if (row.manufacturer != manufacturer) continue;
        // Each row picks its own key, so one maker may mix version rows and digit rows.
        const std::uint8_t key = row.key == ProductRow::Key::Version ? version : digits;
        // Both bounds are inclusive: Elvaco versions 0x14 and 0x1D both give CMa10.
        if (key < row.lo || key > row.hi) continue;
        if (row.device_type != kAnyDevice && row.device_type != device_type) continue;
        return row.name;
    }
    // No row of the maker covered the key and device type; BEC with device type 0x03 ends here,
    // since every BEC row names type 0x02 or 0x0F.
    return std::nullopt;
}

static_assert(xml_product_name("KAM", 0x01, 0x07, 12345678) == "Kamstrup 382 (6850-005)");
// WaterStar is returned for device type 0x06 only because its row comes before the plain EFE
// version 0x00 row; the next assert shows type 0x07 falling through to that row.
static_assert(xml_product_name("EFE", 0x00, 0x06, 0) == "Engelmann WaterStar");
static_assert(xml_product_name("EFE", 0x00, 0x07, 0) == "Engelmann / Elster SensoStar 2");
// 19000001 yields digits 0x19, matching the second SBC row.
static_assert(xml_product_name("SBC", 0x00, 0x02, 19000001) == "Saia-Burgess ALE3");
static_assert(!xml_product_name("BEC", 0x00, 0x03, 0));

}  // namespace vovudiza
