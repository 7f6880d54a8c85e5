/*
 * Draws a decoded document as text for a terminal: a wrapped title line, a field table of meter
 * and security facts, the data records, then any diagnostics, each appended to one output string
 * in that order. render_table refuses widths outside 32 to 10000 before it writes anything. The
 * record section picks its layout by width: a six-column box table from 100 up, a four-column one
 * from 72 up that folds coding and raw bytes under the reading, and below that one field table per
 * record. Cell texts are built as owned strings first and handed to box_table and field_table as
 * views into them.
 */
#include <algorithm>
#include <array>

#include "core/bytes.hpp"
#include "render/box_table.hpp"
#include "render/document_texts.hpp"
#include "render/document_views.hpp"
#include "render/record_texts.hpp"

namespace vovudiza {

namespace {

// The narrowest width render_table accepts; any width from here to 71 gets the narrow record
// layout.
constexpr std::uint64_t kMinTableWidth = 32;
// Far wider than any terminal or page; the largest telegram's table stays within some
// tens of megabytes at this width.
constexpr std::uint64_t kMaxTableWidth = 10000;
// Layout thresholds tested in render_table: 100 and up is wide, 72 to 99 medium, 32 to 71 narrow.
constexpr std::uint64_t kWideLayoutWidth = 100;
constexpr std::uint64_t kMediumLayoutWidth = 72;

// Shown for each summary field whose value the document lacks.
constexpr std::string_view kMissing = "\u2014";
// Separator used in the title, the security cell and the medium layout's second reading line.
constexpr std::string_view kMiddleDot = " \u00B7 ";

// floor(value * percent / 100) without overflowing.
std::uint64_t percent_of(std::uint64_t value, std::uint64_t percent) {
    // The hundreds and the remainder are scaled apart, so only a remainder below 100 is multiplied
    // in full: value 81 at 34 percent gives 0 * 34 + 81 * 34 / 100 = 27.
    return value / 100 * percent + value % 100 * percent / 100;
}

// Storage number, tariff and subunit in that order, e.g. 3/0/0 for storage 3 with tariff and
// subunit 0.
void append_storage_triple(std::string& out, const DataRecord& record) {
    append_decimal(out, record.storage_number);
    out.push_back('/');
    append_decimal(out, record.tariff);
    out.push_back('/');
    append_decimal(out, record.subunit);
}

// Breaks the text with wrap_cell at the given width and ends every resulting line with a line
// feed; the reservation covers the text plus one feed per line.
void append_wrapped_lines(std::string& out, std::string_view text, std::uint64_t width) {
    const WrappedCell cell = wrap_cell(text, width);
    reserve_table_text(out, cell.text.size() + cell.lines.size());
    for (std::size_t i = 0; i < cell.lines.size(); ++i) {
        out.append(cell.line(i));
        out.push_back('\n');
    }
}

void append_summary(std::string& out, const CanonicalDocument& doc, std::uint64_t width) {
    const std::optional<MeterIdentity>& identity = doc.meter.identity;
    std::string meter, manufacturer, device, security;
    // A field falls back to the dash both when there is no identity and when its append helper
    // returns false.
    if (!identity || !append_identity_id(meter, *identity)) meter = kMissing;
    if (!identity || !append_identity_manufacturer(manufacturer, *identity)) manufacturer = kMissing;
    if (!identity || !append_identity_device_type(device, *identity)) device = kMissing;
    // The security cell joins the protection text and the decryption state with the middle dot.
    security.append(payload_protection_text(doc.security)).append(kMiddleDot).append(doc.security.decryption_state);

    std::vector<FieldPair> pairs{
        {"Function", doc.frame.function ? std::string_view(*doc.frame.function) : kMissing},
        {"Meter", meter},
        {"Manufacturer", manufacturer},
        {"Device", device},
        {"Security", security},
    };
    // The three enrichment rows appear only when the document carries enrichment; without it the
    // summary has five rows.
    if (doc.enrichment) {
        pairs.push_back({"Manufacturer name", doc.enrichment->name});
        pairs.push_back({"Website", doc.enrichment->website});
        pairs.push_back({"Description", doc.enrichment->description});
    }
    field_table(out, pairs, width);
}

// Owned texts of one record's cells. The tables receive string_view cells pointing into these, so
// they must stay alive and in place until the table is drawn.
struct RecordCells {
    std::string index, reading, storage, raw;
};

RecordCells record_cells(const DataRecord& record, std::size_t index) {
    RecordCells cells;
    append_decimal(cells.index, index);
    append_reading_text(cells.reading, record);
    append_storage_triple(cells.storage, record);
    append_raw_text(cells.raw, record);
    return cells;
}

void append_wide_records(std::string& out, const std::vector<DataRecord>& records, std::uint64_t width) {
    static constexpr std::array<std::string_view, 6> kHeaders{"#", "Reading", "Function", "S/T/U", "Coding", "Raw"};
    // The six widths sum to c, since 3 + 12 + 11 + 13 = 39 plus reading plus raw; width 100 gives
    // c = 81, reading max(27, 18) = 27 and raw 81 - 39 - 27 = 15.
    const std::uint64_t c = width - 19;
    const std::uint64_t reading = std::max<std::uint64_t>(percent_of(c, 34), 18);
    // Raw gets whatever remains, and zero instead of an unsigned wrap when the reading leaves
    // nothing.
    const std::uint64_t raw = c >= 39 + reading ? c - 39 - reading : 0;
    const std::array<std::uint64_t, 6> widths{3, reading, 12, 11, 13, raw};

    std::vector<RecordCells> texts;
    texts.reserve(records.size());
    std::vector<std::string_view> cells;
    cells.reserve(records.size() * kHeaders.size());
    // All owned texts are built first; the second loop takes views into them, and the reservation
    // keeps the vector from reallocating under those views.
    for (std::size_t i = 0; i < records.size(); ++i) texts.push_back(record_cells(records[i], i));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordCells& t = texts[i];
        cells.insert(cells.end(),
                     {t.index, t.reading, records[i].function_text(), t.storage, records[i].data_coding_text(), t.raw});
    }
    box_table(out, kHeaders, cells, widths);
}

void append_medium_records(std::string& out, const std::vector<DataRecord>& records, std::uint64_t width) {
    static constexpr std::array<std::string_view, 4> kHeaders{"#", "Reading / detail", "Function", "S/T/U"};
    // The four widths sum to c: width 72 gives c = 59, reading 59 * 52 / 100 = 30 and S/T/U 59 -
    // 15 - 30 = 14.
    const std::uint64_t c = width - 13;
    const std::uint64_t reading = percent_of(c, 52);
    const std::array<std::uint64_t, 4> widths{3, reading, 12, c - 15 - reading};

    std::vector<RecordCells> texts;
    texts.reserve(records.size());
    std::vector<std::string_view> cells;
    cells.reserve(records.size() * kHeaders.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordCells t = record_cells(records[i], i);
        // The reading on the first line, coding and raw bytes below it.
        t.reading.push_back('\n');
        t.reading.append(records[i].data_coding_text()).append(kMiddleDot).append("raw ").append(t.raw);
        texts.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordCells& t = texts[i];
        cells.insert(cells.end(), {t.index, t.reading, records[i].function_text(), t.storage});
    }
    box_table(out, kHeaders, cells, widths);
}

void append_narrow_records(std::string& out, const std::vector<DataRecord>& records, std::uint64_t width) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DataRecord& record = records[i];
        const RecordCells t = record_cells(record, i);
        // Each record gets a "Record N" heading line above its own five-row field table, with N
        // the zero-based index.
        out.append("Record ").append(t.index).push_back('\n');
        const std::array<FieldPair, 5> pairs{{
            {"Reading", t.reading},
            {"Function", record.function_text()},
            {"Storage/Tariff/Subunit", t.storage},
            {"Coding", record.data_coding_text()},
            {"Raw", t.raw},
        }};
        field_table(out, pairs, width);
    }
}

