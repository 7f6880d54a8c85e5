/*
 * Renders a CanonicalDocument as a two-line CSV: a header line and one value line. Eighteen
 * document-level columns come first, then eleven per record named "record_<i>_<field>", so two
 * records give 40 columns. CsvRows writes each header and its value together, so an absent
 * optional still yields an empty field and the lines stay aligned. A field is quoted only when it
 * holds a comma, quotation mark, CR or LF, and text a spreadsheet would run as a formula gets a
 * leading apostrophe.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "core/bytes.hpp"
#include "core/records/value_texts.hpp"
#include "render/document_texts.hpp"
#include "render/document_views.hpp"
#include "render/record_texts.hpp"

namespace vovudiza {

namespace {

// Joins several values inside one field, e.g. diagnostic codes A and B become "A|B"; '|' is not in
// needs_quotes, so it forces no quoting.
constexpr std::string_view kListSeparator = "|";

constexpr bool needs_quotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as the value texts write it: sign, digits, optional fraction and exponent.
constexpr bool is_number(std::string_view text) {
    // Trace for "+2e-3": the sign is skipped, "2" counts one digit, there is no '.', then 'e' and
    // '-' are skipped and "3" supplies exponent digits, reaching the end, so true.
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t count = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        count += digits();
    }
    // Integer and fraction digits are counted together, so ".5" and "1." pass while "+", "." and
    // "-" fail.
    if (count == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// A spreadsheet runs a cell starting with one of these as a formula (a meter's text can be
// "=HYPERLINK(...)"); such text gets a leading apostrophe, numbers like -1.5 stay as they are.
constexpr bool starts_formula(std::string_view field) {
    if (field.empty()) return false;
    const char c = field.front();
    // Tab and carriage return are triggers as well, since a spreadsheet may strip them and read
    // what follows as a formula.
    const bool trigger = c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
    return trigger && !is_number(field);
}

static_assert(starts_formula("=1+2") && starts_formula("-1+2") && starts_formula("@SUM(A1)") && starts_formula("-"));
static_assert(!starts_formula("-1.5") && !starts_formula("+2e-3") && !starts_formula("1") && !starts_formula(""));

// A field is quoted only when it must be; quotation marks inside are doubled.
void append_field(std::string& line, std::string_view field) {
    if (!line.empty()) line.push_back(',');
    const bool formula = starts_formula(field);
    if (std::none_of(field.begin(), field.end(), needs_quotes)) {
        if (formula) line.push_back('\'');
        line.append(field);
        return;
    }
    // On the quoted path the apostrophe goes inside the opening quotation mark, so the cell text
    // starts with it, e.g. =A,B becomes "'=A,B".
    line.push_back('"');
    if (formula) line.push_back('\'');
    for (char c : field) {
        if (c == '"') line.push_back('"');
        line.push_back(c);
    }
    line.push_back('"');
}

// Writes the header line and the value line in step, so both always hold the same number of fields.
class CsvRows {
public:
    void column(std::string_view header, std::string_view value) {
        append_field(header_, header);
        append_field(values_, value);
    }

    // Consumes the rows and yields "header\nvalues\n".
    std::string finish() && {
        header_.push_back('\n');
        header_.append(values_);
        header_.push_back('\n');
        return std::move(header_);
    }

private:
    std::string header_;
    std::string values_;
};

// The order matches the column(0) to column(10) calls below.
constexpr std::array<std::string_view, 11> kRecordFields{
    "function", "storage_number", "tariff",      "subunit",    "quantities", "value_type",
    "value",    "unit",           "data_coding", "header_hex", "data_hex",
};

void append_record_columns(CsvRows& rows, const DataRecord& record, std::size_t index) {
    // The prefix, e.g. "record_2_", is built once; each column() cuts the header back to it,
    // appends the field name, emits the pair and clears `value` for the next append.
    std::string header = "record_";
    append_decimal(header, index);
    header.push_back('_');
    const std::size_t prefix = header.size();
    std::string value;
    auto column = [&](std::size_t field) {
        header.resize(prefix);
        header.append(kRecordFields[field]);
        rows.column(header, value);
        value.clear();
    };

    // Plain assignment and the append_* calls both work because `value` is empty after every
    // column().
    value = record.function_text();
    column(0);
    append_decimal(value, record.storage_number);
    column(1);
    append_decimal(value, record.tariff);
    column(2);
    append_decimal(value, record.subunit);
    column(3);
    append_quantities(value, record, kListSeparator);
    column(4);
    value = value_kind_name(value_kind(record.value));
    column(5);
    append_value_text(value, record);
    column(6);
    append_record_unit(value, record);
    column(7);
    value = record.data_coding_text();
    column(8);
    append_hex_spaced(value, record.header);
    column(9);
    append_hex_spaced(value, record.data);
    column(10);
}

}  // namespace

std::expected<std::string, ApiError> render_csv(const CanonicalDocument& doc) {
    CsvRows rows;
    std::string value;
    auto column = [&](std::string_view header) {
        rows.column(header, value);
        value.clear();
    };
    // Null when the meter has no identity, which leaves the three identity columns empty.
    const MeterIdentity* identity = doc.meter.identity ? &*doc.meter.identity : nullptr;

    append_decimal(value, kSchemaVersion);
    column("schema_version");
    value = doc.protocol;
    column("protocol");
    value = doc.frame.kind;
    column("frame_kind");
    if (doc.frame.function) value = *doc.frame.function;
    column("frame_function");
    if (doc.frame.address) value = *doc.frame.address;
    column("address");
    if (identity) append_identity_id(value, *identity);
    column("meter_id");
    if (identity) append_identity_manufacturer(value, *identity);
    column("manufacturer_code");
    if (identity) value = identity->source;
    column("identity_source");
    if (const auto& entry = doc.transport.access_number) {
        // Written as "<source>:<value>".
        value.append(entry->source).push_back(':');
        append_decimal(value, entry->value);
    }
    column("access_numbers");
    if (const auto& entry = doc.transport.status) append_hex_byte(value, entry->raw);
    column("status_codes");
    append_security_mode(value, doc.security);
    column("security_mode");
    value = doc.security.decryption_state;
    column("decryption_state");
    value = decode_state_text(doc);
    column("decode_state");
    append_decimal(value, doc.records.size());
    column("record_count");
    // The separator goes between codes only, so no codes give an empty field.
    for (std::size_t i = 0; i < doc.diagnostics.size(); ++i) {
        if (i != 0) value.append(kListSeparator);
        value.append(doc.diagnostics[i].code);
    }
    column("diagnostic_codes");
    if (doc.enrichment) value = doc.enrichment->name;
    column("manufacturer_name");
    if (doc.enrichment) value = doc.enrichment->website;
    column("manufacturer_website");
    // The last fixed column: the whole original frame in uppercase hex.
    append_hex_upper(value, doc.raw.original_frame);
    column("frame_hex");

    // Record columns come after every document column, so the column count grows by eleven with
    // each record.
    for (std::size_t i = 0; i < doc.records.size(); ++i) append_record_columns(rows, doc.records[i], i);
    return std::move(rows).finish();
}

}  // namespace vovudiza
