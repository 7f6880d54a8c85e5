/*
 * Frames and decodes the data records of a payload. Each record is a DIF, an optional DIFE chain,
 * a VIF, an optional plain-text unit, an optional VIFE chain and then a data field whose length
 * follows from the coding. parse_record_into does the work; parse_record, next_record and
 * decode_records wrap it, and frame_record_header repeats only its framing steps. A DIF whose low
 * nibble is 0xF bypasses all of this and becomes a one-byte record or takes the rest of the
 * payload. Both loops step over filler bytes and stop at the first failing record, reporting its
 * offset.
 */
#include "core/records/records.hpp"

#include <algorithm>
#include <array>

#include "core/json_writer.hpp"
#include "core/records/data_record.hpp"

namespace vovudiza {

namespace {

// Indexed by the DIF's two function bits; function_name masks the index to 0..3, so every lookup
// stays in range.
constexpr std::array<std::string_view, 4> kFunctionNames{"Instantaneous value", "Maximum value", "Minimum value",
                                                         "Value during error state"};

// special_function_name indexes this by the SpecialFunction value and falls back to the last entry
// for values past the end.
constexpr std::array<std::string_view, 6> kSpecialFunctionNames{
    "Manufacturer specific",     "More records follow",    "Idle filler",
    "Reserved special function", "Global readout request", "Special function"};
// Both are written into JSON without escaping.
static_assert(std::ranges::all_of(kFunctionNames, json::needs_no_escape));
static_assert(std::ranges::all_of(kSpecialFunctionNames, json::needs_no_escape));

DataRecordError information_error(DataInformationError::Kind kind) { return DataRecordError::wrap({kind, {}}); }

// 0x0F and 0x1F make every byte after the DIF the record's data, so such a record always ends the
// payload.
bool takes_rest_of_payload(std::uint8_t dif) { return dif == 0x0F || dif == 0x1F; }

// Idle fillers and the reserved special functions are skipped by the record loop.
bool forms_no_record(std::uint8_t dif) { return (dif & 0x0F) == 0x0F && !takes_rest_of_payload(dif) && dif != 0x7F; }

// The date VIFs pick the date codings only where the DIF announces the matching length,
// so a mislabelled record never changes where the next one starts.
DataCoding select_data_coding(std::uint8_t dif, std::uint8_t vif) {
    // The DIF's low nibble is cast straight to the coding.
    const auto coding = static_cast<DataCoding>(dif & 0x0F);
    // Bit 7 is only the extension flag, so it is dropped before comparing.
    const std::uint8_t v = vif & 0x7F;
    // For example DIF 0x02 (16-bit) with the date VIF reads the same two bytes as DateG.
    if (v == kDateVif && coding == DataCoding::Integer16) return DataCoding::DateG;
    if (v == kDateTimeVif && coding == DataCoding::Integer32) return DataCoding::DateTimeF;
    if (v == kDateTimeVif && coding == DataCoding::Integer48) return DataCoding::DateTimeI;
    return coding;
}

void apply_dib_fields(DataRecord& record) {
    record.function = static_cast<FunctionField>((record.dif >> 4) & 0x03);
    record.storage_number = (record.dif >> 6) & 0x01;
    // Tariff and subunit are built with +=, so they are zeroed first; a reused record would
    // otherwise keep earlier sums.
    record.tariff = 0;
    record.subunit = 0;
    for (std::size_t i = 0; i < record.difes.size(); ++i) {
        const std::uint64_t dife = record.difes[i];
        // The DIF gives storage bit 0 and each DIFE adds four bits above it. For example, DIF 0x42
        // with DIFE 0x01 gives 1 + (1 << 1) = 3. Tariff gains two bits and subunit one bit per
        // DIFE.
        record.storage_number += (dife & 0x0F) << (1 + 4 * i);
        record.tariff += ((dife >> 4) & 0x03) << (2 * i);
        record.subunit += ((dife >> 6) & 0x01) << i;
    }
}

// Only the DIF is read here; no DIFE chain is framed, even when bit 7 is set.
ParsedRecord special_record(ByteSpan bytes) {
    ParsedRecord parsed;
    DataRecord& record = parsed.record;
    record.dif = bytes[0];
    record.special = special_function_of(record.dif);
    record.coding = DataCoding::SpecialFunction;
    apply_dib_fields(record);
    record.header = bytes.first(1);
    if (takes_rest_of_payload(record.dif)) {
        record.data = bytes.subspan(1);
        record.value = ManufacturerSpecificData{record.data};
        parsed.length = bytes.size();
    } else {
        record.value = NoData{};
        // Every other special DIF is a single byte with no value.
        parsed.length = 1;
    }
    return parsed;
}

// Length of the DIFE chain after the DIF, or the framing error.
std::expected<std::size_t, DataRecordError> count_difes(ByteSpan bytes) {
    // Without the extension bit there is no DIFE chain.
    if ((bytes[0] & 0x80) == 0) return 0;
    std::size_t count = 0;
    bool ended = false;
    // Counting stops once the chain is too long, which keeps the scan short.
    while (1 + count < bytes.size() && count <= kMaxDifes) {
        const std::uint8_t dife = bytes[1 + count];
        ++count;
        if ((dife & 0x80) == 0) {
            ended = true;
            break;
        }
    }
    if (count > kMaxDifes) return std::unexpected(information_error(DataInformationError::Kind::DataTooLong));
    // The payload ran out while every DIFE read so far had bit 7 set.
    if (!ended) return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
    return count;
}

// The plain-text unit at `pos`: a length byte and up to kMaxPlainTextLength ASCII characters.
std::expected<ByteSpan, DataRecordError> frame_plain_text(ByteSpan bytes, std::size_t pos) {
    if (pos >= bytes.size()) return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
    const std::size_t n = bytes[pos];
    if (n > kMaxPlainTextLength) {
        return std::unexpected(information_error(DataInformationError::Kind::InvalidValueInformation));
    }
    // Written as a subtraction so the sum cannot overflow; pos < size holds here. For example,
    // size 10, pos 4 and n 5 give 5 ≥ 5, which is accepted.
    if (bytes.size() - pos - 1 < n) return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
    const ByteSpan text = bytes.subspan(pos + 1, n);
    for (std::uint8_t c : text) {
        // Only 7-bit characters are accepted.
        if (c >= 0x80) return std::unexpected(information_error(DataInformationError::Kind::InvalidValueInformation));
    }
    return text;
}

// Length of the VIFE chain starting at `pos`, present when the VIF has bit 7 set.
std::expected<std::size_t, DataRecordError> count_vifes(ByteSpan bytes, std::size_t pos, std::uint8_t vif) {
    if ((vif & 0x80) == 0) return 0;
    std::size_t count = 0;
    for (;;) {
        if (pos + count >= bytes.size()) {
            return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
        }
        // Checked before each read, so at most kMaxVifes bytes are examined and a longer chain is
        // invalid information rather than short data.
        if (count == kMaxVifes) {
            return std::unexpected(information_error(DataInformationError::Kind::InvalidValueInformation));
        }
        // The post-increment counts the byte before testing it, so the returned count includes the
        // final VIFE.
        if ((bytes[pos + count++] & 0x80) == 0) return count;
    }
}

}  // namespace

std::string DataInformationError::message() const {
    switch (kind) {
        case Kind::NoData: return "No data available";
        case Kind::DataTooLong: return "Data too long";
        case Kind::DataTooShort: return "Data too short";
        case Kind::InvalidValueInformation: return "Invalid value information";
        case Kind::Unimplemented: {
            std::string text = "Unimplemented feature: ";
            text.append(feature);
            return text;
        }
    }
    // Reached only for a kind value outside the listed enumerators.
    return "Invalid value information";
}

std::string DataRecordError::message() const { return insufficient_data ? "Insufficient data" : information.message(); }

std::string_view function_name(FunctionField function) {
    return kFunctionNames[static_cast<std::size_t>(function) & 0x03];
}

std::string_view special_function_name(SpecialFunction special) {
    const auto i = static_cast<std::size_t>(special);
    // Out-of-range values map to the generic "Special function" name.
    return i < kSpecialFunctionNames.size() ? kSpecialFunctionNames[i] : kSpecialFunctionNames.back();
}

// Only these exact bytes have names; any other value with low nibble 0xF, such as 0x8F, is
// Unknown.
SpecialFunction special_function_of(std::uint8_t dif) {
    switch (dif) {
        case 0x0F: return SpecialFunction::ManufacturerSpecific;
        case 0x1F: return SpecialFunction::MoreRecordsFollow;
        case 0x2F: return SpecialFunction::IdleFiller;
        case 0x3F:
        case 0x4F:
        case 0x5F:
        case 0x6F: return SpecialFunction::Reserved;
        case 0x7F: return SpecialFunction::GlobalReadoutRequest;
        default: return SpecialFunction::Unknown;
    }
}

// Special records show their special function name both as function and as coding.
std::string_view DataRecord::function_text() const {
    return special ? special_function_name(*special) : function_name(function);
}

std::string_view DataRecord::data_coding_text() const {
    return special ? special_function_name(*special) : data_coding_name(coding);
}

std::expected<ParsedRecord, DataRecordError> parse_record(ByteSpan bytes, bool high_byte_first) {
    ParsedRecord parsed;
    auto length = parse_record_into(bytes, high_byte_first, parsed.record);
    if (!length) return std::unexpected(length.error());
    parsed.length = *length;
    return parsed;
}

std::expected<std::size_t, DataRecordError> parse_record_into(ByteSpan bytes, bool high_byte_first,
                                                              DataRecord& record) {
    if (bytes.empty()) return std::unexpected(information_error(DataInformationError::Kind::NoData));
    // The whole record is replaced by a move, so nothing from the caller's earlier contents
    // survives on this path.
    if ((bytes[0] & 0x0F) == 0x0F) {
        ParsedRecord special = special_record(bytes);
        record = std::move(special.record);
        return special.length;
    }
    // From here fields are set one by one, which is why callers must pass a fresh record.
    record.dif = bytes[0];

    const auto dife_count = count_difes(bytes);
    if (!dife_count) return std::unexpected(dife_count.error());
    record.difes = bytes.subspan(1, *dife_count);
    std::size_t pos = 1 + *dife_count;
    apply_dib_fields(record);

    // At least the VIF byte must follow the DIFE chain.
    if (pos >= bytes.size()) return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
    record.vif = bytes[pos++];

    // Meters put the plain-text unit right after the VIF and the VIFEs after the text,
    // so the text is framed before the chain.
    if ((record.vif & 0x7F) == kPlainTextVif) {
        auto text = frame_plain_text(bytes, pos);
        if (!text) return std::unexpected(text.error());
        record.plain_text = *text;
        // Skips the length byte and the characters.
        pos += 1 + text->size();
    }

    const auto vife_count = count_vifes(bytes, pos, record.vif);
    if (!vife_count) return std::unexpected(vife_count.error());
    record.vifes = bytes.subspan(pos, *vife_count);
    pos += *vife_count;
    // The header runs from the DIF through the last VIFE and includes the plain-text unit.
    record.header = bytes.first(pos);

    // Only the VIF and VIFEs are decoded; the plain text stays a raw span.
    auto information = decode_vib_into(record.vif, record.vifes, record.value_information);
    if (!information) return std::unexpected(DataRecordError::wrap(information.error()));

    // The coding is chosen from the VIF as well, so a date VIF can reinterpret an integer length.
    record.coding = select_data_coding(record.dif, record.vif);
    auto field = decode_data_field(record.coding, bytes.subspan(pos), high_byte_first);
    if (!field) return std::unexpected(field.error());
    record.data = bytes.subspan(pos, field->length);
    record.value = std::move(field->value);
    // The record length is the header plus the data field.
    return pos + field->length;
}

std::expected<RecordHeaderFraming, DataRecordError> frame_record_header(ByteSpan bytes) {
    if (bytes.empty()) return std::unexpected(information_error(DataInformationError::Kind::NoData));
    RecordHeaderFraming framing;
    // Special DIFs frame as the one DIF byte, even 0x0F and 0x1F, whose trailing data is not
    // header.
    if ((bytes[0] & 0x0F) == 0x0F) {
        framing.length = 1;
        return framing;
    }
    const auto dife_count = count_difes(bytes);
    if (!dife_count) return std::unexpected(dife_count.error());
    std::size_t pos = 1 + *dife_count;
    if (pos >= bytes.size()) return std::unexpected(information_error(DataInformationError::Kind::DataTooShort));
    const std::uint8_t vif = bytes[pos++];
    if ((vif & 0x7F) == kPlainTextVif) {
        auto text = frame_plain_text(bytes, pos);
        if (!text) return std::unexpected(text.error());
        // Offsets count from the DIF. For example, DIF, VIF, then a length byte at 2 with three
        // characters gives text_start 2 and text_length 4, and framing continues at 6.
        framing.text_start = pos;
        framing.text_length = 1 + text->size();
        pos += framing.text_length;
    }
    const auto vife_count = count_vifes(bytes, pos, vif);
    if (!vife_count) return std::unexpected(vife_count.error());
    framing.length = pos + *vife_count;
    return framing;
}

std::optional<RecordFailure> next_record(ByteSpan payload, bool high_byte_first, std::size_t& position,
                                         DataRecord& record, bool& found) {
    // Cleared first so that both a failure and the end of the payload report no record.
    found = false;
    while (position < payload.size()) {
        if (forms_no_record(payload[position])) {
            ++position;
            continue;
        }
        auto length = parse_record_into(payload.subspan(position), high_byte_first, record);
        // position is left at the failing record, so calling again reports the same failure.
        if (!length) return RecordFailure{position, length.error()};
        // start is the record's offset within the whole payload, not within the subspan.
        record.start = position;
        position += *length;
        found = true;
        return std::nullopt;
    }
    return std::nullopt;
}

RecordList decode_records(ByteSpan payload, bool high_byte_first) {
    RecordList list;
    // Records usually take four bytes or more; reserving for that many avoids moving
    // records as the list grows, and the cap keeps a large input from reserving
    // far more than it needs.
    constexpr std::size_t kReserveCap = 512;
    // For example, a 100-byte payload reserves 26 records, while 10000 bytes reserve only the cap
    // of 512.
    list.records.reserve(std::min(payload.size() / 4 + 1, kReserveCap));
    std::size_t p = 0;
    while (p < payload.size()) {
        if (forms_no_record(payload[p])) {
            ++p;
            continue;
        }
        // Decoded in place: a record is too large to move around cheaply.
        DataRecord& record = list.records.emplace_back();
        auto length = parse_record_into(payload.subspan(p), high_byte_first, record);
        if (!length) {
            // A record that failed is removed, so the list holds only complete records.
            list.records.pop_back();
            list.failure = RecordFailure{p, length.error()};
            break;
        }
        record.start = p;
        p += *length;
    }
    return list;
}

}  // namespace vovudiza
