// Record formats that common meters use in their compact frames, so that a Decoder reads
// them before (or without) a full frame. Facts of the meters: manufacturer, version and device
// type as in the header that carries the identity; the signature still decides.
#include "core/known_formats.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace vovudiza {
namespace {

using std::string_view_literals::operator""sv;

// A meter allowed to send a format; names_meter requires all three fields to equal the MeterKey's.
struct KnownMeterRow {
    std::array<char, 3> manufacturer;
    std::uint8_t version;
    std::uint8_t device_type;
};

// One known format: the signature a compact frame carries, the record headers it stands for, and
// the meters that may use it.
struct KnownFormatRow {
    std::uint16_t signature;
    std::string_view headers;  // DIF, DIFEs, VIF, VIFEs of every record, run together
    // Points into one of the constexpr meter lists above, so it lives for the whole program;
    // several rows share one list.
    std::span<const KnownMeterRow> meters;
};

// Kamstrup / Carlo Gavazzi electricity meters
constexpr std::array<KnownMeterRow, 2> kKamstrupGavazziElectricity{{
    {{'K', 'A', 'M'}, 0x33, 0x02},
    {{'G', 'A', 'V'}, 0x00, 0x02},
}};

// Engelmann water meter
constexpr std::array<KnownMeterRow, 1> kEngelmannWater{{
    {{'E', 'F', 'E'}, 0x00, 0x07},
}};

// Kamstrup heat meters
constexpr std::array<KnownMeterRow, 16> kKamstrupHeat{{
    {{'K', 'A', 'M'}, 0x30, 0x04},
    {{'K', 'A', 'M'}, 0x30, 0x0C},
    {{'K', 'A', 'M'}, 0x30, 0x0D},
    {{'K', 'A', 'M'}, 0x40, 0x04},
    {{'K', 'A', 'M'}, 0x40, 0x0C},
    {{'K', 'A', 'M'}, 0x40, 0x0D},
    {{'K', 'A', 'M'}, 0x19, 0x04},
    {{'K', 'A', 'M'}, 0x34, 0x04},
    {{'K', 'A', 'M'}, 0x34, 0x0A},
    {{'K', 'A', 'M'}, 0x34, 0x0B},
    {{'K', 'A', 'M'}, 0x34, 0x0C},
    {{'K', 'A', 'M'}, 0x34, 0x0D},
    {{'K', 'A', 'M'}, 0x1C, 0x04},
    {{'K', 'A', 'M'}, 0x35, 0x04},
    {{'K', 'A', 'M'}, 0x35, 0x0C},
    {{'K', 'A', 'M'}, 0x39, 0x04},
}};

// Kamstrup pressure sensor
constexpr std::array<KnownMeterRow, 1> kKamstrupPressure{{
    {{'K', 'A', 'M'}, 0x01, 0x18},
}};

// Kamstrup water meters
constexpr std::array<KnownMeterRow, 7> kKamstrupWater{{
    {{'K', 'A', 'M'}, 0x1B, 0x06},
    {{'K', 'A', 'M'}, 0x1B, 0x16},
    {{'K', 'A', 'W'}, 0x3A, 0x16},
    {{'K', 'A', 'W'}, 0x3C, 0x16},
    {{'K', 'A', 'M'}, 0x1D, 0x16},
    {{'K', 'A', 'W'}, 0x42, 0x06},
    {{'K', 'A', 'W'}, 0x42, 0x16},
}};

// Kamstrup electricity meter
constexpr std::array<KnownMeterRow, 1> kKamstrupElectricity{{
    {{'K', 'A', 'M'}, 0x30, 0x02},
}};

// Scanned in order by known_format. The sv literals keep each header run's full length, zero bytes
// included. The declared count must match the rows written; any extra value-initialized rows would
// have an empty meter list and so never match.
constexpr std::array<KnownFormatRow, 19> kKnownFormats{{
    {0x2274, "\x04\x05\x04\xFB\x82\x75\x04\x85\x3C\x04\xFB\x82\xF5\x3C\x01\xFD\x17"sv, kKamstrupGavazziElectricity},
    {0x052D,
     "\x42\x6C\x44\x13\x01\xFD\x17\x84\x01\x13\xC4\x01\x13\x84\x02\x13\xC4\x02\x13\x84\x03\x13\xC4\x03\x13\x84\x04\x13\xC4\x04\x13\x84\x05\x13\xC4\x05\x13\x84\x06\x13\xC4\x06\x13\x84\x07\x13\xC4\x07\x13\x84\x08\x13\x04\x6D\x04\x13"sv,
     kEngelmannWater},
    {0x8400,
     "\x02\xF9\xFF\x15\x04\x06\x04\xEE\xFF\x07\x04\xEE\xFF\x08\x04\x14\x84\x40\x14\x84\x80\x40\x14\x02\xFD\x17\x02\x6C\x42\x6C\x44\x06\x44\x14\xC4\x40\x14\xC4\x80\x40\x14\x04\x3B\x02\x59\x02\x5D"sv,
     kKamstrupHeat},
    {0xF1E7, "\x03\x06\x43\x06\x03\x14\x42\x6C\x02\x2D\x01\xFF\x21"sv, kKamstrupHeat},
    {0x52C2, "\x03\x0E\x43\x0E\x03\x13\x42\x6C\x02\x2D\x01\xFF\x21"sv, kKamstrupHeat},
    {0xB34D,
     "\x04\x06\x04\xFF\x07\x04\xFF\x08\x04\x14\x04\x3B\x02\x59\x02\x5D\x04\xFF\x22\x02\x6C\x44\x06\x44\x14\x42\x6C"sv,
     kKamstrupHeat},
    {0xE7A2,
     "\x04\x0F\x04\xFF\x07\x04\xFF\x08\x04\x14\x84\x40\x14\x84\x80\x40\x14\x04\x3B\x02\x59\x02\x5D\x14\x2D\x84\x10\x0F\x84\x20\x0F\x04\xFF\x22\x02\x6C\x44\x0F\x44\x14\xC4\x40\x14\xC4\x80\x40\x14\x42\x6C"sv,
     kKamstrupHeat},
    {0xAE5A,
     "\x04\x06\x04\x14\x04\xFF\x07\x04\xFF\x08\x02\x59\x02\x5D\x02\x3B\x02\xFF\x22\x02\x6C\x44\x06\x44\x14\x42\x6C"sv,
     kKamstrupHeat},
    {0x73DE, "\x22\x69\x12\x69\x02\x69\x05\xFF\x09\x05\xFF\x0A\x02\xFD\x17"sv, kKamstrupPressure},
    {0xA8ED, "\x02\xFF\x20\x04\x13\x44\x13\x61\x5B\x61\x67"sv, kKamstrupWater},
    {0xC412, "\x02\xFF\x20\x04\x13\x92\x01\x3B\xA1\x01\x5B\x81\x01\xE7\xFF\x0F"sv, kKamstrupWater},
    {0x0905, "\x04\xFF\x23\x44\x13\x52\x3B\x06\xFF\x1B\x42\x6C\x61\x67\x51\x67\x02\x3B\x04\x13\x81\x01\xE7\xFF\x0F"sv,
     kKamstrupWater},
    {0x36D4, "\x02\xFF\x20\x04\x13\x44\x13\x42\x6C\x52\x3B\x61\x5B\x61\x67\x51\x67\x81\x01\xE7\xFF\x0F\x06\xFF\x1B"sv,
     kKamstrupWater},
    {0x61EB, "\x02\xFF\x20\x04\x13\x44\x13\xA1\x01\x5B\x81\x01\xE7\xFF\x0F"sv, kKamstrupWater},
    {0xD2F7, "\x02\xFF\x20\x04\x13\x44\x13\x61\x5B\x51\x67"sv, kKamstrupWater},
    {0xDD34, "\x02\xFF\x20\x04\x13\x44\x13"sv, kKamstrupWater},
    {0x7C0E, "\x02\xFF\x20\x04\x13\x52\x3B"sv, kKamstrupWater},
    {0xA9F3,
     "\x04\xFF\x23\x04\x13\x44\x13\x42\x6C\x02\x3B\x92\x01\x3B\xA2\x01\x3B\x06\xFF\x1B\xA1\x01\x5B\x91\x01\x5B\xA1\x01\x67"sv,
     kKamstrupWater},
    {0x8C13, "\x04\x04\x04\x84\x3C\x04\x2B\x04\xAB\x3C"sv, kKamstrupElectricity},
}};

// The manufacturer letters are compared as whole arrays, so all three must agree, along with the
// version and device type byte.
bool names_meter(const KnownMeterRow& known, const MeterKey& meter) {
    return known.manufacturer == meter.manufacturer && known.version == meter.version &&
           known.device_type == meter.device_type;
}

}  // namespace

// Linear scan: the first row whose signature equals the given one and whose meter list names this
// meter becomes the result.
std::optional<RecordFormat> known_format(const MeterKey& meter, std::uint16_t signature) {
    for (const KnownFormatRow& row : kKnownFormats) {
        if (row.signature != signature) continue;
        // A row whose list lacks this meter is passed over, so one signature could name different
        // headers for different meters.
        if (std::ranges::none_of(row.meters, [&](const KnownMeterRow& k) { return names_meter(k, meter); })) continue;
        RecordFormat format;
        // The headers are copied out of the table into the returned format.
        format.headers.assign(row.headers.begin(), row.headers.end());
        // The row's signature is held to its headers, as a learned one is.
        const auto computed = format_signature(format.headers);
        // If format_signature yields nothing, or a value other than the row's own signature, the
        // search ends with nothing rather than trying later rows.
        if (!computed || *computed != signature) return std::nullopt;
        format.signature = signature;
        return format;
    }
    // No row with this signature lists the meter, including when the signature is in no row at
    // all.
    return std::nullopt;
}

}  // namespace vovudiza