void append_diagnostics(std::string& out, const std::vector<Diagnostic>& diagnostics, std::uint64_t width) {
    std::vector<std::string> values;
    values.reserve(diagnostics.size());
    for (const Diagnostic& d : diagnostics) {
        std::string value;
        value.append(d.severity).append(": ").append(d.message);
        values.push_back(std::move(value));
    }
    // The pairs take views into values, which is complete and reserved before the first pair is
    // made.
    std::vector<FieldPair> pairs;
    pairs.reserve(diagnostics.size());
    for (std::size_t i = 0; i < diagnostics.size(); ++i) pairs.push_back({diagnostics[i].code, values[i]});
    out.append("Diagnostics\n");
    field_table(out, pairs, width);
}

}  // namespace

std::expected<std::string, ApiError> render_table(const CanonicalDocument& document, std::uint64_t width) {
    // Both checks come before any output, so an out-of-range width yields only the table_width
    // error.
    if (width < kMinTableWidth) {
        std::string detail = "must be at least ";
        append_decimal(detail, kMinTableWidth);
        detail.append(" columns");
        return std::unexpected(ApiError::invalid_option("table_width", detail));
    }
    if (width > kMaxTableWidth) {
        std::string detail;
        append_decimal(detail, width);
        detail.append(" columns is too large for the table (at most ");
        append_decimal(detail, kMaxTableWidth);
        detail.append(")");
        return std::unexpected(ApiError::invalid_option("table_width", detail));
    }
    std::string out;
    std::string title;
    // The title reads protocol, frame kind and " frame", a middle dot, then the decode state and "
    // decode".
    title.append(document.protocol).push_back(' ');
    title.append(document.frame.kind).append(" frame").append(kMiddleDot);
    title.append(decode_state_text(document)).append(" decode");
    append_wrapped_lines(out, title, width);

    append_summary(out, document, width);
    // With no records the record section is left out entirely rather than drawn as an empty table.
    if (!document.records.empty()) {
        if (width >= kWideLayoutWidth) {
            append_wide_records(out, document.records, width);
        } else if (width >= kMediumLayoutWidth) {
            append_medium_records(out, document.records, width);
        } else {
            append_narrow_records(out, document.records, width);
        }
    }
    // Diagnostics likewise appear only when there are any.
    if (!document.diagnostics.empty()) append_diagnostics(out, document.diagnostics, width);
    return out;
}

}  // namespace vovudiza
