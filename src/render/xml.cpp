// The legacy MBusData XML form. It runs the link, transport, security and record
// parsers itself and writes its own fixed layout; the canonical document is not used.
#include "render/xml.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

#include "core/decode.hpp"
#include "core/link/wired.hpp"
#include "core/link/wireless.hpp"
#include "core/records/records.hpp"
#include "core/transport.hpp"
#include "render/xml_fixed_structure.hpp"
#include "render/xml_media.hpp"
#include "render/xml_products.hpp"
#include "render/xml_units.hpp"

namespace vovudiza {

namespace {

// Code shared by every refusal this renderer makes, including errors returned by the decryption
// layer; only an authentication failure gets its own code below.
constexpr std::string_view kUnsupportedCode = "xml.unsupported";
constexpr std::string_view kUnsupportedWired = "unsupported wired frame type for legacy XML output";
constexpr std::string_view kNoGrammar = "could not parse data as wired or wireless M-Bus: ";
constexpr std::string_view kAuthenticationFailedCode = "xml.authentication_failed";
constexpr std::string_view kAuthenticationFailed =
    "authentication failed: the key is wrong or the telegram was altered";

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
constexpr std::string_view kInvalidDateTime = "1900-01-00T00:00:00Z";

constexpr std::uint8_t kDateTimeExtension = 0x30;  // after 0xFD: time point, date and time

// Wraps a message in an ApiError carrying the xml.unsupported code.
ApiError unsupported(std::string message) { return ApiError::coded(kUnsupportedCode, std::move(message)); }

// The layout: 4 spaces before blocks, 8 before elements, an empty line after each block.
class XmlWriter {
public:
    // Each writer starts with the declaration and the open MBusData element, and finish closes the
    // root, so the text is a complete document only after finish.
    XmlWriter() {
        out_.reserve(1024);
        out_.append(kDeclaration);
        out_.append("<MBusData>\n\n");
    }

    // Slave information opens and closes at block indentation; the close adds the empty line that
    // separates blocks.
    void open_slave_information() { out_.append("    <SlaveInformation>\n"); }
    void close_slave_information() { out_.append("    </SlaveInformation>\n\n"); }

    // The id attribute is the record's zero-based position in the list, written in decimal.
    void open_record(std::size_t id) {
        out_.append("    <DataRecord id=\"");
        append_decimal(out_, id);
        out_.append("\">\n");
    }
    void close_record() { out_.append("    </DataRecord>\n\n"); }

    // Text that is fixed or made of digits and letters only.
    void element(std::string_view name, std::string_view text) {
        open_element(name);
        out_.append(text);
        close_element(name);
    }
    // For text that may hold markup characters or controls; xml_escape rewrites them as it copies.
    void escaped(std::string_view name, std::string_view text) {
        open_element(name);
        xml_escape(out_, text);
        close_element(name);
    }
    void decimal(std::string_view name, std::uint64_t value) {
        open_element(name);
        append_decimal(out_, value);
        close_element(name);
    }
    void hex2(std::string_view name, std::uint8_t value) {
        open_element(name);
        append_hex_byte(out_, value);
        close_element(name);
    }
    void hex4(std::string_view name, std::uint16_t value) {
        open_element(name);
        append_hex_u16(out_, value);
        close_element(name);
    }

    // Rvalue-qualified so that finishing consumes the writer: call it as std::move(w).finish() and
    // use the writer no more.
    std::string finish() && {
        out_.append("</MBusData>\n");
        return std::move(out_);
    }

private:
    // Elements sit at eight spaces and close_element ends each with a line feed, giving one
    // element per line.
    void open_element(std::string_view name) {
        out_.append("        <");
        out_.append(name);
        out_.push_back('>');
    }
    void close_element(std::string_view name) {
        out_.append("</");
        out_.append(name);
        out_.append(">\n");
    }

