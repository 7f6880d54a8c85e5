// The single entry into the renderers: format names and render_frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/document/document.hpp"
#include "core/security.hpp"

namespace vovudiza {

// In the order in which names are tried.
enum class OutputFormat : std::uint8_t { Table, Json, Yaml, Csv, Mermaid, Xml, Annotated, AnnotatedText };

struct RenderOptions {
    std::optional<std::uint64_t> width;  // table only; absent means 100
    const SecretKey* key = nullptr;  // owned by the caller, who wipes it
    bool include_enrichment = true;
};

// Trims Unicode White_Space, lowercases ASCII A-Z and matches the name table.
std::expected<OutputFormat, ApiError> parse_output_format(std::string_view name);

// `frame` is never empty (the caller has converted and checked it).
std::expected<std::string, ApiError> render_frame(ByteSpan frame, OutputFormat format, const RenderOptions& options);

// The formats that start from the frame bytes rather than the decoded document.
constexpr bool is_frame_format(OutputFormat format) {
    return format == OutputFormat::Xml || format == OutputFormat::Annotated || format == OutputFormat::AnnotatedText;
}

// A document format (not is_frame_format) of a document already decoded from a
// frame of `frame_size` bytes.
std::expected<std::string, ApiError> render_document(const CanonicalDocument& document, OutputFormat format,
                                                     const RenderOptions& options, std::size_t frame_size);

// A bare run of data records (no frame, no header) as the compact JSON array of
// record elements; the first failing record fails the whole call.
std::expected<std::string, ApiError> records_only_json(ByteSpan bytes);
// The most bytes records_only_json takes. Meters send a few hundred; the Python objects
// of a record list take several hundred bytes per input byte.
inline constexpr std::size_t kMaxRecordsInput = 64 * 1024;

}  // namespace vovudiza
