/*
 * Maps output format names to formats and renders a frame or an already decoded document in the
 * chosen format. Names come from one table in which each format has exactly one listed name,
 * checked at compile time, and those listed names are what the error for an unknown name
 * enumerates. XML and the two annotated views work on the raw frame; every other format decodes
 * the frame first and renders the resulting document. A records-only JSON array can also be
 * written from application-layer bytes, one record at a time.
 */
#include "render/render.hpp"

#include <algorithm>
#include <array>

#include "core/decode.hpp"
#include "core/unicode_text.hpp"
#include "render/annotated_views.hpp"
#include "render/document_json.hpp"
#include "render/document_views.hpp"
#include "render/document_walk.hpp"
#include "render/xml.hpp"
#include "render/yaml.hpp"

namespace vovudiza {

namespace {

// The one list of format names. The first row of a format gives its name; later rows
// are other spellings that are accepted but not listed.
struct FormatName {
    std::string_view name;
    OutputFormat format;
    bool listed = true;
};

// The array size must equal the number of rows; eight of these eleven rows are listed.
constexpr std::array<FormatName, 11> kFormatNames{{
    {"table", OutputFormat::Table},
    {"table_format", OutputFormat::Table, false},
    {"json", OutputFormat::Json},
    {"yaml", OutputFormat::Yaml},
    {"yml", OutputFormat::Yaml, false},
    {"csv", OutputFormat::Csv},
    {"mermaid", OutputFormat::Mermaid},
    {"xml", OutputFormat::Xml},
    {"annotated", OutputFormat::Annotated},
    {"hexview", OutputFormat::Annotated, false},
    {"annotated-text", OutputFormat::AnnotatedText},
}};

// For each row, counts the listed rows of that row's format; a format with no listed name or with
// two fails the static_assert at compile time.
consteval bool one_listed_name_per_format() {
    for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
        std::size_t listed = 0;
        for (const FormatName& row : kFormatNames) listed += row.listed && row.format == kFormatNames[i].format;
        if (listed != 1) return false;
    }
    return true;
}
static_assert(one_listed_name_per_format());

// The longest name sizes the fixed lowering buffer in parse_output_format.
constexpr std::size_t kLongestFormatName = [] {
    std::size_t longest = 0;
    for (const FormatName& row : kFormatNames) longest = std::max(longest, row.name.size());
    return longest;
}();
constexpr std::uint64_t kDefaultTableWidth = 100;

ApiError unsupported_format(std::string_view name) {
    std::string message = "unsupported output format ";
    append_escaped_literal(message, name);
    // "; expected table, json, ..., or annotated-text"
    message.append("; expected ");
    // `remaining` counts the listed names not yet written; after each name, more than one left
    // adds ", ", exactly one left adds ", or ", none adds nothing. With eight names, the seventh
    // is followed by ", or " and the eighth by nothing.
    std::size_t remaining = 0;
    for (const FormatName& row : kFormatNames) remaining += row.listed;
    for (const FormatName& row : kFormatNames) {
        if (!row.listed) continue;
        message.append(row.name);
        if (--remaining > 1) message.append(", ");
        if (remaining == 1) message.append(", or ");
    }
    return ApiError::coded("format.unsupported", std::move(message));
}

}  // namespace

std::expected<OutputFormat, ApiError> parse_output_format(std::string_view name) {
    const std::string_view trimmed = trim_unicode_white_space(name);
    // A trimmed name longer than every known one cannot match, and skipping it keeps the copy
    // inside the buffer; the error then quotes the untrimmed input.
    if (trimmed.size() <= kLongestFormatName) {
        // Only A to Z are folded; any other byte must match as it is.
        std::array<char, kLongestFormatName> lowered{};
        for (std::size_t i = 0; i < trimmed.size(); ++i) {
            const char c = trimmed[i];
            // ASCII folding only, so "JSON" and the unlisted spelling "Yml" match, while other
            // bytes must be exact.
            lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const std::string_view folded(lowered.data(), trimmed.size());
        for (const auto& row : kFormatNames) {
            if (row.name == folded) return row.format;
        }
    }
    return std::unexpected(unsupported_format(name));
}

std::expected<std::string, ApiError> render_frame(ByteSpan frame, OutputFormat format, const RenderOptions& options) {
    const SecretKey* key = options.key;
    // These three render from the frame itself; AnnotatedText is the only one of them given no
    // key.
    switch (format) {
        case OutputFormat::Xml: return render_xml(frame, key);
        case OutputFormat::Annotated: return render_annotated_json(frame, key);
        case OutputFormat::AnnotatedText: return render_annotated_text(frame);
        default: break;
    }

    // Only the key and enrichment flag reach decoding; the other render options are used by
    // render_document.
    DecodeOptions decode_options;
    decode_options.key = options.key;
    decode_options.include_enrichment = options.include_enrichment;
    DecodeSession session;
    auto decoded = decode_frame(frame, decode_options, session);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The document lives in the session, which stays alive until rendering returns; the frame size
    // only sizes the JSON buffer.
    return render_document(session.document, format, options, frame.size());
}

std::expected<std::string, ApiError> render_document(const CanonicalDocument& document, OutputFormat format,
                                                     const RenderOptions& options, std::size_t frame_size) {
    switch (format) {
        case OutputFormat::Table: return render_table(document, options.width.value_or(kDefaultTableWidth));
        case OutputFormat::Json: {
            // The buffer is reserved up front at twice the capacity estimated from the frame size.
            TextBuffer text(2 * document_text_capacity(frame_size));
            append_document_pretty_json(text, document);
            return text.release();
        }
        case OutputFormat::Yaml: return render_yaml(document);
        case OutputFormat::Csv: return render_csv(document);
        case OutputFormat::Mermaid: return render_mermaid(document);
        default: break;
    }
    // XML and the annotated formats land here when render_document is called directly, since they
    // need the frame.
    return std::unexpected(ApiError::serialization("unknown output format"));
}

std::expected<std::string, ApiError> records_only_json(ByteSpan bytes) {
    if (bytes.empty()) return std::unexpected(ApiError::empty_input());
    // The size limit is checked before the buffer of 64 plus 48 bytes per input byte is allocated.
    if (bytes.size() > kMaxRecordsInput) {
        std::string message = "application-layer input of ";
        append_decimal(message, bytes.size());
        message.append(" bytes is larger than the limit of ");
        append_decimal(message, kMaxRecordsInput);
        message.append(" bytes");
        return std::unexpected(ApiError::coded("input.too_large", std::move(message)));
    }
    // Each record is written as soon as it is decoded, so a long run never holds
    // its records in memory; a failure discards the text.
    TextBuffer text(64 + 48 * bytes.size());
    CompactJsonSink sink(text);
    sink.begin_array();
    DataRecord record;
    std::size_t position = 0;
    std::size_t index = 0;
    for (;;) {
        // The record is cleared each round so that no field of the previous record carries over.
        record = DataRecord{};
        bool found = false;
        // A failure reports its byte offset and ends the run; `found` false means the input holds
        // no further record.
        if (auto failure = next_record(bytes, false, position, record, found)) {
            std::string message = "failed to parse data record at byte offset ";
            append_decimal(message, failure->offset);
            message.append(": ").append(failure->error.message());
            return std::unexpected(ApiError::coded("application.records_invalid", std::move(message)));
        }
        if (!found) break;
        // Records are numbered from 0 in input order.
        write_record_element(sink, record, index++);
    }
    sink.end_array();
    return text.release();
}

}  // namespace vovudiza