    std::string out_;
};

// ---- Slave information -------------------------------------------------------------

void write_product_and_medium(XmlWriter& w, std::optional<ManufacturerCode> manufacturer, std::uint8_t version,
                              std::uint8_t device_type, std::uint32_t identification_number) {
    // Without a manufacturer no product lookup is done and ProductName is written empty.
    std::optional<std::string_view> product;
    if (manufacturer) product = xml_product_name(manufacturer->text(), version, device_type, identification_number);
    w.escaped("ProductName", product.value_or(std::string_view{}));
    std::string medium;
    // The medium text comes from the device type alone.
    append_xml_medium(medium, device_type);
    w.escaped("Medium", medium);
}

// A hexadecimal id (not BCD) as its eight digits, as the meter prints it.
void write_id(XmlWriter& w, std::uint32_t number, bool bcd) {
    // A BCD id is written as the decimal value held in number; otherwise
    // append_identification_text supplies the hexadecimal digits.
    if (bcd) {
        w.decimal("Id", number);
        return;
    }
    std::string id;
    append_identification_text(id, number, false);
    w.element("Id", id);  // hexadecimal digits need no escapes
}

void write_long_header_information(XmlWriter& w, const LongHeader& header) {
    w.open_slave_information();
    write_id(w, header.identification_number, header.identification_is_bcd);
    w.element("Manufacturer", header.manufacturer ? header.manufacturer->text() : std::string_view{});
    w.decimal("Version", header.version);
    // The product lookup gets the identification number only for a BCD id; a hexadecimal one is
    // passed as 0.
    write_product_and_medium(w, header.manufacturer, header.version, device_type_code(header.device_type),
                             header.identification_is_bcd ? header.identification_number : 0);
    w.decimal("AccessNumber", header.access_number);
    w.hex2("Status", header.status);
    // The configuration's second byte is its high byte: bytes 20 05 give "0520".
    w.hex4("Signature", header.configuration);
    w.close_slave_information();
}

// A wireless frame without a long header: identity from the link layer, the rest from
// whatever transport header there is.
void write_wireless_information(XmlWriter& w, const WirelessLinkHeader& link, const TransportHeader* header) {
    w.open_slave_information();
    write_id(w, link.identification_number, link.identification_is_bcd);
    w.element("Manufacturer", link.manufacturer.text());
    w.decimal("Version", link.version);
    // A hexadecimal id has no decimal digits to pick a product by (no row keys on 00).
    write_product_and_medium(w, link.manufacturer, link.version, device_type_code(link.device_type),
                             link.identification_is_bcd ? link.identification_number : 0);
    // Without a transport header only the identity, version, product and medium elements are
    // written.
    if (header != nullptr) {
        // A short header supplies access number, status and signature.
        if (const auto* short_header = std::get_if<ShortHeader>(header)) {
            w.decimal("AccessNumber", short_header->access_number);
            w.hex2("Status", short_header->status);
            w.hex4("Signature", short_header->configuration);
        } else if (const auto* ell = std::get_if<EllHeader>(header)) {
            w.decimal("AccessNumber", ell->ell.access_number);
        } else if (const auto* none = std::get_if<NoHeader>(header); none != nullptr && none->ell) {
            w.decimal("AccessNumber", none->ell->access_number);
        }
    }
    w.close_slave_information();
}

// ---- Values --------------------------------------------------------------------------

// Little-endian two's complement of 1 to 8 bytes.
std::int64_t read_signed_le(ByteSpan bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte down, so byte 0 ends in the lowest eight bits.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    const std::size_t bits = bytes.size() * 8;
    // Sign-extends when the top bit of the read width is set: bytes FE FF give 0xFFFE over 16
    // bits, then the upper 48 bits are filled with ones, giving -2.
    if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(value);
}

// Pads 0 to 9 with one leading zero.
void append_two_digits(std::string& out, unsigned value) {
    if (value < 10) out.push_back('0');
    append_decimal(out, value);
}

void append_four_digits(std::string& out, unsigned value) {
    // Writes one zero for each power of ten above the value: 25 gets zeros for 1000 and 100, then
    // stops at 10, giving 0025.
    for (unsigned scale = 1000; scale > 1 && value < scale; scale /= 10) out.push_back('0');
    append_decimal(out, value);
}

// Type G from two bytes: "{:04}-{:02}-{:02}".
void append_date(std::string& out, std::uint8_t b0, std::uint8_t b1) {
    // Day is the low five bits of the first byte, month the low four of the second; the year's
    // offset from 2000 takes the first byte's top three bits as its low bits and the second byte's
    // top four as its high bits.
    const unsigned day = b0 & 0x1F;
    const unsigned month = b1 & 0x0F;
    const unsigned year = 2000 + (((b0 & 0xE0) >> 5) | ((b1 & 0xF0) >> 1));
    append_four_digits(out, year);
    out.push_back('-');
    append_two_digits(out, month);
    out.push_back('-');
    append_two_digits(out, day);
}

void append_time(std::string& out, unsigned hour, unsigned minute, unsigned second) {
    out.push_back('T');
    append_two_digits(out, hour);
    out.push_back(':');
    append_two_digits(out, minute);
    out.push_back(':');
    append_two_digits(out, second);
    out.push_back('Z');
}

// Type F; bit 7 of the first byte marks the reading invalid.
void append_date_time_f(std::string& out, ByteSpan d) {
    if ((d[0] & 0x80) != 0) {
        out.append(kInvalidDateTime);
        return;
    }
    append_date(out, d[2], d[3]);
    // Hour from the second byte's low five bits and minute from the first byte's low six; type F
    // carries no seconds, so 00 is written.
    append_time(out, d[1] & 0x1F, d[0] & 0x3F, 0);
}

// Type I; bit 7 of the second byte marks the reading invalid. Five bytes suffice.
void append_date_time_i(std::string& out, ByteSpan d) {
    if ((d[1] & 0x80) != 0) {
        out.append(kInvalidDateTime);
        return;
    }
    append_date(out, d[3], d[4]);
    append_time(out, d[2] & 0x1F, d[1] & 0x3F, d[0] & 0x3F);
}

// Fixed notation, six decimals, no exponent.
void append_fixed6(std::string& out, double value) {
    // Non-finite values are written by append_non_finite_text, which reports whether it handled
    // the value.
    if (append_non_finite_text(out, value)) return;
    if (value == 0.0) value = 0.0;  // no "-0.000000" for a negative zero
    // The largest finite double has 309 integer digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

// The first VIFE after a true VIF (not 0xFB/0xFD) scales or offsets the value.
double apply_first_vife(double value, const DataRecord& record) {
    // Only a VIF with its extension bit set is followed by a VIFE; 0xFB and 0xFD use their first
    // VIFE as the unit code instead, so their values are left unscaled here.
    if ((record.vif & 0x80) == 0 || record.vif == kAlternateExtensionVif || record.vif == kMainExtensionVif ||
        record.vifes.empty()) {
        return value;
    }
    const std::uint8_t vife = record.vifes[0];
    // Multiplies by ten to the power of the low three bits minus 6: VIFE 0x73 scales by 10^-3.
    if ((vife & 0x78) == 0x70) return value * xml_units_detail::power_of_ten((vife & 0x07) - 6);
    // Adds ten to the power of the low two bits minus 3: VIFE 0x7A adds 10^-1 = 0.1.
    if ((vife & 0x7C) == 0x78) return value + xml_units_detail::power_of_ten((vife & 0x03) - 3);
    // VIFE 0x7D, with or without its extension bit, multiplies by 1000.
    if ((vife & 0x7F) == 0x7D) return value * 1000.0;
    return value;
}

bool is_date_time(const DataRecord& record) {
    // Either a primary VIF whose code is the date-time code, or 0xFD whose first VIFE's low six
    // bits equal 0x30.
    if ((record.vif & 0x7F) == kDateTimeVif) return true;
    return record.vif == kMainExtensionVif && !record.vifes.empty() && (record.vifes[0] & 0x3F) == kDateTimeExtension;
}

struct UnitText {
    std::string_view unit;
    std::string_view quantity;
    bool quantity_reversed = false;  // a plain-text unit travels last character first
    double multiplier = 1.0;
};

// Nothing when the code has no row.
std::optional<UnitText> unit_of(const DataRecord& record) {
    if ((record.vif & 0x7F) == kPlainTextVif) {
        // The plain-text bytes become the quantity, which write_record reverses; the unit itself
        // is the dash.
        const std::string_view text(reinterpret_cast<const char*>(record.plain_text.data()), record.plain_text.size());
        return UnitText{"-", text, true, 1.0};
    }
    // Codes share one space for the unit table: a primary VIF is 0x00 to 0x7F, 0xFD extensions
    // start at 0x100 and 0xFB at 0x200, so 0xFD with VIFE 0x9B looks up 0x11B.
    std::uint16_t code = record.vif & 0x7F;
    if (record.vif == kMainExtensionVif || record.vif == kAlternateExtensionVif) {
        // An extension VIF with no VIFE has no row, which leaves the record an empty block.
        if (record.vifes.empty()) return std::nullopt;
        code = static_cast<std::uint16_t>((record.vif == kMainExtensionVif ? 0x100 : 0x200) + (record.vifes[0] & 0x7F));
    }
    const auto row = xml_unit(code);
    if (!row) return std::nullopt;
    return UnitText{row->unit, row->quantity, false, row->multiplier};
}

// Writes the value text of a record with a VIB; false when the XML has no value for it.
bool append_value(std::string& out, const DataRecord& record, double multiplier) {
    const ByteSpan d = record.data;
    // Every numeric value takes the unit row's multiplier and then the first VIFE's scaling before
    // it becomes six-decimal text.
    const auto number = [&](double raw) {
        append_fixed6(out, apply_first_vife(raw * multiplier, record));
        return true;
    };
    // A fixed integer needs exactly its coded width; any other length gives no value and the
    // record stays an empty block.
    const auto integer = [&](std::size_t width) {
        if (d.size() != width) return false;
        return number(static_cast<double>(read_signed_le(d)));
    };
    switch (record.dif & 0x0F) {
        // No data: true with empty text, so the block is written with an empty Value.
        case 0x0: return true;
        case 0x1: return integer(1);
        case 0x2:
            // Two bytes with the date VIF are a type G date; other two-byte fields are integers.
            if ((record.vif & 0x7F) == kDateVif) {
                if (d.size() < 2) return false;
                append_date(out, d[0], d[1]);
                return true;
            }
            return integer(2);
        case 0x3: return integer(3);
        case 0x4:
            // Four bytes of a date-time record are type F and six bytes type I; other records read
            // those widths as integers.
            if (is_date_time(record)) {
                if (d.size() < 4) return false;
                append_date_time_f(out, d);
                return true;
            }
            return integer(4);
        case 0x5:
            // A real is taken from the decoded value rather than from the raw bytes; without one
            // the record has no value.
            if (const auto* real = std::get_if<Real>(&record.value)) return number(real->value);
            return false;
        case 0x6:
            if (is_date_time(record)) {
                if (d.size() < 5) return false;
                append_date_time_i(out, d);
                return true;
            }
            return integer(6);
        // Code 0x7 is the eight-byte integer.
        case 0x7: return integer(8);
        case 0x9:
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xE:
            // BCD sign and byte order are the record decoder's.
            if (const auto* bcd = std::get_if<Number>(&record.value)) {
                return number(static_cast<double>(bcd->value.low64()));
            }
            return false;
        case 0xD:
            // A variable-length field: a length byte from 0xC0 up makes the bytes after it spaced
            // hexadecimal; otherwise the decoded text is escaped.
            if (d.empty()) return false;
            if (d[0] >= 0xC0) {
                append_hex_spaced(out, d.subspan(1));
                return true;
            }
            if (const auto* text = std::get_if<Text>(&record.value)) {
                xml_escape(out, text->value);
                return true;
            }
            return false;
        default: return false;  // 0x8: selection for readout has no value
    }
}

void write_record(XmlWriter& w, std::size_t id, const DataRecord& record, std::string& scratch) {
    w.open_record(id);
    // DIF 0x0F and 0x1F carry no value information: fixed function, storage 0, empty unit and
    // quantity, and the data bytes in spaced hexadecimal.
    if (record.dif == 0x0F || record.dif == 0x1F) {
        w.element("Function", record.dif == 0x0F ? "Manufacturer specific" : "More records follow");
        w.decimal("StorageNumber", 0);
        w.element("Unit", {});
        w.element("Quantity", {});
        scratch.clear();
        append_hex_spaced(scratch, record.data);
        w.element("Value", scratch);
    } else if (record.has_vib()) {
        // Unit and value are settled first: a record without them stays an empty block.
        const auto unit = unit_of(record);
        scratch.clear();
        // An error value (BCD digits A to F) keeps its block, without a Value.
        const bool error_value = std::holds_alternative<InvalidBcd>(record.value);
        // The block is filled only when a unit row exists and the value is either an error or
        // written by append_value; otherwise only the open and close tags appear, and scratch
        // holds the value text until then.
        if (unit && (error_value || append_value(scratch, record, unit->multiplier))) {
            w.escaped("Function", function_name(record.function));
            w.decimal("StorageNumber", record.storage_number);
            // Tariff and Device appear only when the record has DIFEs.
            if (!record.difes.empty()) {
                w.decimal("Tariff", record.tariff);
                w.decimal("Device", record.subunit);
            }
            w.escaped("Unit", unit->unit);
            if (unit->quantity_reversed) {
                // The reversed copy puts a plain-text unit back into reading order.
                const std::string quantity(unit->quantity.rbegin(), unit->quantity.rend());
                w.escaped("Quantity", quantity);
            } else {
                w.escaped("Quantity", unit->quantity);
            }
            if (!error_value) w.element("Value", scratch);  // texts were escaped as they were written
        }
    }
    // Any other special function (global readout request) has no value information: empty block.
    w.close_record();
}

// A record the framing cannot read ends the list; what came before it stands.
void write_records(XmlWriter& w, ByteSpan payload, bool high_byte_first) {
    const RecordList list = decode_records(payload, high_byte_first);
    std::string scratch;
    // Ids are zero-based positions, and one scratch string is reused for every record's value
    // text.
    for (std::size_t i = 0; i < list.records.size(); ++i) write_record(w, i, list.records[i], scratch);
}

// ---- Renderings ----------------------------------------------------------------------

// Runs the security layer for a protected payload. Without a key only a payload that
// arrived already decrypted is readable; a failed check fails the call with its own code.
std::expected<SecurityOutcome, ApiError> open_payload(const TransportHeader& header, const WirelessLinkHeader* link,
                                                      const SecretKey* key) {
    // Errors from decrypt_payload keep their message but take the xml.unsupported code.
    auto outcome = decrypt_payload(&header, link, key);
    if (!outcome) return std::unexpected(unsupported(std::move(outcome.error().message)));
    // An authentication failure stops the whole rendering instead of showing any records.
    if (outcome->state == DecryptionState::AuthenticationFailed) {
        return std::unexpected(ApiError::coded(kAuthenticationFailedCode, std::string(kAuthenticationFailed)));
    }
    return std::move(*outcome);
}

// The records' bytes of a header with a configuration field.
std::expected<ByteSpan, ApiError> configured_records(const TransportHeader& header, ByteSpan payload,
                                                     std::uint16_t configuration, const std::optional<AflInfo>& afl,
                                                     const WirelessLinkHeader* link, const SecretKey* key,
                                                     std::optional<SecurityOutcome>& security) {
    // An AFL reported with a problem gives an empty record span: the slave information is still
    // written, with no records.
    if (afl && afl->problem != AflInfo::Problem::None) return ByteSpan{};
    // An AFL MAC covers a cleartext payload too: it decides before any record is shown.
    if (security_mode_bits(configuration) == 0 && !afl) return payload;
    auto outcome = open_payload(header, link, key);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    security = std::move(*outcome);
    // A payload the security layer reports as not encrypted is read as it arrived.
    if (!security->encrypted) return payload;
    // Decrypted bytes are used only when decryption succeeded and produced them.
    if (security->decrypted() && security->decrypted_payload) return security->decrypted_payload->bytes();
    if (security->state == DecryptionState::AlreadyDecrypted) return payload;
    // Any other state gives an empty record span rather than an error.
    return ByteSpan{};
}

std::expected<std::string, ApiError> render_long_header(const TransportHeader& header, const LongHeader& long_header,
                                                        const WirelessLinkHeader* link, const SecretKey* key) {
    std::optional<SecurityOutcome> security;
    auto records = configured_records(header, long_header.payload, long_header.configuration, long_header.afl, link,
                                      key, security);
    // A security error returns before the writer exists, so no partial XML is produced.
    if (!records) return std::unexpected(std::move(records.error()));
    XmlWriter w;
    write_long_header_information(w, long_header);
    // Records are read high byte first only when the payload was actually decrypted and the long
    // header is flagged msb_first.
    write_records(w, *records, security && security->decrypted() && long_header.msb_first);
    return std::move(w).finish();
}

std::string render_fixed(const FixedHeader& header) {
    XmlWriter w;
    w.open_slave_information();
    w.decimal("Id", header.identification_number);
    w.escaped("Medium", xml_fixed_medium(header.medium_unit));
    w.decimal("AccessNumber", header.access_number);
    w.hex2("Status", header.status);
    w.close_slave_information();

    // Bit 6 of the status picks the function for both counters.
    const std::string_view function = (header.status & 0x40) != 0 ? "Stored value" : "Actual value";
    // The medium/unit word's high byte gives counter 1's unit and its low byte counter 2's.
    const std::uint8_t unit_bytes[2] = {static_cast<std::uint8_t>(header.medium_unit >> 8),
                                        static_cast<std::uint8_t>(header.medium_unit & 0xFF)};
    const std::uint32_t counters[2] = {header.counter1, header.counter2};
    for (std::size_t i = 0; i < 2; ++i) {
        w.open_record(i);
        w.element("Function", function);
        w.escaped("Unit", xml_fixed_unit(unit_bytes[i]));
        w.decimal("Value", counters[i]);
        w.close_record();
    }
    return std::move(w).finish();
}

std::expected<std::string, ApiError> render_wireless(const WirelessLinkHeader& link, const TransportHeader* header,
                                                     const SecretKey* key) {
    // Records stay empty unless a branch below sets them, which yields slave information with no
    // records.
    ByteSpan records;
    std::optional<SecurityOutcome> security;
    if (header != nullptr) {
        if (const auto* none = std::get_if<NoHeader>(header)) {
            // No transport header but a sound AFL: the AFL MAC is checked first and a failure ends
            // the call; an AFL with a problem leaves no records.
            if (none->afl && none->afl->problem == AflInfo::Problem::None) {
                // The AFL MAC covers the records behind CI 78 as well.
                auto outcome = open_payload(*header, &link, key);
                if (!outcome) return std::unexpected(std::move(outcome.error()));
                records = none->payload;
            } else if (!none->afl) {
                records = none->payload;
            }
        } else if (const auto* short_header = std::get_if<ShortHeader>(header)) {
            // A short header goes through configured_records when its configuration has security
            // bits or no ELL session number is present; a cleartext short header with an ELL
            // session number shows no records.
            const bool session = short_header->ell && short_header->ell->session_number;
            if (security_mode_bits(short_header->configuration) != 0 || !session) {
                auto bytes = configured_records(*header, short_header->payload, short_header->configuration,
                                                short_header->afl, &link, key, security);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                records = *bytes;
            }
        } else if (const auto* ell = std::get_if<EllHeader>(header)) {
            // An ELL header always passes through the security layer, whose outcome says whether
            // records can be read.
            auto outcome = open_payload(*header, &link, key);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            security = std::move(*outcome);
            if (security->records_readable()) {
                // A decrypted ELL payload starts with its payload CRC.
                const ByteSpan inner = security->decrypted() && security->decrypted_payload
                                           ? security->decrypted_payload->bytes().subspan(2)
                                           : ell->payload;
                // If no application records can be taken from the ELL payload, the list stays
                // empty.
                if (auto input = ell_application_records(inner)) records = input->bytes;
            }
        }
    }
    XmlWriter w;
    write_wireless_information(w, link, header);
    write_records(w, records, false);
    return std::move(w).finish();
}

}  // namespace

void xml_escape(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // C0 controls, tab, CR and LF included, and DEL each become a single space.
        if (byte < 0x20 || byte == 0x7F) {
            out.push_back(' ');
        } else if (c == '"') {
            out.append("&quot;");
        } else if (c == '&') {
            out.append("&amp;");
        } else if (c == '<') {
            out.append("&lt;");
        } else if (c == '>') {
            out.append("&gt;");
        } else if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // U+FFFE and U+FFFF are not XML characters at all; they go the way of the controls.
            out.push_back(' ');
            // Skips the two continuation bytes, so EF BF BE or EF BF BF becomes one space.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
}

std::expected<std::string, ApiError> render_xml(ByteSpan frame, const SecretKey* key) {
    // A wired reading is tried first and kept only when wired_reading_stands accepts it; otherwise
    // the bytes are read as wireless.
    if (const auto wired = parse_wired_frame(frame); wired_reading_stands(wired, frame)) {
        // Any wired frame kind other than Long is refused.
        if (wired->kind != WiredFrameKind::Long) return std::unexpected(unsupported(std::string(kUnsupportedWired)));
        const auto header = parse_transport_header(wired->payload);
        if (header) {
            // A long or fixed transport header is rendered; any other header, or a failed parse,
            // is refused for wired frames.
            if (const auto* long_header = std::get_if<LongHeader>(&*header)) {
                return render_long_header(*header, *long_header, nullptr, key);
            }
            if (const auto* fixed = std::get_if<FixedHeader>(&*header)) return render_fixed(*fixed);
        }
        return std::unexpected(unsupported(std::string(kUnsupportedWired)));
    }

    // The stripped frame must outlive the link header, whose payload points into it.
    const std::optional<Bytes> stripped = strip_block_crcs(frame);
    // When strip_block_crcs returns nothing, the frame is parsed as given.
    const ByteSpan normalized = stripped ? ByteSpan(*stripped) : frame;
    const auto link = parse_wireless_frame(normalized);
    // A frame that parses as neither grammar fails with the wireless parser's diagnostic appended.
    if (!link) {
        std::string message(kNoGrammar);
        message.append(link.error().diagnostic());
        return std::unexpected(unsupported(std::move(message)));
    }
    const auto header = parse_transport_header(link->payload);
    if (header) {
        // Long and fixed headers render as on wired frames, with the link header passed on for the
        // security layer.
        if (const auto* long_header = std::get_if<LongHeader>(&*header)) {
            return render_long_header(*header, *long_header, &*link, key);
        }
        if (const auto* fixed = std::get_if<FixedHeader>(&*header)) return render_fixed(*fixed);
    }
    // Every other case, including a transport header that failed to parse, goes to
    // render_wireless; a failed parse passes a null header.
    return render_wireless(*link, header ? &*header : nullptr, key);
}

}  // namespace vovudiza
